// Temporary files that earlier runs left behind, and which of them may go.
//
// A run removes its temporary files itself, also on SIGINT, SIGTERM and SIGHUP; only a run
// that could not (SIGKILL, a crash, a power cut) leaves one. A later run that writes the same
// output removes such leftovers, but never a file another run may still be writing. A file
// counts as stale only when both hold:
// - the process whose id its name carries is not running on this machine, and
// - it has not been written to for STALE_AFTER.
// The age guards against what the process id cannot tell: a run on another machine writing
// into a shared folder, or in another process-id namespace, whose id is not visible here. Its
// temporary files are new or rewritten by each step, and a pending page of a split waits
// at most as long as the split runs; an hour is far beyond both.
#include "files/stale_temporaries.h"
#include "files/temporary_name.h"
#include "folvane/folvane.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <csignal>
#endif

namespace fs = std::filesystem;

namespace folvane {

namespace {

constexpr auto STALE_AFTER = std::chrono::hours(1);

// Whether a process with this id may be running. Unknown counts as running.
bool may_be_running(long pid) {
#ifdef _WIN32
    (void)pid;
    return true; // no cheap check without a handle; such files stay
#else
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

using Ours = std::function<bool(const TemporaryName& found)>;

void remove_stale(const std::string& folder, const Ours& ours) noexcept {
    try {
        std::error_code ec;
        const fs::path dir = fs::u8path(folder.empty() ? "." : folder);
        const auto now = fs::file_time_type::clock::now();
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const auto parsed = parse_temporary_name(it->path().filename().u8string());
            if (!parsed || !ours(*parsed))
                continue;
            std::error_code file_ec;
            if (!it->is_regular_file(file_ec) || file_ec)
                continue;
            const auto modified = it->last_write_time(file_ec);
            if (file_ec || now - modified < STALE_AFTER || may_be_running(parsed->process_id))
                continue;
            fs::remove(it->path(), file_ec);
        }
    } catch (...) {
        // Leftovers only stay; the run itself is unaffected.
    }
}

} // namespace

void remove_stale_temporaries_of(const std::string& destination) noexcept {
    try {
        const std::string name = path_file_name(destination);
        remove_stale(path_folder(destination), [&](const TemporaryName& found) {
            // A long name is cut short by as much as the digits after it need.
            return temporary_name(name, found.process_id, found.counter) ==
                   temporary_name(found.name, found.process_id, found.counter);
        });
    } catch (...) {
        // as above
    }
}

void remove_stale_temporaries(const std::string& folder,
                              const std::function<bool(const std::string& name)>& ours) noexcept {
    remove_stale(folder, [&](const TemporaryName& found) { return ours(found.name); });
}

} // namespace folvane
