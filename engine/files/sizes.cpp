#include "folvane/folvane.h"

#include <cstdio>

namespace folvane {

std::string format_fixed(double value, int decimals) {
    // printf rounds the exact binary value correctly, ties to even.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string format_size(std::int64_t bytes) {
    if (bytes < BYTES_PER_MB)
        return format_fixed(static_cast<double>(bytes) / 1024.0, 1) + " KB";
    return format_fixed(static_cast<double>(bytes) / static_cast<double>(BYTES_PER_MB), 2) + " MB";
}

std::int64_t megabytes_to_bytes(double mb) {
    return static_cast<std::int64_t>(mb * static_cast<double>(BYTES_PER_MB));
}

bool meets_target(std::int64_t bytes, double target_mb) {
    // NaN fails the comparison, so it counts as no target, like zero and below.
    return target_mb > 0 &&
           static_cast<double>(bytes) <= target_mb * static_cast<double>(BYTES_PER_MB);
}

} // namespace folvane
