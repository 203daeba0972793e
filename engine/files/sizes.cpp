#include "folvane/folvane.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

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

std::int64_t parse_size(const std::string& text) {
    static const std::pair<const char*, double> units[] = {
        {"b", 1.0},      {"kb", 1e3},        {"mb", 1e6},           {"gb", 1e9},
        {"kib", 1024.0}, {"mib", 1048576.0}, {"gib", 1073741824.0},
    };
    // Digits with at most one decimal point: no sign, no exponent, no "inf".
    std::size_t digits_end = 0;
    bool point = false;
    for (; digits_end < text.size(); ++digits_end) {
        const char c = text[digits_end];
        if (c == '.' && !point)
            point = true;
        else if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
    }
    std::string unit = text.substr(digits_end);
    if (!unit.empty() && unit.front() == ' ')
        unit.erase(0, 1);
    for (char& c : unit)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string number = text.substr(0, digits_end);
    for (const auto& [name, factor] : units) {
        if (unit != name || number.empty() || number == ".")
            continue;
        double value = 0;
        // from_chars reads the same in every locale.
        std::from_chars(number.data(), number.data() + number.size(), value);
        const double bytes = std::floor(value * factor);
        // Beyond a petabyte is no size a file is compressed or split to.
        if (bytes >= 1 && bytes <= 1e15)
            return static_cast<std::int64_t>(bytes);
    }
    throw Error("\"" + text +
                "\" is not a size above 0 with its unit (B, kB, MB, GB, KiB, MiB or GiB), e.g. "
                "2MB or 500KiB");
}

bool meets_target(std::int64_t bytes, double target_mb) {
    // NaN fails the comparison, so it counts as no target, like zero and below.
    return target_mb > 0 && bytes <= megabytes_to_bytes(target_mb);
}

} // namespace folvane
