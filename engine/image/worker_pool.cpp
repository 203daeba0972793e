#include "image/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>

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

void WorkerPool::enqueue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

namespace {

// The tasks of one run_together call, claimed one at a time by whichever thread comes first.
struct Batch {
    const std::vector<std::function<void()>>* tasks = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable all_done;
    size_t done = 0;
    std::exception_ptr error;

    void run_unclaimed() {
        // A task is only read while it is unfinished, so never after run_together returned.
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            std::exception_ptr thrown;
            try {
                (*tasks)[i]();
            } catch (...) {
                thrown = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            if (thrown && !error)
                error = thrown;
            if (++done == count)
                all_done.notify_all();
        }
    }
};

} // namespace

void WorkerPool::run_together(const std::vector<std::function<void()>>& tasks) {
    if (tasks.empty())
        return;
    auto batch = std::make_shared<Batch>();
    batch->tasks = &tasks;
    batch->count = tasks.size();
    for (size_t i = 1; i < std::min<size_t>(tasks.size(), size() + 1); ++i)
        enqueue([batch] { batch->run_unclaimed(); });
    batch->run_unclaimed();
    std::unique_lock<std::mutex> lock(batch->mutex);
    batch->all_done.wait(lock, [&] { return batch->done == batch->count; });
    if (batch->error)
        std::rethrow_exception(batch->error);
}

WorkerPool& image_work_pool() {
    // Never destroyed: a process may end while a job still runs on it (a window closed
    // mid-job, a signal), and joining its threads then would hold the exit up.
    static WorkerPool* const pool = new WorkerPool();
    return *pool;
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
