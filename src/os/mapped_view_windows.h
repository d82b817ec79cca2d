#pragma once

// The Windows side of os/mapped_view.h: nothing is mapped here, so nothing can fault.

template <typename Read>
bool read_faulted(Read&& read) {
    read();
    return false;
}
