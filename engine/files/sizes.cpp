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
    const double bytes = mb * static_cast<double>(BYTES_PER_MB);
    // Past what a file can hold, or no number at all, the cast would be undefined.
    if (!(bytes > 0))
        return 0;
    if (bytes >= 9.2e18)
        return INT64_MAX;
    return static_cast<std::int64_t>(bytes);
}

} // namespace folvane
