// Cutting a sequence (pages, or whole chapters) into the fewest runs whose files fit a size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace folvane {

// A run of items first..last (0-based, inclusive) and its file as built.
struct FittedRun {
    int first = 0;
    int last = 0;
    std::string bytes;
    bool fits = true; // false only for a single item that alone is over the limit
};

// Cuts items 0..count-1 into the fewest runs of consecutive items whose files, as `build`
// makes them, have at most `max_bytes` each, in order, handing each run to `take` as soon as
// it is chosen. Adding an item never makes a file smaller, so the longest run that fits from
// each start gives the fewest runs. Each is found by building candidates: from a guess (the
// previous run's length), growing or shrinking by doubling steps, then halving the gap, so
// items of even size cost about two builds of each run. A single item over the limit is a
// run of its own.
void cut_into_fitting_runs(int count, std::int64_t max_bytes, int guess,
                           const std::function<std::string(int first, int last)>& build,
                           const std::function<void(FittedRun)>& take);

} // namespace folvane
