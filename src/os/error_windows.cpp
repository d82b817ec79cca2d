/*
 * Asks Windows for the text of the last recorded system error, trims and converts it, and falls
 * back to strerror where that gives nothing usable.
 */
#include "os/error.h"

#include <windows.h>

#include <cstring>

#include "os/path.h"
#include "os/windows_support.h"

std::string error_text(int error) {
    const SystemError last = last_system_error();
    // A code of 0, or one recorded with another errno value, does not belong to this error.
    if (last.code == 0 || last.error != error) return std::strerror(error);
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, last.code,
        0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0 || !text) return std::strerror(error);
    std::wstring wide(text, n);
    ::LocalFree(text);
    // The system ends its texts with a line end, which the message puts itself.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
    return from_wide(wide);
}
