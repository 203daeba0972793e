/*
 * Runs jobs on a worker thread with a 256 MiB stack while the calling thread waits. The two share
 * a State guarded by one mutex and one condition variable: run posts a pointer to the job, serve
 * executes it and posts back completion and any exception, and run rethrows on the caller's
 * thread. Between waits run can poll a callback that asks the work to stop. The destructor tells
 * the worker to quit and joins it.
 */
#include "pdf/deep_stack.h"

#include "folvane/folvane.h"
#include "pdf/nesting.h"

#include <chrono>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace folvane {

namespace {

// Room for MAX_NESTING_DEPTH levels of the deepest of the walks (qpdf's writer, about 400
// bytes a level), with a wide margin: only the pages a walk reaches are ever touched.
constexpr size_t DEEP_STACK_BYTES = 256u << 20;

} // namespace

// The jobs of one DeepStackThread, handed over one at a time.
struct DeepStackThread::State {
    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* job = nullptr; // set while a job waits or runs
    // Stays true after a job until the next run clears it, which keeps the worker from executing
    // the same job twice.
    bool job_done = false;
    bool quit = false;
    std::exception_ptr error;
#ifdef _WIN32
    uintptr_t thread = 0;
#else
    pthread_t thread{};
#endif

    // The worker's loop. It holds the mutex except while a job runs, so that run can wake, poll
    // its callback and wait again in the meantime.
    void serve() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return quit || (job && !job_done); });
            if (quit)
                return;
            lock.unlock();
            std::exception_ptr thrown;
            try {
                (*job)();
            } catch (...) {
                // An exception leaving the thread function would end the process, so it is kept
                // for run to rethrow.
                thrown = std::current_exception();
            }
            lock.lock();
            error = thrown;
            job_done = true;
            changed.notify_all();
        }
    }
};

DeepStackThread::DeepStackThread() : state_(std::make_unique<State>()) {
#ifdef _WIN32
    // The flag makes the size a reservation of address space; without it the whole stack would be
    // committed at the start.
    state_->thread = _beginthreadex(
        nullptr, static_cast<unsigned>(DEEP_STACK_BYTES),
        [](void* arg) -> unsigned {
            static_cast<State*>(arg)->serve();
            return 0;
        },
        state_.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!state_->thread)
        throw Error(std::string("Cannot start a worker thread: ") + std::strerror(errno));
#else
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, DEEP_STACK_BYTES);
    // The thread gets the State's address, which stays the same because the State lives on the
    // heap. The call returns its error code instead of setting errno, hence the message built from
    // `failed`.
    const int failed = pthread_create(
        &state_->thread, &attr,
        [](void* arg) -> void* {
            static_cast<State*>(arg)->serve();
            return nullptr;
        },
        state_.get());
    pthread_attr_destroy(&attr);
    if (failed)
        throw Error(std::string("Cannot start a worker thread: ") + std::strerror(failed));
#endif
}

DeepStackThread::~DeepStackThread() {
    {
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep.
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->quit = true;
    }
    state_->changed.notify_all();
#ifdef _WIN32
    WaitForSingleObject(reinterpret_cast<HANDLE>(state_->thread), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(state_->thread));
#else
    pthread_join(state_->thread, nullptr);
#endif
}

// Returns or throws only after the work has ended, even when still_wanted has thrown: the worker
// uses `work` through a pointer, and the objects it captured may belong to the caller. Without
// `stop`, the work is not told and simply runs to its end.
void DeepStackThread::run(const std::function<void()>& work,
                          const std::function<void()>& still_wanted, std::atomic<bool>* stop) {
    constexpr auto ASK_EVERY = std::chrono::milliseconds(100);
    std::exception_ptr asked; // what still_wanted threw
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->job = &work;
    state_->job_done = false;
    state_->error = nullptr;
    state_->changed.notify_all();
    // False means 100 ms passed with the job unfinished. The condition is tested before each sleep
    // too, so a job that ends while still_wanted runs is not missed.
    while (!state_->changed.wait_for(lock, ASK_EVERY, [&] { return state_->job_done; })) {
        // Once the callback has thrown it is not asked again; what remains is to wait for the
        // work.
        if (!still_wanted || asked)
            continue;
        // Released for the callback, or a slow one would keep the worker from posting its result.
        lock.unlock();
        try {
            still_wanted();
        } catch (...) {
            asked = std::current_exception();
            if (stop)
                stop->store(true);
        }
        lock.lock();
    }
    state_->job = nullptr;
    // Taken out under the lock, so the State keeps no exception alive until the next job.
    std::exception_ptr error = std::exchange(state_->error, nullptr);
    lock.unlock();
    // The caller's own word comes first: the work's Cancelled, or what it hit meanwhile,
    // only followed from it.
    if (asked)
        std::rethrow_exception(asked);
    if (error)
        std::rethrow_exception(error);
}

void run_with_deep_stack(const std::function<void()>& work) {
    // The temporary is destroyed at the end of this statement, also when run throws, so the thread
    // has been joined before the caller goes on.
    DeepStackThread().run(work);
}

void run_with_deep_stack(const std::function<void()>& work,
                         const std::function<void()>& still_wanted, std::atomic<bool>& stop) {
    DeepStackThread().run(work, still_wanted, &stop);
}

void throw_if_stopped(const std::atomic<bool>* stop) {
    // Relaxed order is enough: the flag carries no other data with it, and a late sight of it only
    // delays the stop to a later check.
    if (stop && stop->load(std::memory_order_relaxed))
        throw Cancelled{};
}

} // namespace folvane
