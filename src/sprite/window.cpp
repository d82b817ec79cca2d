/*
 * Maps stretches of a file read-only and turns a SIGBUS on a lost page into a jump back into
 * `without_fault`. The handler is in place while a FaultCatcher exists and jumps through the
 * faulting thread's `fault_landing`. On Windows map_window returns false and leaves the window
 * empty.
 */
#include "sprite/window.h"

#ifdef _WIN32

bool map_window(FileWindow& window, int, int64_t, size_t) {
    window = FileWindow{};
    return false;
}
void unmap_window(FileWindow& window) { window = FileWindow{}; }
bool windows_can_map() { return false; }
FaultCatcher::FaultCatcher() = default;
FaultCatcher::~FaultCatcher() = default;

#else

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

thread_local sigjmp_buf* fault_landing = nullptr;

namespace {

struct sigaction earlier_action;
unsigned catchers = 0;

void on_fault(int, siginfo_t*, void*) {
    if (sigjmp_buf* landing = fault_landing) siglongjmp(*landing, 1);
    // Not a read of a mapped window: the fault takes its ordinary course when the
    // instruction runs again.
    signal(SIGBUS, SIG_DFL);
}

size_t page_size() {
    static const size_t size = [] {
        long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return size;
}

}  // namespace

FaultCatcher::FaultCatcher() {
    // Only the first catcher installs the handler; a second save would overwrite `earlier_action`
    // with on_fault itself.
    if (catchers++ != 0) return;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    // siglongjmp leaves the handler without restoring the signal mask, so SIGBUS must stay
    // unblocked here for the next fault to be caught.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &earlier_action);
}

FaultCatcher::~FaultCatcher() {
    if (--catchers == 0) sigaction(SIGBUS, &earlier_action, nullptr);
}

bool windows_can_map() { return true; }

bool map_window(FileWindow& window, int fd, int64_t offset, size_t size) {
    unmap_window(window);
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (st.st_size <= offset) return true;
    const size_t held = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), st.st_size - offset));
    // mmap needs a page-aligned offset: with 4096-byte pages, offset 10000 maps from 8192 and
    // `data` starts 1808 bytes in.
    const auto lead = static_cast<size_t>(offset % static_cast<int64_t>(page_size()));
    void* base = ::mmap(nullptr, lead + held, PROT_READ, MAP_SHARED, fd, offset - static_cast<int64_t>(lead));
    if (base == MAP_FAILED) return false;
    window.base = base;
    window.length = lead + held;
    window.data = static_cast<const unsigned char*>(base) + lead;
    window.held = held;
    return true;
}

void unmap_window(FileWindow& window) {
    // munmap needs the page-aligned `base`, not `data`; the reset below makes a second call do
    // nothing.
    if (window.base) ::munmap(window.base, window.length);
    window = FileWindow{};
}

#endif
