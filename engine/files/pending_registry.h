// The list of temporary files being written that remove_pending_files (folvane/interrupt.h)
// reads from a signal handler.
#pragma once

#include <string>

namespace folvane {

// A slot number, or -1 when every slot is taken, and its release.
int register_pending_file(const std::string& path) noexcept;
void release_pending_file(int slot) noexcept;

} // namespace folvane
