/*
 * Measures a printf-style message, formats it into a string of that size and throws it as a
 * `Failure`.
 */
#include "os/failure.h"

#include <cstdarg>
#include <cstdio>

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up `args`.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    Failure failure;
    if (length > 0) {
        failure.message.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(failure.message.data(), failure.message.size(), format, again);
        failure.message.pop_back();
    }
    va_end(again);
    throw failure;
}
