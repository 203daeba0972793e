/*
 * Helpers that give tests a private folder, whole-file reads and writes, sorted folder listings
 * and the output of shell commands. A TempDir object owns its folder from construction to
 * destruction, so paths built from it are valid only while it lives. The other functions share no
 * state and can be called in any order.
 */
#include "test_env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace testenv {

TempDir::TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, made only if no other folder has it.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const fs::path folder =
            fs::temp_directory_path() / ("folvane-test-" + std::to_string(random()));
        std::error_code ec;
        // Gives false without an error if the folder already exists, so path_ stays empty and the
        // loop tries another name.
        if (fs::create_directory(folder, ec))
            path_ = folder.u8string();
    }
    if (path_.empty())
        throw std::runtime_error("cannot make a temporary folder");
#else
    std::string pattern = (fs::temp_directory_path() / "folvane-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only files made by a test must not stop the clean-up.
    for (auto& entry : fs::recursive_directory_iterator(path_, ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string corpus_file(const std::string& name) {
    const std::string path = std::string(FOLVANE_CORPUS_DIR) + "/" + name;
    return fs::exists(path) ? path : std::string();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened gives an empty string, just like an empty file.
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

CommandResult run_command(const std::string& command) {
    CommandResult result;
#ifdef _WIN32
    FILE* pipe = _popen((command + " 2>&1").c_str(), "rb");
#else
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
#endif
    // Status keeps its initial -1 here, with empty output.
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    // Reads to the end before closing, so a command with much output is not cut off.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
#ifdef _WIN32
    result.status = _pclose(pipe); // the command's exit code
#else
    int status = pclose(pipe);
    // Death by a signal leaves no exit code and also gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return result;
}

} // namespace testenv
