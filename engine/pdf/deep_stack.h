// Threads with stacks deep enough for the libraries' recursive walks over a document's
// objects (see MAX_NESTING_DEPTH in pdf/nesting.h).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace folvane {

// Runs `work` on a thread of its own whose stack holds MAX_NESTING_DEPTH levels of those
// walks, and waits for it; what `work` throws is thrown here.
void run_with_deep_stack(const std::function<void()>& work);

// The same, asking `still_wanted` on the caller's thread about every tenth of a second while
// `work` runs: a caller whose progress callback stops it hears of it during a long save too.
// Once `still_wanted` throws, `stop` is set, which `work` checks at its steps
// (throw_if_stopped), and what `still_wanted` threw is thrown here when `work` has ended.
void run_with_deep_stack(const std::function<void()>& work,
                         const std::function<void()>& still_wanted, std::atomic<bool>& stop);

// Throws Cancelled once `stop` is set; nothing when it is null.
void throw_if_stopped(const std::atomic<bool>* stop);

// One such thread kept for a series of jobs, each run as run_with_deep_stack runs it. A split
// runs a job for every page: a thread of its own for each mapped and unmapped a quarter of a
// gigabyte of stack every time, a fifth of the work on a file of one-line pages.
class DeepStackThread {
public:
    DeepStackThread();
    ~DeepStackThread();
    DeepStackThread(const DeepStackThread&) = delete;
    DeepStackThread& operator=(const DeepStackThread&) = delete;

    void run(const std::function<void()>& work, const std::function<void()>& still_wanted = {},
             std::atomic<bool>* stop = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace folvane
