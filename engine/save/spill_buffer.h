// Bytes that stay in memory while they are few and move to an unnamed scratch file once they
// are many: the rewrite of a document of many thousands of objects, and the file qpdf writes
// from it, would otherwise sit in memory beside qpdf's model of that document.
#pragma once

#include "files/native_file.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace folvane {

class SpillBuffer {
public:
    // What a save keeps in memory: every corpus file's rewrite but the largest few.
    static constexpr size_t kDefaultThreshold = 4u << 20;

    explicit SpillBuffer(size_t threshold = kDefaultThreshold);
    SpillBuffer(const SpillBuffer&) = delete;
    SpillBuffer& operator=(const SpillBuffer&) = delete;
    SpillBuffer(SpillBuffer&&) noexcept;
    SpillBuffer& operator=(SpillBuffer&&) noexcept;
    ~SpillBuffer();

    // Never fails for want of a scratch file: where the system gives none, or it fills up,
    // the bytes (those already written to it too) stay in memory.
    void append(const void* data, size_t size);
    size_t size() const { return size_; }

    // The scratch file holding every byte, rewound; null while they are in memory.
    std::FILE* file();
    // The bytes, while they are in memory.
    const std::string& memory() const { return memory_; }
    // Every byte, read back into memory where they were spilled; the buffer is left empty.
    std::string take();

private:
    void write_out();

    std::string memory_; // every byte, or once spilled those not yet written out
    FilePtr file_;
    size_t file_bytes_ = 0; // written to the file, all of them known good
    size_t size_ = 0;
    size_t threshold_;
    bool spill_failed_ = false;
};

} // namespace folvane
