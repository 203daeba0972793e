// folvane.com: what cmd and PowerShell start when the user types "folvane" (.com comes before
// .exe in PATHEXT). folvane.exe is a window program, so that no console flashes up when it is
// started from Explorer or the Start menu; but a console never waits for a window program.
// This console program runs folvane.exe beside it with the same command line and the same
// standard streams, waits for it and ends with its exit status, so the prompt waits for the
// report and scripts see the status.
#include <windows.h>

#include <string>

namespace {

// The command line without its first word (the program's name), as Windows splits it.
const wchar_t* arguments_after_program(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    return line;
}

// Ctrl+C and Ctrl+Break reach folvane.exe too, which stops its run and ends; this launcher
// waits for that instead of ending first.
BOOL WINAPI ignore_control(DWORD) {
    return TRUE;
}

// A standard stream the child can inherit; the console's own handles and redirections both.
void inheritable(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

} // namespace

int main() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, program.data(), DWORD(program.size()));
        if (n == 0)
            return 1;
        if (n < program.size()) {
            program.resize(n);
            break;
        }
        program.resize(program.size() * 2);
    }
    const auto dot = program.find_last_of(L'.');
    program = program.substr(0, dot) + L".exe";

    std::wstring command = L"\"" + program + L"\"" + arguments_after_program(GetCommandLineW());
    inheritable(STD_INPUT_HANDLE);
    inheritable(STD_OUTPUT_HANDLE);
    inheritable(STD_ERROR_HANDLE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    SetConsoleCtrlHandler(ignore_control, TRUE);
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &child)) {
        const std::wstring message = L"folvane: cannot start " + program + L"\r\n";
        DWORD written = 0;
        WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), message.c_str(), DWORD(message.size()),
                      &written, nullptr);
        return 1;
    }
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    return int(status);
}
