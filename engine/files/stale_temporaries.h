// Removing the temporary files that runs which ended without cleaning up (killed, crashed,
// the machine stopped) left behind. Only provably stale ones go; see stale_temporaries.cpp.
#pragma once

#include <functional>
#include <string>

namespace folvane {

// Those beside `destination`. Best effort: failures are ignored.
void remove_stale_temporaries_of(const std::string& destination) noexcept;
// Those in `folder`, for every output whose name `ours` accepts (a name cut short in the
// temporary name is given cut short).
void remove_stale_temporaries(const std::string& folder,
                              const std::function<bool(const std::string& name)>& ours) noexcept;

} // namespace folvane
