#include "os/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "os/path.h"

void open_standard_streams() {}

namespace {
UINT console_code_page = 0;
void restore_console_code_page() { ::SetConsoleOutputCP(console_code_page); }
}  // namespace

void set_up_console() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // Paths are UTF-8 inside; a console shows them as typed only in its UTF-8 code page,
    // which it gets back when the run ends. Files and pipes get the bytes as they are.
    DWORD console_mode;
    for (DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (!::GetConsoleMode(::GetStdHandle(stream), &console_mode)) continue;
        console_code_page = ::GetConsoleOutputCP();
        if (console_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_console_code_page);
        break;
    }
}

std::string own_executable_path(const char* argv0) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) break;
        if (n < path.size()) return from_wide(std::wstring_view(path.data(), n));
        if (path.size() >= 32768) break;
        path.resize(path.size() * 2);
    }
    return argv0 ? argv0 : "";
}

unsigned usable_cores() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(__builtin_popcountll(process));
    return 1;
}

int process_id() { return static_cast<int>(::GetCurrentProcessId()); }
