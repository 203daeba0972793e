// The names of the temporary files outputs are written to, made and read back in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace folvane {

// ".{name}.{process id}-{counter}.part", the temporary file beside an output called `name`,
// with the name cut short at a character boundary where the whole would pass 255 bytes: the
// user's own name may use all of them.
std::string temporary_name(const std::string& name, long process_id, std::uint64_t counter);

// What a temporary file's name tells: the output's name (cut short as above, where it was),
// the id of the process that wrote it and its counter. Nothing for a name temporary_name
// cannot make.
struct TemporaryName {
    std::string name;
    long process_id = 0;
    std::uint64_t counter = 0;
};
std::optional<TemporaryName> parse_temporary_name(const std::string& file);

long current_process_id() noexcept;

} // namespace folvane
