/*
 * Hands zlib encodings from a worker thread to the caller through jobs that sit in both a map by
 * stream number and a queue in order of arrival. A job goes from Queued to Running to Done or
 * Failed, and one that is replaced, forgotten or taken ends as Dropped. The mutex guards both
 * containers, the byte count and the job states, but is released while a coder runs. Since take
 * uses the object's own coder without the lock, calls to it must come from one thread at a time.
 */
#include "save/deflate_ahead.h"

#include "folvane/folvane.h"

#include <cstring>
#include <libdeflate.h>
#include <system_error>
#include <utility>

namespace folvane {

FlateCoder::FlateCoder()
    : text_(libdeflate_alloc_compressor(10)), samples_(libdeflate_alloc_compressor(6)) {
    // The destructor does not run when a constructor throws, so whichever compressor was allocated
    // is freed here; libdeflate accepts null for the other.
    if (!text_ || !samples_) {
        libdeflate_free_compressor(text_);
        libdeflate_free_compressor(samples_);
        throw Error("Out of memory");
    }
}

FlateCoder::~FlateCoder() {
    libdeflate_free_compressor(text_);
    libdeflate_free_compressor(samples_);
}

Bytes FlateCoder::operator()(const unsigned char* data, size_t size, bool image) const {
    libdeflate_compressor* compressor = image ? samples_ : text_;
    // The bound is the worst case for this size, so the compressor cannot run out of space and
    // return 0; the buffer is then cut to the length written.
    Bytes out(libdeflate_zlib_compress_bound(compressor, size));
    out.resize(libdeflate_zlib_compress(compressor, data, size, out.data(), out.size()));
    return out;
}

struct DeflateAhead::Job {
    enum State { Queued, Running, Done, Failed, Dropped };

    int num;
    bool image;
    Bytes in;
    Bytes out;
    State state = Queued;
    bool wanted = true; // still the one held for `num`

    // The size test comes first so that memcmp never reads past the shorter buffer, and empty data
    // skips memcmp, whose pointers might be null.
    bool made_from(const unsigned char* data, size_t size, bool as_image) const {
        return image == as_image && in.size() == size &&
               (size == 0 || std::memcmp(in.data(), data, size) == 0);
    }
};

DeflateAhead::DeflateAhead(size_t bound) : bound_(bound) {
    try {
        worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
        // No second thread: every encoding is made by take.
    }
}

DeflateAhead::~DeflateAhead() {
    {
        // Set under the mutex, so the worker cannot test its wait condition, miss the change and
        // then sleep through the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

bool DeflateAhead::has_room(size_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Testing held_ < bound_ first keeps the subtraction from wrapping, as run adds finished
    // output without checking the bound. With a bound of 100 and 70 held, 30 more fit and 31 do
    // not.
    return worker_.joinable() && held_ < bound_ && size <= bound_ - held_;
}

void DeflateAhead::submit(int num, const unsigned char* data, size_t size, bool image) {
    if (!worker_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = jobs_.find(num);
        if (it != jobs_.end()) {
            if (it->second->made_from(data, size, image))
                return;
            drop(it->second);
        }
        if (held_ >= bound_ || size > bound_ - held_)
            return;
        auto job = std::make_shared<Job>();
        job->num = num;
        job->image = image;
        job->in.assign(data, data + size);
        held_ += size;
        jobs_.emplace(num, job);
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

Bytes DeflateAhead::take(int num, const unsigned char* data, size_t size, bool image) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it = jobs_.find(num);
    JobPtr job = it == jobs_.end() ? nullptr : it->second;
    if (job && !job->made_from(data, size, image)) {
        drop(job);
        job.reset();
    }
    // Waiting would leave this core idle: it encodes the newest queued streams meanwhile,
    // those the worker, taking the oldest first, reaches last.
    while (job && job->state == Job::Running) {
        // The lock is free while the other job runs, so the state of the awaited one is tested
        // again after each round.
        if (JobPtr other = pop(true))
            run(lock, other, own_coder_);
        else
            done_.wait(lock);
    }
    if (job && job->state == Job::Done) {
        Bytes out = std::move(job->out);
        drop(job);
        return out;
    }
    if (job)
        drop(job); // still queued, or failed: encoded here
    lock.unlock();
    return own_coder_(data, size, image);
}

void DeflateAhead::forget(int num) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = jobs_.find(num);
    if (it != jobs_.end())
        drop(it->second);
}

void DeflateAhead::work() {
    std::unique_ptr<FlateCoder> coder;
    try {
        coder = std::make_unique<FlateCoder>();
    } catch (const std::exception&) {
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        JobPtr job = pop(false);
        // Null when the queue held only jobs dropped while they waited, since drop leaves their
        // queue entries in place.
        if (!job)
            continue;
        if (coder) {
            run(lock, job, *coder);
        } else {
            // Without a coder of its own the worker hands each job back to take.
            job->state = Job::Failed;
            done_.notify_all();
        }
    }
}

void DeflateAhead::run(std::unique_lock<std::mutex>& lock, const JobPtr& job,
                       const FlateCoder& coder) {
    // Entered and left with the lock held. Running tells drop to leave the input alone, because
    // the coder reads it without the lock.
    job->state = Job::Running;
    lock.unlock();
    Bytes out;
    bool made = false;
    try {
        out = coder(job->in.data(), job->in.size(), job->image);
        made = true;
    } catch (const std::exception&) {
        // take encodes it again and reports what fails there
    }
    lock.lock();
    // The job may have been dropped while the lock was free; drop has already subtracted its
    // input, so the output is discarded uncounted.
    if (!job->wanted) {
        job->state = Job::Dropped;
        Bytes().swap(job->in);
    } else if (made) {
        held_ += out.size();
        job->out = std::move(out);
        job->state = Job::Done;
    } else {
        job->state = Job::Failed;
    }
    done_.notify_all();
}

DeflateAhead::JobPtr DeflateAhead::pop(bool newest) {
    while (!queue_.empty()) {
        JobPtr job = std::move(newest ? queue_.back() : queue_.front());
        if (newest)
            queue_.pop_back();
        else
            queue_.pop_front();
        if (job->state == Job::Queued)
            return job; // others were dropped while they waited
    }
    return nullptr;
}

void DeflateAhead::drop(JobPtr job) {
    // A job dropped earlier may share its number with a newer one, which the erase below would
    // otherwise remove from the map.
    if (!job->wanted)
        return;
    job->wanted = false;
    jobs_.erase(job->num);
    held_ -= job->in.size() + job->out.size();
    if (job->state == Job::Running)
        return; // the thread running it lets its bytes go when it finishes
    job->state = Job::Dropped;
    Bytes().swap(job->in);
    Bytes().swap(job->out);
}

} // namespace folvane
