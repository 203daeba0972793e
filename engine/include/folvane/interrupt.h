// What a process that is told to stop does with the outputs it is writing.
#pragma once

namespace folvane {

// Removes the temporary file of every output being written now, so that a process ended by
// a signal leaves nothing behind. Makes only async-signal-safe calls: it is meant for a
// signal handler, which ends the process right after.
void remove_pending_files() noexcept;

} // namespace folvane
