#pragma once

// The POSIX side of os/mapped_view.h: a fault lands back in `read_faulted`.

#include <csetjmp>

extern thread_local sigjmp_buf* fault_landing;

template <typename Read>
bool read_faulted(Read&& read) {
    sigjmp_buf landing;
    if (sigsetjmp(landing, 0) != 0) {
        fault_landing = nullptr;
        return true;
    }
    fault_landing = &landing;
    read();
    fault_landing = nullptr;
    return false;
}
