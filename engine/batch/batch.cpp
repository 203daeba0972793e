#include "files/paths.h"
#include "folvane/folvane.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace folvane {

namespace {

// The calls a batch makes to its caller, one at a time.
class Reporter {
public:
    explicit Reporter(const BatchControl& control) : control_(control) {}

    bool stopping() const { return control_.stop && control_.stop->load(); }

    void started(std::size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (control_.on_start)
            control_.on_start(index);
    }
    void progress(std::size_t index, int percent) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (control_.on_progress)
            control_.on_progress(index, percent);
    }
    void ended(const BatchOutcome& outcome) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (control_.on_outcome)
            control_.on_outcome(outcome);
    }

private:
    const BatchControl& control_;
    std::mutex mutex_;
};

std::vector<SizedPart> parts_of(const std::vector<std::string>& paths) {
    std::vector<SizedPart> parts;
    for (const std::string& path : paths)
        parts.push_back({path, {}, file_size_of(path), false, {}});
    return parts;
}

std::int64_t total_size(const std::vector<SizedPart>& parts) {
    std::int64_t total = 0;
    for (const SizedPart& part : parts)
        total += part.size;
    return total;
}

// An open end runs to the document's last page; a start beyond it is left for the split's
// own check of the ranges.
std::vector<PageRange> resolved(std::vector<PageRange> ranges, int pages) {
    if (!ranges.empty() && ranges.back().end_p == TO_THE_LAST_PAGE)
        ranges.back().end_p = std::max(pages, ranges.back().start_p);
    return ranges;
}

void compress(const BatchJob& job, unsigned threads, const ProgressCallback& progress,
              BatchOutcome& outcome) {
    if (job.make_output_folder) {
        // Only once the input is known to be there: a missing one leaves no empty folder.
        require_input(job.input_path);
        const std::string folder = path_folder(outcome.output_path);
        if (!folder.empty() && !path_exists(folder))
            make_folders(folder);
    }
    CompressOptions options = job.options;
    options.threads = threads;
    outcome.compression = compress_pdf_file(job.input_path, outcome.output_path, job.preset,
                                            job.target_mb, progress, options);
    outcome.bytes_after = outcome.compression->new_size;
    outcome.signatures_dropped = outcome.compression->signatures_dropped;
    if (!(job.split_to_fit && outcome.compression->target_unreached))
        return;
    try {
        outcome.parts = split_pdf_by_size(outcome.output_path, megabytes_to_bytes(*job.target_mb),
                                          std::nullopt, progress);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        outcome.split_error = e.what();
    }
}

// A FIFO or a device must not be read, or even asked its size, here: the operation refuses
// it with its own message.
std::int64_t size_if_regular(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::is_regular_file(to_fs(path), ec)
                                    ? std::filesystem::file_size(to_fs(path), ec)
                                    : 0;
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// The page count of an input just worked on, which opens as it did then.
int page_count_of(const std::string& input_path) {
    require_input(input_path);
    const PdfInfo info = inspect_pdf(input_path);
    if (info.encrypted)
        throw Error(ENCRYPTED_MESSAGE);
    return info.page_count;
}

void split(const BatchJob& job, const ProgressCallback& progress, BatchOutcome& outcome) {
    if (job.bookmarks) {
        std::optional<std::int64_t> max_bytes;
        if (job.max_bytes > 0)
            max_bytes = job.max_bytes;
        OutlineSplitResult result = split_pdf_by_outline(job.input_path, job.level, max_bytes,
                                                         outcome.output_path, progress);
        outcome.parts = std::move(result.parts);
        outcome.notes = std::move(result.notes);
    } else if (!job.ranges.empty()) {
        if (job.ranges.back().end_p == TO_THE_LAST_PAGE)
            outcome.pages = page_count_of(job.input_path);
        const std::vector<PageRange> ranges = resolved(job.ranges, outcome.pages);
        if (job.max_bytes > 0)
            outcome.parts = split_pdf_by_ranges_and_size(job.input_path, ranges, job.max_bytes,
                                                         outcome.output_path, progress);
        else
            outcome.parts =
                parts_of(split_pdf_by_ranges(job.input_path, ranges, outcome.output_path));
    } else if (job.max_bytes > 0) {
        outcome.parts =
            split_pdf_by_size(job.input_path, job.max_bytes, outcome.output_path, progress);
    } else {
        const SplitResult result = split_pdf_file(job.input_path, outcome.output_path, progress);
        outcome.pages = result.total_pages;
        outcome.parts = parts_of(result.created_files);
        outcome.signatures_dropped = result.signatures_dropped;
    }
    outcome.bytes_after = total_size(outcome.parts);
    if (job.bookmarks || !job.ranges.empty() || job.max_bytes > 0) {
        try {
            outcome.signatures_dropped = inspect_pdf(job.input_path).digitally_signed;
        } catch (const std::exception&) {
            // The parts are written; the report only leaves the line out.
        }
    }
}

BatchOutcome run_job(const BatchJob& job, std::size_t index, unsigned threads, Reporter& reporter) {
    BatchOutcome outcome;
    outcome.index = index;
    outcome.input_path = job.input_path;
    outcome.output_path = output_or(job.output, default_output(job));
    const ProgressCallback progress = [&reporter, index](int percent) {
        if (reporter.stopping())
            throw Cancelled();
        reporter.progress(index, percent);
    };
    try {
        progress(0);
        // Each operation makes its own checks first, in its own order (a split makes its
        // folder before it opens the input); the size and the page count are read around it.
        outcome.bytes_before = size_if_regular(job.input_path);
        if (job.kind == BatchJob::Kind::Compress)
            compress(job, threads, progress, outcome);
        else
            split(job, progress, outcome);
        if (outcome.pages == 0) {
            // The file is done; a count that cannot be read leaves 0 in the report.
            try {
                outcome.pages = page_count_of(job.input_path);
            } catch (const std::exception&) {
            }
        }
    } catch (const Cancelled&) {
        outcome.cancelled = true;
    } catch (const std::exception& e) {
        outcome.error = e.what();
    } catch (...) {
        // Nothing the engine throws comes here; the other files go on all the same.
        outcome.error = "Unexpected failure";
    }
    return outcome;
}

} // namespace

std::vector<BatchOutcome> run_batch(const std::vector<BatchJob>& jobs,
                                    const BatchControl& control) {
    std::vector<BatchOutcome> outcomes(jobs.size());
    if (jobs.empty())
        return outcomes;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted =
        control.files_at_once > 0 ? control.files_at_once : default_files_at_once();
    // Files side by side times the threads of each never exceed the cores.
    const auto side_by_side = static_cast<unsigned>(
        std::min<std::size_t>({static_cast<std::size_t>(wanted), cores, jobs.size()}));
    const unsigned threads_per_file = std::max(1u, cores / side_by_side);

    Reporter reporter(control);
    std::mutex next_mutex;
    std::size_t next = 0;
    const auto work = [&] {
        for (;;) {
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(next_mutex);
                if (next == jobs.size())
                    return;
                index = next++;
            }
            if (reporter.stopping()) {
                outcomes[index].index = index;
                outcomes[index].input_path = jobs[index].input_path;
                outcomes[index].output_path =
                    output_or(jobs[index].output, default_output(jobs[index]));
                outcomes[index].cancelled = true;
            } else {
                reporter.started(index);
                outcomes[index] = run_job(jobs[index], index, threads_per_file, reporter);
            }
            reporter.ended(outcomes[index]);
        }
    };
    // The calling thread is one of the workers; a thread that cannot be started leaves its
    // files to the others.
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < side_by_side; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    return outcomes;
}

} // namespace folvane
