/*
 * Takes the text of an error straight from the C library.
 */
#include "os/error.h"

#include <cstring>

std::string error_text(int error) { return std::strerror(error); }
