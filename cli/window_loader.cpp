/*
 * Finds the running program's folder, loads the window module from there by absolute path and
 * hands control to its entry function, turning a failure to locate or load it into a message and
 * status 1.
 */
#include "window_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <system_error>

namespace folvane::cli {

namespace {

// The folder of the running program, from the kernel's own record of it.
std::string program_folder() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path without an error, so a completely filled buffer counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= path.size())
        throw std::system_error(errno, std::generic_category(), "cannot find the program");
    path.resize(static_cast<size_t>(n));
    // "/usr/bin/x" gives "/usr/bin"; "/x" gives an empty string, which still works once the caller
    // adds its slash.
    return path.substr(0, path.rfind('/'));
}

} // namespace

int run_window_module(int argc, char** argv, const std::string& file) {
    std::string module;
    try {
        module = program_folder() + "/" FOLVANE_WINDOW_MODULE;
    } catch (const std::exception& e) {
        std::cerr << "folvane: cannot open the window: " << e.what() << std::endl;
        return 1;
    }
    // Never closed: the window's code runs until the process ends.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    using WindowMain = int (*)(int, char**, const char*);
    WindowMain window_main =
        handle ? reinterpret_cast<WindowMain>(dlsym(handle, "folvane_window_main")) : nullptr;
    // Null after either a failed load or a missing symbol; dlerror describes whichever happened.
    if (!window_main) {
        std::cerr << "folvane: cannot open the window: " << dlerror() << std::endl;
        return 1;
    }
    return window_main(argc, argv, file.c_str());
}

} // namespace folvane::cli
