#pragma once

// The text of an error, as a message shows it.

#include <string>

// The system's own words for the failure that set `error` in errno, where the system
// has words of its own for it (on Windows, those of the failing call's error code);
// else the C library's text of `error`.
std::string error_text(int error);
