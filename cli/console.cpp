#include "console.h"

#include <csignal>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <shellapi.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace folvane::cli {

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) {
    stop_signal = sig;
    std::signal(sig, SIG_DFL); // a second signal ends the process at once
}

} // namespace

void stop_on_interrupt() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

int interrupt_signal() {
    return stop_signal;
}

#ifdef _WIN32

namespace {

// A stream that the process started without (the caller did not redirect it) writes to the
// console; a redirected one keeps its file or pipe.
void to_console_if_unset(std::FILE* stream) {
    if (_fileno(stream) < 0)
        std::freopen("CONOUT$", "w", stream);
}

} // namespace

void set_up_console() {
    // The program is built as a window program, so no console flashes up when it is started
    // from the desktop; started from a console, it borrows that console for its lines.
    if (!GetConsoleWindow() && AttachConsole(ATTACH_PARENT_PROCESS)) {
        to_console_if_unset(stdout);
        to_console_if_unset(stderr);
    }
    // Only a real console has a code page to switch; redirected streams get our UTF-8 bytes
    // as they are, and a process without a console drops what it writes.
    if (GetConsoleWindow())
        SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // argv is in the ANSI code page, which cannot hold every file name; the wide command
    // line can.
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        for (int i = 1; i < argc; ++i)
            words.emplace_back(argv[i]);
        return words;
    }
    for (int i = 1; i < count; ++i) {
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(bytes > 0 ? bytes - 1 : 0, '\0');
        if (bytes > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, word.data(), bytes, nullptr, nullptr);
        words.push_back(std::move(word));
    }
    LocalFree(wide);
    return words;
}

#else

void set_up_console() {
    // A reader that went away must not end a compression half-way: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    // A closed standard stream would hand its number to the next file opened, and the report
    // would land in a PDF; /dev/null takes the place, so the lines are simply dropped.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    // The streams already carry UTF-8: the program writes the bytes it was given.
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

#endif

} // namespace folvane::cli
