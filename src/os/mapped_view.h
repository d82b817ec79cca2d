#pragma once

#include <cstddef>
#include <cstdint>

// Read-only views of a stretch of a file, mapped from the page cache so that the bytes are
// walked and written where the kernel holds them, without a copy into the process.
//
// A file cut short by someone else while it is mapped faults on the lost pages. Reads of
// mapped bytes are made inside `read_faulted`, which turns that fault into an answer;
// writes from them fail with EFAULT instead.

struct MappedView {
    void* base = nullptr;  // the mapping, from a page boundary
    size_t length = 0;
    const unsigned char* data = nullptr;  // the view's first byte
    size_t size = 0;                      // bytes of the file from there, within the view
};

// Maps up to `size` bytes from `offset`, as far as the file goes now; false when the
// system cannot map them (the view is then empty). A view past the end holds nothing.
bool map_view(MappedView& view, int fd, int64_t offset, size_t size);
void unmap_view(MappedView& view);
// Lets the process's hold on the view's pages go: they stay in the page cache, and a later
// read of the view brings them back.
void release_view_pages(const MappedView& view);

// Whether this system maps files at all.
bool can_map_files();

// While one exists, a fault on a mapped file page inside `read_faulted` returns from it.
//
// The rules that make this sound:
// - The handler is installed with SA_NODEFER, so that SIGBUS is not left blocked when
//   the handler leaves by siglongjmp; that is why `sigsetjmp` need not save the mask
//   (its second argument is 0) and costs no system call per read.
// - A guarded read holds nothing with a destructor and takes no lock: the jump out of it
//   runs no destructors and releases nothing.
// - Only one thread makes catchers, and it makes them around the threads that read: the
//   count of catchers and the earlier action are not guarded against a second one.
// - A fault outside a guarded read, on any thread, puts back the default action and so
//   ends the program as it would have without the catcher.
class FaultCatcher {
public:
    FaultCatcher();
    ~FaultCatcher();
    FaultCatcher(const FaultCatcher&) = delete;
    FaultCatcher& operator=(const FaultCatcher&) = delete;
};

// `read_faulted(read)` runs `read`; true when it touched a page that the file no longer
// has. What `read` was writing when it faulted is left half done, so it writes only what
// the caller then drops. Each platform has its own.
#include "os/mapped_view_native.h"
