#include "console.h"

#include "folvane/interrupt.h"

#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <io.h>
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
// Stored from the signal handler, which a lock-free atomic allows.
std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The first signal asks the engine to stop at its next step; a second one ends the process
// at once, without the temporary files of the outputs being written.
void on_stop_signal(int sig) {
    if (stop_signal != 0) {
        remove_pending_files();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    stop_signal = sig;
    stop_flag.store(true);
#ifdef _WIN32
    std::signal(sig, on_stop_signal); // the C runtime resets a handler as it calls it
#endif
}

} // namespace

void stop_on_interrupt() {
    for (const int sig : {SIGINT, SIGTERM
#ifdef SIGHUP
                          ,
                          SIGHUP
#endif
         }) {
        // A signal the caller ignores (nohup, say) stays ignored.
        if (std::signal(sig, on_stop_signal) == SIG_IGN)
            std::signal(sig, SIG_IGN);
    }
}

int interrupt_signal() {
    return stop_signal;
}

const std::atomic<bool>& stop_requested() {
    return stop_flag;
}

bool error_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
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

namespace {

// Ends the process as the signal would have, without the temporary file of an output
// being written beside its destination. The handler resets itself as it runs, so the
// signal raised again is delivered with its default action once the handler returns.
void end_without_leftovers(int signal) {
    remove_pending_files();
    raise(signal);
}

void end_without_leftovers_on(int signal) {
    struct sigaction current {};
    // A signal the caller ignores (nohup, say) stays ignored.
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
        return;
    struct sigaction action {};
    action.sa_handler = end_without_leftovers;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

} // namespace

void set_up_console() {
    // A reader that went away must not end a compression half-way: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        end_without_leftovers_on(signal);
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
