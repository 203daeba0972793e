// Shared test helpers: temporary folders, corpus files, reading files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testenv {

// A fresh folder removed with everything in it when the test ends.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Path of a file of the shared corpus, or "" when the corpus is not beside the project.
std::string corpus_file(const std::string& name);

std::string read_file(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> files_in(const std::string& folder);
void write_file(const std::string& path, const std::string& bytes);

// Runs a command through the shell; gives its exit status and what it printed (both streams).
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult run_command(const std::string& command);

} // namespace testenv

// Skips the test when the shared corpus is absent (a plain clone).
#define REQUIRE_CORPUS_FILE(var, name)                                                             \
    const std::string var = testenv::corpus_file(name);                                            \
    if (var.empty())                                                                               \
    GTEST_SKIP() << "shared corpus not found beside the project; skipping " << (name)
