#include "os/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "os/folder.h"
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

// One file an interrupted run removes. Entries are never freed, only disarmed and taken
// again.
struct InterruptRemoval {
    std::string path;
    bool armed = false;
    InterruptRemoval* next = nullptr;
};

namespace {
// The console's events come on a thread of their own while the run goes on: the list and
// every step that an interrupt must find whole are under one lock, which the clean-up
// takes for good. Reentrant, since a step held may list or unlist a file.
struct InterruptLock {
    CRITICAL_SECTION section;
    InterruptLock() { ::InitializeCriticalSection(&section); }
} interrupt_lock;
InterruptRemoval* interrupt_removals = nullptr;

UINT console_code_page = 0;
bool code_page_changed = false;
void restore_console_code_page() { ::SetConsoleOutputCP(console_code_page); }

BOOL WINAPI remove_and_end(DWORD event) {
    // Only services see a logoff, and it may be another user's.
    if (event == CTRL_LOGOFF_EVENT) return FALSE;
    // Never left: whatever the run does next waits here until the process is gone.
    ::EnterCriticalSection(&interrupt_lock.section);
    for (InterruptRemoval* removal = interrupt_removals; removal; removal = removal->next)
        if (removal->armed) remove_entry(removal->path);
    if (code_page_changed) restore_console_code_page();
    // At once, as a signal ends a POSIX run: no exit handler may wait for the stopped run.
    ::TerminateProcess(::GetCurrentProcess(), 2);
    return TRUE;
}
}  // namespace

InterruptHold::InterruptHold() { ::EnterCriticalSection(&interrupt_lock.section); }
InterruptHold::~InterruptHold() { ::LeaveCriticalSection(&interrupt_lock.section); }

InterruptRemoval* remove_if_interrupted(const std::string& path) {
    InterruptHold hold;
    InterruptRemoval* removal = interrupt_removals;
    while (removal && removal->armed) removal = removal->next;
    if (!removal) {
        removal = new InterruptRemoval;
        removal->next = interrupt_removals;
        interrupt_removals = removal;
    }
    removal->path = path;
    removal->armed = true;
    return removal;
}

void keep_if_interrupted(InterruptRemoval* removal) {
    if (!removal) return;
    InterruptHold hold;
    removal->armed = false;
}

// A run started to ignore Ctrl-C (in a process group of its own) still ignores it.
void end_interrupted_runs() { ::SetConsoleCtrlHandler(remove_and_end, TRUE); }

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
        if (console_code_page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
            code_page_changed = true;
            std::atexit(restore_console_code_page);
        }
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
