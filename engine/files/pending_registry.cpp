#include "files/pending_registry.h"
#include "folvane/interrupt.h"

#include <atomic>
#include <cstring>

#ifdef _WIN32
#include <cstdio>
#else
#include <unistd.h>
#endif

namespace folvane {

namespace {

// The temporary files being written, where a signal handler can find them: fixed slots of
// plain bytes, since a handler may neither allocate nor take a lock. This is the one
// process-wide mutable state of the engine; its slots are claimed and released atomically.
constexpr int SLOTS = 64;
constexpr size_t PATH_BYTES = 4096;

enum SlotState : int { FREE, CLAIMED, LIVE };

struct Slot {
    std::atomic<int> state{FREE};
    char path[PATH_BYTES];
};

Slot slots[SLOTS];

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

} // namespace

int register_pending_file(const std::string& path) noexcept {
    if (path.size() >= PATH_BYTES)
        return -1;
    for (int i = 0; i < SLOTS; ++i) {
        int expected = FREE;
        if (!slots[i].state.compare_exchange_strong(expected, CLAIMED))
            continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(LIVE);
        return i;
    }
    return -1; // more writes at once than slots: this one is not removed on a signal
}

void release_pending_file(int slot) noexcept {
    if (slot >= 0 && slot < SLOTS)
        slots[slot].state.store(FREE);
}

void remove_pending_files() noexcept {
    for (Slot& slot : slots) {
        if (slot.state.load() != LIVE)
            continue;
#ifdef _WIN32
        std::remove(slot.path);
#else
        unlink(slot.path);
#endif
    }
}

} // namespace folvane
