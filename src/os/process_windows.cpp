#include "os/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "os/path.h"

namespace {
bool is_open(int fd) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // The runtime marks a handle it was not given as -1, or -2 when it is not even a descriptor.
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && handle != reinterpret_cast<HANDLE>(-2);
}
}  // namespace

// A program started without handles (by a front end, pythonw, a service or a task) gets
// NUL for those it lacks, as POSIX gets /dev/null.
void open_standard_streams() {
    static const DWORD kStandard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open(fd)) continue;
        const int opened = ::_wopen(L"NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
        if (opened < 0) continue;
        if (opened != fd) {
            ::_dup2(opened, fd);
            ::_close(opened);
        }
        ::SetStdHandle(kStandard[fd], reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
        // The runtime tied the stream of a missing handle to no descriptor at all, and
        // will not reopen such a stream; it is tied to the new one here.
        FILE* stream = fd == 0 ? stdin : fd == 1 ? stdout : stderr;
#ifdef _UCRT
        if (::_fileno(stream) < 0) ::_wfreopen(L"NUL", fd == 0 ? L"rb" : L"wb", stream);
#else
        if (::_fileno(stream) < 0) stream->_file = fd;
#endif
    }
}
void ignore_write_signals() {}
InterruptRemoval* remove_if_interrupted(const std::string&) { return nullptr; }
void keep_if_interrupted(InterruptRemoval*) {}

namespace {
UINT console_code_page = 0;
void restore_console_code_page() { ::SetConsoleOutputCP(console_code_page); }
}  // namespace

void set_up_console() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // The runtime writes to a console one byte at a time, which splits characters that a
    // console then shows as replacement marks. The program flushes where it must.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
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

bool console_is_own() {
    DWORD processes[2];
    return ::GetConsoleProcessList(processes, 2) == 1;
}

std::string own_executable_path(const char* argv0) { return own_executable_name(argv0); }

std::string own_executable_name(const char* argv0) {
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

int take_standard_output() {
    std::fflush(stdout);
    const int output = ::_dup(::_fileno(stdout));
    if (output < 0) return -1;
    if (::_dup2(::_fileno(stderr), ::_fileno(stdout)) != 0) {
        const int error = errno;
        ::_close(output);
        errno = error;
        return -1;
    }
    ::_setmode(output, _O_BINARY);
    return output;
}
