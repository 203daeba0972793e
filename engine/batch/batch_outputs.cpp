#include "files/paths.h"
#include "folvane/folvane.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace folvane {

namespace {

// What one file may take at its peak: 300 MB plus its input (docs/reliability.md), with room
// for an input of up to 200 MB.
constexpr std::uint64_t BYTES_PER_FILE = 512ull * 1024 * 1024;

std::uint64_t physical_memory() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page_size > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
               : 0;
#endif
}

// The text by which two paths that name one place compare equal, whether or not it exists.
std::string place_of(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(to_fs(path), ec);
    if (ec)
        p = std::filesystem::absolute(to_fs(path), ec).lexically_normal();
    std::string text = p.generic_u8string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
#ifdef _WIN32
    // Windows' file systems ignore letter case (ASCII letters here; that covers the common case).
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
#endif
    return text;
}

} // namespace

std::string default_output(const BatchJob& job) {
    if (job.kind == BatchJob::Kind::Compress)
        return default_compression_output(job.input_path);
    if (job.bookmarks)
        return default_chapters_folder(job.input_path);
    if (job.ranges.empty() && job.max_bytes <= 0)
        return default_split_folder(job.input_path);
    return default_parts_folder(job.input_path);
}

unsigned default_files_at_once() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t memory = physical_memory();
    if (memory == 0)
        return cores;
    const auto fit = static_cast<unsigned>(std::min<std::uint64_t>(memory / BYTES_PER_FILE, cores));
    return std::max(1u, fit);
}

std::string check_batch_outputs(const std::vector<BatchJob>& jobs) {
    std::map<std::string, std::size_t> outputs;
    std::map<std::string, std::size_t> inputs;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        inputs.emplace(place_of(jobs[i].input_path), i);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::string output = output_or(jobs[i].output, default_output(jobs[i]));
        const std::string place = place_of(output);
        const auto [seen, fresh] = outputs.emplace(place, i);
        if (!fresh)
            return jobs[seen->second].input_path + " and " + jobs[i].input_path +
                   " would both be written to " + output;
        // A file's own input may be its output (the compression reads it before replacing
        // it); another file's may not, as that file may still be reading it.
        const auto input = inputs.find(place);
        if (input != inputs.end() && input->second != i)
            return "the output of " + jobs[i].input_path + " would replace " +
                   jobs[input->second].input_path + ", which is an input too";
    }
    return "";
}

} // namespace folvane
