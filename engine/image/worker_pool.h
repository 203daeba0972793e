// The threads that image work runs on: a fixed set that run the tasks given to them, oldest
// first.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace folvane {

class WorkerPool {
public:
    // One thread per core the machine reports (at least one).
    WorkerPool();
    explicit WorkerPool(unsigned threads);
    // Runs the tasks already given to their end, then stops the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    // Queues `task`; its result, or what it throws, arrives through the future. What the
    // task holds is released before the result arrives: a caller that has its result may
    // end the process, and nothing of the task may then still be running.
    template <class Task> auto submit(Task task) -> std::future<std::invoke_result_t<Task>> {
        using Result = std::invoke_result_t<Task>;
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> result = promise->get_future();
        auto held = std::make_shared<std::optional<Task>>(std::move(task));
        enqueue([promise, held] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    (**held)();
                    held->reset();
                    promise->set_value();
                } else {
                    Result value = (**held)();
                    held->reset();
                    promise->set_value(std::move(value));
                }
            } catch (...) {
                held->reset();
                promise->set_exception(std::current_exception());
            }
        });
        return result;
    }

    // Runs every task, on the pool's threads and the calling thread together, and returns
    // once all have ended; what the first failing task threw is thrown then. The calling
    // thread runs whatever no pool thread has taken, so a task on the pool may call this: it
    // never waits for a task that has not started.
    void run_together(const std::vector<std::function<void()>>& tasks);

private:
    void enqueue(std::function<void()> task);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The pool that all image work of the process shares: recompression passes, predictions and
// the codec's encodes. One thread a core, so jobs run at once share the cores instead of each
// starting threads of its own. Made on first use and kept until the process ends.
WorkerPool& image_work_pool();

} // namespace folvane
