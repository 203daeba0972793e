#include "save/spill_buffer.h"

#include "folvane/folvane.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace folvane {

namespace {

// Once spilled, bytes go out in pieces of this size: callers such as qpdf's writer append a
// few bytes at a time.
constexpr size_t kPiece = 1u << 20;

} // namespace

SpillBuffer::SpillBuffer(size_t threshold) : threshold_(threshold) {}
SpillBuffer::SpillBuffer(SpillBuffer&&) noexcept = default;
SpillBuffer& SpillBuffer::operator=(SpillBuffer&&) noexcept = default;
SpillBuffer::~SpillBuffer() = default;

void SpillBuffer::append(const void* data, size_t size) {
    memory_.append(static_cast<const char*>(data), size);
    size_ += size;
    if (file_ ? memory_.size() >= kPiece : !spill_failed_ && memory_.size() > threshold_) {
        if (!file_) {
            // tmpfile() gives a file without a name: nothing is left behind however the
            // process ends.
            file_.reset(std::tmpfile());
            if (!file_) {
                spill_failed_ = true;
                return;
            }
        }
        write_out();
        if (file_ && memory_.capacity() > 2 * kPiece)
            std::string().swap(memory_);
    }
}

void SpillBuffer::write_out() {
    // Flushed at once, so that a failure is known before anything else is taken as written.
    if (std::fwrite(memory_.data(), 1, memory_.size(), file_.get()) == memory_.size() &&
        std::fflush(file_.get()) == 0) {
        file_bytes_ += memory_.size();
        memory_.clear();
        return;
    }
    // The scratch file's disk is full: what it holds comes back into memory, for good.
    spill_failed_ = true;
    std::string bytes(file_bytes_, '\0');
    errno = 0;
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size())
        throw Error(std::string("Cannot read back a scratch file: ") +
                    (errno ? std::strerror(errno) : "it came back short"));
    file_.reset();
    file_bytes_ = 0;
    memory_.insert(0, bytes);
}

std::FILE* SpillBuffer::file() {
    if (file_ && !memory_.empty())
        write_out();
    if (file_ && std::fseek(file_.get(), 0, SEEK_SET) != 0)
        throw Error(std::string("Cannot read back a scratch file: ") + std::strerror(errno));
    return file_.get();
}

std::string SpillBuffer::take() {
    if (std::FILE* f = file()) {
        std::string bytes(file_bytes_, '\0');
        errno = 0;
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            throw Error(std::string("Cannot read back a scratch file: ") +
                        (errno ? std::strerror(errno) : "it came back short"));
        file_.reset();
        file_bytes_ = 0;
        memory_ = std::move(bytes);
    }
    size_ = 0;
    return std::exchange(memory_, std::string());
}

} // namespace folvane
