#include "progress_line.h"

#include <algorithm>
#include <cstdio>

namespace folvane::cli {

namespace {

// Narrower than the narrowest terminal in common use, so the line never wraps.
constexpr std::size_t WIDTH = 79;

} // namespace

void ProgressLine::started(std::size_t index, const std::string& name) {
    running_[index] = {name, 0};
    draw(true);
}

void ProgressLine::progress(std::size_t index, int percent) {
    auto it = running_.find(index);
    if (it == running_.end() || it->second.percent == percent)
        return;
    it->second.percent = percent;
    draw(false);
}

void ProgressLine::ended(std::size_t index, bool failed) {
    running_.erase(index);
    ++ended_;
    failed_ += failed ? 1 : 0;
    draw(true);
}

void ProgressLine::clear() {
    if (!shown_ || drawn_width_ == 0)
        return;
    // Spaces rather than an escape sequence: every console understands them.
    std::fprintf(stderr, "\r%s\r", std::string(drawn_width_, ' ').c_str());
    std::fflush(stderr);
    drawn_width_ = 0;
}

void ProgressLine::draw(bool now) {
    if (!shown_)
        return;
    // A terminal redrawn on every page of a long file would spend its time scrolling.
    const auto time = std::chrono::steady_clock::now();
    if (!now && drawn_width_ > 0 && time - last_draw_ < std::chrono::milliseconds(100))
        return;
    last_draw_ = time;
    std::string line = "[" + std::to_string(ended_) + "/" + std::to_string(files_) + "]";
    if (failed_ > 0)
        line += " " + std::to_string(failed_) + " failed";
    for (const auto& [index, file] : running_)
        line += "  " + file.name + " " + std::to_string(file.percent) + "%";
    if (line.size() > WIDTH) {
        std::size_t cut = WIDTH - 3;
        // Not inside a character of a UTF-8 name.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line = line.substr(0, cut) + "...";
    }
    const std::size_t width = line.size();
    if (width < drawn_width_)
        line += std::string(drawn_width_ - width, ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_width_ = std::max(width, drawn_width_);
}

} // namespace folvane::cli
