#pragma once

// What identity_windows.cpp offers the other Windows files of os/.

#include <windows.h>

#include "os/identity.h"

// What the open handle is; `links` gets its count of names when asked.
bool info_of(HANDLE handle, FileInfo& info, DWORD* links = nullptr);
