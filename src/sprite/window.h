#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

// Read-only views of a stretch of a file, mapped from the page cache so that the bytes are
// walked and written where the kernel holds them, without a copy into the process.
//
// A file cut short by someone else while it is mapped faults on the lost pages. Reads of
// mapped bytes are made inside `without_fault`, which turns that fault into an answer;
// writes from them fail with EFAULT instead.

struct FileWindow {
    void* base = nullptr;  // the mapping, from a page boundary
    size_t length = 0;
    const unsigned char* data = nullptr;  // the window's first byte
    size_t held = 0;                      // bytes of the file from there, within the window
};

// Maps up to `size` bytes from `offset`, as far as the file goes now; false when the
// system cannot map them (the window is then empty). A window past the end holds nothing.
bool map_window(FileWindow& window, int fd, int64_t offset, size_t size);
void unmap_window(FileWindow& window);

// Whether this system maps files at all.
bool windows_can_map();

// While one exists, a fault on a mapped file page inside `without_fault` returns from it.
class FaultCatcher {
public:
    FaultCatcher();
    ~FaultCatcher();
    FaultCatcher(const FaultCatcher&) = delete;
    FaultCatcher& operator=(const FaultCatcher&) = delete;
};

#ifdef _WIN32
// Nothing is mapped here, so nothing can fault.
template <typename Read>
bool without_fault(Read&& read) {
    read();
    return true;
}
#else
extern thread_local sigjmp_buf* fault_landing;

// Runs `read`; false when it touched a page that the file no longer has. What `read` was
// writing when it faulted is left half done, so it writes only what the caller then drops.
template <typename Read>
bool without_fault(Read&& read) {
    sigjmp_buf landing;
    if (sigsetjmp(landing, 0) != 0) {
        fault_landing = nullptr;
        return false;
    }
    fault_landing = &landing;
    read();
    fault_landing = nullptr;
    return true;
}
#endif
