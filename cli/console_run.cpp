#include "console_run.h"

#include "console.h"
#include "file_list.h"
#include "folvane/folvane.h"
#include "progress_line.h"
#include "reports.h"

#include <algorithm>
#include <chrono>
#include <iostream>

namespace folvane::cli {

namespace {

int run(const Options& options, BatchJob::Kind kind) {
    const auto listed = list_files(options, kind);
    if (const std::string* error = std::get_if<std::string>(&listed))
        return argument_error(*error);
    const FileList& list = std::get<FileList>(listed);
    const std::vector<BatchJob>& jobs = list.jobs;
    const bool one = jobs.size() == 1 && !list.several;
    const auto start = std::chrono::steady_clock::now();

    ProgressLine progress_line(jobs.size(), !one && error_is_terminal());
    BatchControl control;
    control.files_at_once = options.jobs;
    control.stop = &stop_requested();
    control.on_start = [&](std::size_t index) {
        // One file: its first line is shown before the work starts, so it is flushed.
        if (one && !options.json)
            std::cout << first_line(jobs[index]) << std::flush;
        progress_line.started(index, path_file_name(jobs[index].input_path));
    };
    control.on_progress = [&](std::size_t index, int percent) {
        progress_line.progress(index, percent);
    };
    control.on_outcome = [&](const BatchOutcome& outcome) {
        const BatchJob& job = jobs[outcome.index];
        progress_line.clear();
        if (options.json)
            std::cout << json_report(job, outcome);
        else if (one)
            std::cout << text_report(job, outcome);
        else
            // Several files end in any order: each report follows its own first line.
            std::cout << first_line(job) << text_report(job, outcome);
        std::cout << std::flush;
        progress_line.ended(outcome.index, outcome.failed());
    };
    const std::vector<BatchOutcome> outcomes = run_batch(jobs, control);
    progress_line.clear();

    bool failed = false;
    for (const BatchOutcome& outcome : outcomes)
        failed = failed || outcome.failed();
    if (!one && !options.json) {
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        std::cout << summary(outcomes, seconds.count()) << std::flush;
    }
    // A signal that came once every file was done stopped nothing: the outputs stand.
    const bool stopped = std::any_of(outcomes.begin(), outcomes.end(),
                                     [](const BatchOutcome& outcome) { return outcome.cancelled; });
    if (interrupt_signal() != 0 && stopped)
        return 128 + interrupt_signal();
    // A one-file run tells its outcome by its lines alone, as it always has.
    return !one && failed ? 1 : 0;
}

} // namespace

int run_compression(const Options& options) {
    return run(options, BatchJob::Kind::Compress);
}

int run_split(const Options& options) {
    return run(options, BatchJob::Kind::Split);
}

} // namespace folvane::cli
