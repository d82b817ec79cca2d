// What the Windows tests need another process for, as users' other programs do it:
//
//   hold SHARE PATH UNTIL   opens PATH for reading, sharing only what SHARE names (r, w,
//                           d), says "held" on standard output and keeps the file open
//                           until a file UNTIL appears
//   launch HANDLES CONSOLE PROGRAM [ARG...]
//                           starts PROGRAM with only the standard handles that HANDLES
//                           names (i, o, e; "-" for none) and with no console ("none"),
//                           one of its own ("own") or this one's ("shared"), and ends
//                           with its exit status
//   interrupt PATTERN PROGRAM [ARG...]
//                           starts PROGRAM on this console (which must be one of this
//                           process's own: launch it so), waits until a file matching
//                           PATTERN appears (saying so when it is not hidden), stops the
//                           program's main thread there, sends Ctrl-C to the console and
//                           ends with the program's exit status, saying so when the
//                           console's code page is not as it was

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

int hold(const std::wstring& share_letters, const wchar_t* path, const wchar_t* until) {
    DWORD share = 0;
    if (share_letters.find(L'r') != std::wstring::npos) share |= FILE_SHARE_READ;
    if (share_letters.find(L'w') != std::wstring::npos) share |= FILE_SHARE_WRITE;
    if (share_letters.find(L'd') != std::wstring::npos) share |= FILE_SHARE_DELETE;
    HANDLE file = ::CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open: error %lu\n", ::GetLastError());
        return 3;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (int waited = 0; ::GetFileAttributesW(until) == INVALID_FILE_ATTRIBUTES; waited += 10) {
        if (waited > 60000) return 4;
        ::Sleep(10);
    }
    ::CloseHandle(file);
    return 0;
}

bool start(const std::wstring& handles, const std::wstring& console, int argc, wchar_t** argv,
           PROCESS_INFORMATION& pi) {
    std::wstring command;
    for (int i = 0; i < argc; ++i) command += (i ? L" " : L"") + quoted(argv[i]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    auto given = [&](wchar_t letter, DWORD which) {
        return handles.find(letter) != std::wstring::npos ? ::GetStdHandle(which) : nullptr;
    };
    si.hStdInput = given(L'i', STD_INPUT_HANDLE);
    si.hStdOutput = given(L'o', STD_OUTPUT_HANDLE);
    si.hStdError = given(L'e', STD_ERROR_HANDLE);
    for (HANDLE handle : {si.hStdInput, si.hStdOutput, si.hStdError})
        if (handle) ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    DWORD flags = 0;
    if (console == L"none") flags = DETACHED_PROCESS;
    if (console == L"own") flags = CREATE_NEW_CONSOLE;
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi)) return true;
    std::fprintf(stderr, "cannot start: error %lu\n", ::GetLastError());
    return false;
}

int end_of(const PROCESS_INFORMATION& pi) {
    ::CloseHandle(pi.hThread);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 125;
    ::GetExitCodeProcess(pi.hProcess, &status);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(status);
}

int launch(const std::wstring& handles, const std::wstring& console, int argc, wchar_t** argv) {
    PROCESS_INFORMATION pi{};
    return start(handles, console, argc, argv, pi) ? end_of(pi) : 125;
}

BOOL WINAPI ignore_event(DWORD) { return TRUE; }

// The main thread is stopped at the file's sight, so that the interrupt finds the run
// there however fast it is; it goes on after a while, in case the clean-up waits for a
// step it was stopped in.
int interrupt(const wchar_t* pattern, int argc, wchar_t** argv) {
    ::SetConsoleCtrlHandler(ignore_event, TRUE);
    const UINT code_page = ::GetConsoleOutputCP();
    PROCESS_INFORMATION pi{};
    if (!start(L"ioe", L"shared", argc, argv, pi)) return 125;
    for (;;) {
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW(pattern, &found);
        if (search != INVALID_HANDLE_VALUE) {
            ::FindClose(search);
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN))
                std::fprintf(stderr, "%ls is not hidden\n", found.cFileName);
            break;
        }
        if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
            std::fprintf(stderr, "no file matching the pattern appeared\n");
            return end_of(pi);
        }
    }
    ::SuspendThread(pi.hThread);
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::fprintf(stderr, "cannot send Ctrl-C: error %lu\n", ::GetLastError());
        ::TerminateProcess(pi.hProcess, 125);
    }
    if (::WaitForSingleObject(pi.hProcess, 2000) != WAIT_OBJECT_0) ::ResumeThread(pi.hThread);
    const int status = end_of(pi);
    if (::GetConsoleOutputCP() != code_page)
        std::fprintf(stderr, "the console's code page is %u, not %u\n", ::GetConsoleOutputCP(), code_page);
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"hold" && argc == 5) return hold(argv[2], argv[3], argv[4]);
    if (mode == L"launch" && argc >= 5) return launch(argv[2], argv[3], argc - 4, argv + 4);
    if (mode == L"interrupt" && argc >= 4) return interrupt(argv[2], argc - 3, argv + 3);
    std::fprintf(stderr,
                 "usage: windows_helper hold SHARE PATH UNTIL | launch HANDLES CONSOLE PROGRAM [ARG...] | "
                 "interrupt PATTERN PROGRAM [ARG...]\n");
    return 125;
}
