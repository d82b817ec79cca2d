#pragma once

// What the os/ files share between them and show no caller above.

#include <cstddef>
#include <cstdint>

// One write call of the platform's own, as short as the system makes it.
long write_some(int fd, const void* data, size_t size);
// Copies bytes [at, size) of `from` to the same place in `to` through memory.
bool copy_through_memory(int from, int to, int64_t at, int64_t size);
