// The line on standard error that shows how far a run over several files has come.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace folvane::cli {

class ProgressLine {
public:
    // Shown only when `shown`: a terminal, and several files.
    ProgressLine(std::size_t files, bool shown) : files_(files), shown_(shown) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void started(std::size_t index, const std::string& name);
    void progress(std::size_t index, int percent);
    void ended(std::size_t index, bool failed);
    // Takes the line away, so that other lines can be printed; the next call draws it again.
    void clear();

private:
    void draw(bool now);

    struct Running {
        std::string name;
        int percent = 0;
    };
    const std::size_t files_;
    const bool shown_;
    std::map<std::size_t, Running> running_;
    std::size_t ended_ = 0;
    std::size_t failed_ = 0;
    std::size_t drawn_width_ = 0;
    std::chrono::steady_clock::time_point last_draw_{};
};

} // namespace folvane::cli
