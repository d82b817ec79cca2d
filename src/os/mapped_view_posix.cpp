#include "os/mapped_view.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

thread_local sigjmp_buf* fault_landing = nullptr;

namespace {

struct sigaction earlier_action;
unsigned catchers = 0;

void on_fault(int, siginfo_t* info, void*) {
    // Only a fault (si_code > 0) is one of a read; a SIGBUS sent by someone is not.
    if (sigjmp_buf* landing = fault_landing; landing && info->si_code > 0) siglongjmp(*landing, 1);
    if (info->si_code > 0) {
        // Not a read of a mapped view: the fault takes its ordinary course when the
        // instruction runs again.
        signal(SIGBUS, SIG_DFL);
        return;
    }
    // Sent by someone: the earlier action takes its course.
    sigaction(SIGBUS, &earlier_action, nullptr);
    raise(SIGBUS);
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
    if (catchers++ != 0) return;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &earlier_action);
}

FaultCatcher::~FaultCatcher() {
    if (--catchers == 0) sigaction(SIGBUS, &earlier_action, nullptr);
}

bool can_map_files() { return true; }

bool map_view(MappedView& view, int fd, int64_t offset, size_t size) {
    unmap_view(view);
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (st.st_size <= offset) return true;
    const size_t held = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), st.st_size - offset));
    const auto lead = static_cast<size_t>(offset % static_cast<int64_t>(page_size()));
    void* base = ::mmap(nullptr, lead + held, PROT_READ, MAP_SHARED, fd, offset - static_cast<int64_t>(lead));
    if (base == MAP_FAILED) return false;
    view.base = base;
    view.length = lead + held;
    view.data = static_cast<const unsigned char*>(base) + lead;
    view.size = held;
    return true;
}

void release_view_pages(const MappedView& view) {
    // Only a hint: a view whose pages stay held is still right.
    if (view.base) ::madvise(view.base, view.length, MADV_DONTNEED);
}

void unmap_view(MappedView& view) {
    if (view.base) ::munmap(view.base, view.length);
    view = MappedView{};
}
