/*
 * Runs the program through a shell with its error stream kept apart, and lists folders so that
 * tests can compare their contents.
 */
#include "command_line.h"

#include "test_env.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace testenv {

Outcome folvane_in(const std::string& dir, const std::string& args,
                   const std::string& environment) {
    TempDir streams;
    const std::string err = streams.file("stderr");
    // `dir` stands in single quotes, so it must not contain one. The ulimit keeps a crash from
    // leaving a core file that listing() would show. `environment` follows the platform setting
    // and can therefore override it.
    const std::string command = "cd '" + dir +
                                "' && { ulimit -c 0; env -u DISPLAY -u WAYLAND_DISPLAY "
                                "QT_QPA_PLATFORM=folvane-no-platform " +
                                environment + " timeout 120 '" FOLVANE_BINARY "' " + args + " 2>'" +
                                err + "'; }";
    const CommandResult r = run_command(command);
    return {r.status, r.output, read_file(err)};
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(entry.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace testenv
