/*
 * Builds temporary file names and takes them apart again, so a later run can tell which output and
 * process a leftover belongs to. Parsing rebuilds the name from its parts and accepts only an
 * exact match, so both directions must change together.
 */
#include "files/temporary_name.h"

#include "files/paths.h"

#include <algorithm>
#include <charconv>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace folvane {

namespace {

const std::string SUFFIX = ".part";

template <typename Number> bool parse_number(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "12x" is refused only by at ==
    // end.
    return !text.empty() && ec == std::errc() && at == end;
}

} // namespace

std::string temporary_name(const std::string& name, long process_id, std::uint64_t counter) {
    const std::string suffix =
        "." + std::to_string(process_id) + "-" + std::to_string(counter) + SUFFIX;
    // Only the name is shortened, so the process id and counter stay whole.
    return "." + utf8_prefix(name, NAME_MAX_BYTES - 1 - suffix.size()) + suffix;
}

std::optional<TemporaryName> parse_temporary_name(const std::string& file) {
    if (file.size() < 1 + SUFFIX.size() || file[0] != '.' ||
        file.compare(file.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) != 0)
        return std::nullopt;
    const std::string inner = file.substr(1, file.size() - 1 - SUFFIX.size());
    // The last dot, since the output's name may hold dots: "a.pdf.12-0" splits into "a.pdf" and
    // "12-0".
    const auto dot = inner.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const std::string tag = inner.substr(dot + 1);
    const auto dash = tag.find('-');
    TemporaryName parsed{inner.substr(0, dot)};
    // Rebuilding refuses other spellings of a number: "007-0" parses as 7 and 0 but is remade as
    // "7-0".
    if (dash == std::string::npos || !parse_number(tag.substr(0, dash), parsed.process_id) ||
        !parse_number(tag.substr(dash + 1), parsed.counter) || parsed.process_id < 0 ||
        temporary_name(parsed.name, parsed.process_id, parsed.counter) != file)
        return std::nullopt;
    return parsed;
}

long current_process_id() noexcept {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

} // namespace folvane
