#include "image/worker_pool.h"

#include <algorithm>

namespace folvane {

WorkerPool::WorkerPool() : WorkerPool(std::max(1u, std::thread::hardware_concurrency())) {}

WorkerPool::WorkerPool(unsigned threads) {
    threads_.reserve(threads);
    try {
        for (unsigned i = 0; i < std::max(1u, threads); ++i)
            threads_.emplace_back([this] { work(); });
    } catch (...) {
        // A thread that could not start leaves the others to be stopped, not abandoned.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty())
                return; // stopping, and nothing left to run
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task(); // a packaged task: what it throws goes to its future
    }
}

} // namespace folvane
