#pragma once

// What the os/ files share between them and show no caller above.

#include <cstddef>

// One write call of the platform's own, as short as the system makes it.
long write_some(int fd, const void* data, size_t size);
