/*
 * Turns the parsed options into the jobs of a run, or into an error text that ends it before any
 * work. A plain run gives one job straight from its input and output words. A batch, or a run with
 * an output folder, takes each word as an input, expands folders into their PDF files and checks
 * the finished list for clashing outputs.
 */
#include "file_list.h"

namespace folvane::cli {

namespace {

BatchJob job_for(const Options& options, BatchJob::Kind kind, const std::string& input) {
    BatchJob job;
    job.kind = kind;
    job.input_path = input;
    job.preset = options.preset;
    job.target_mb = options.target_mb;
    job.options.strip = options.strip;
    job.split_to_fit = options.split_to_fit;
    job.ranges = options.ranges;
    job.bookmarks = options.bookmarks;
    job.level = options.level;
    if (options.max_mb)
        job.max_bytes = megabytes_to_bytes(*options.max_mb);
    return job;
}

} // namespace

std::variant<FileList, std::string> list_files(const Options& options, BatchJob::Kind kind) {
    FileList list;
    const bool many = options.batch || options.output_dir;
    if (!many) {
        list.jobs.push_back(job_for(options, kind, *options.input));
        // An empty output word means the default name, as an absent one does.
        if (options.output && !options.output->empty())
            list.jobs.back().output = options.output;
        return list;
    }
    std::vector<std::string> words{*options.input};
    // Here the second word is one more input, not a destination: a, b and c give three words.
    if (options.output && !options.output->empty())
        words.push_back(*options.output);
    words.insert(words.end(), options.more_inputs.begin(), options.more_inputs.end());
    list.several = words.size() > 1;
    for (const std::string& word : words) {
        if (word.empty())
            continue;
        // A word that is no folder becomes a job as it stands, with no check here that the file
        // exists.
        std::vector<FoundFile> found{{word, ""}};
        if (is_folder(word)) {
            // A folder counts as several inputs even if it holds a single PDF, so the run is still
            // reported as a batch.
            list.several = true;
            try {
                found = find_pdf_files(word, options.recursive);
            } catch (const std::exception& e) {
                return e.what();
            }
        }
        for (const FoundFile& file : found) {
            BatchJob job = job_for(options, kind, file.path);
            if (options.output_dir) {
                // Keeps the input's subfolder: a file found under sub goes to sub inside the
                // output folder, under its default name.
                job.output = join_path(join_path(*options.output_dir, file.relative_folder),
                                       path_file_name(default_output(job)));
                job.make_output_folder = true;
            }
            list.jobs.push_back(std::move(job));
        }
    }
    if (list.jobs.empty())
        return std::string("no PDF file found in ") +
               (words.size() == 1 ? words[0] : "the inputs") +
               (options.recursive ? "" : " (--recursive looks in subfolders too)");
    if (const std::string clash = check_batch_outputs(list.jobs); !clash.empty())
        return clash;
    return list;
}

} // namespace folvane::cli
