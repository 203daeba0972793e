/*
 * Finds each run by a search between two bounds, the longest end known to fit and the nearest
 * known to be too long, until they are adjacent. Every build moves one bound, and the bytes of the
 * best build are kept so the chosen run is not built again.
 */
#include "split/fitting_runs.h"

#include <algorithm>
#include <utility>

namespace folvane {

void cut_into_fitting_runs(int count, std::int64_t max_bytes, int guess,
                           const std::function<std::string(int first, int last)>& build,
                           const std::function<void(FittedRun)>& take) {
    for (int first = 0; first < count;) {
        int fits = first - 1; // last item of the longest run known to fit (none yet)
        int too_long = count; // a last item known to make it too large (none yet)
        std::string fit_bytes, single_bytes;
        int last = std::clamp(first + guess - 1, first, count - 1);
        int step = 1;
        while (too_long - fits > 1) {
            std::string bytes = build(first, last);
            if (static_cast<std::int64_t>(bytes.size()) <= max_bytes) {
                fits = last;
                fit_bytes = std::move(bytes);
            } else {
                too_long = last;
                // The search can end with nothing that fits only through here, so an oversized
                // single item has its bytes ready.
                if (last == first)
                    single_bytes = std::move(bytes);
            }
            if (too_long - fits <= 1)
                break;
            // With a guess of 3 in 10 items, ends 2, 3 and 5 are tried; if 5 is too large, halving
            // tries 4.
            if (too_long == count)
                last = std::min(count - 1, fits + step);
            else if (fits < first)
                last = std::max(first, too_long - step);
            else
                last = fits + (too_long - fits) / 2;
            step *= 2;
        }
        FittedRun run;
        run.first = first;
        if (fits >= first) {
            run.last = fits;
            run.bytes = std::move(fit_bytes);
        } else {
            run.last = first;
            run.fits = false;
            run.bytes = std::move(single_bytes);
        }
        guess = run.last - run.first + 1;
        first = run.last + 1;
        take(std::move(run));
    }
}

} // namespace folvane
