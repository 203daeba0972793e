// Flate encodings of stream data made on a second thread while the document's thread goes on
// cleaning and reading streams. Only plain bytes cross between the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

struct libdeflate_compressor;

namespace folvane {

using Bytes = std::vector<unsigned char>;

// libdeflate's near-optimal parsing (level 10) makes content streams 2-4 % shorter than
// zlib's best level, which more than pays for the page objects that a linearised file must
// keep outside object streams; image samples, large and coded once more at most, get the
// speed of its default level. A coder serves one thread at a time.
class FlateCoder {
public:
    FlateCoder();
    ~FlateCoder();
    FlateCoder(const FlateCoder&) = delete;
    FlateCoder& operator=(const FlateCoder&) = delete;

    Bytes operator()(const unsigned char* data, size_t size, bool image) const;

private:
    libdeflate_compressor* text_;
    libdeflate_compressor* samples_;
};

// Encodings asked for ahead, by stream number. What `take` returns is always the encoding of
// the bytes it is given: one made ahead is used only if it was made from those same bytes, so
// a stream changed after it was queued is encoded again. Where no thread can be started, or
// the bytes held ahead reach their bound, everything is encoded by `take` on the caller's
// thread. The thread is stopped and joined when this object goes, queued work dropped.
class DeflateAhead {
public:
    // `bound`: the bytes (copies queued and encodings not yet taken) held at most.
    explicit DeflateAhead(size_t bound = kDefaultBound);
    ~DeflateAhead();
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;

    static constexpr size_t kDefaultBound = 32u << 20;

    // Queues the encoding of a copy of `data` for stream `num`, unless the same bytes are
    // queued for it already or there is no room; a queued older version is replaced.
    void submit(int num, const unsigned char* data, size_t size, bool image);
    // Whether `size` more bytes would be queued: false once those held ahead reach their
    // bound, or where there is no second thread.
    bool has_room(size_t size = 0) const;
    // The encoding of `data`, made ahead for `num` if it was from these bytes. While the
    // second thread is busy with that stream, this thread encodes others from the queue.
    Bytes take(int num, const unsigned char* data, size_t size, bool image);
    // Drops whatever is held for `num`.
    void forget(int num);

private:
    struct Job;
    using JobPtr = std::shared_ptr<Job>;

    void work();
    // Runs `job` on this thread, whose coder is `coder`; the lock is released meanwhile.
    void run(std::unique_lock<std::mutex>& lock, const JobPtr& job, const FlateCoder& coder);
    // Pops the newest, or oldest, queued job still wanted; null if none is.
    JobPtr pop(bool newest);
    void drop(JobPtr job); // by value: it may be the map's own reference, which it erases

    const size_t bound_;
    const FlateCoder own_coder_; // the caller's thread's
    mutable std::mutex mutex_;
    std::condition_variable wake_; // the worker: a job queued, or stopping
    std::condition_variable done_; // the caller: a job finished
    std::deque<JobPtr> queue_;
    std::unordered_map<int, JobPtr> jobs_;
    size_t held_ = 0;
    bool stopping_ = false;
    std::thread worker_; // last: started once the rest is ready
};

} // namespace folvane
