// What the Windows side of the file layer shares: <windows.h> as these files take it, the error of a failed call,
// and a path in its extended-length form (platform/path.h) for one call. Included by platform/win32_*.cpp only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include "platform/path.h"

#include <cstdint>

namespace converter {

// GetLastError, never 0 after a call that reported failure.
inline uint32_t last_error() {
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<uint32_t>(error) : static_cast<uint32_t>(ERROR_GEN_FAILURE);
}

// A path in the extended-length form for one call, so that no length limit applies; freed when the call is done.
struct LongPath {
    WidePath path;
    uint32_t error;
    explicit LongPath(const char16_t* name) : error(extended_path(name, path)) {}
    ~LongPath() { release_path(path); }
    LongPath(const LongPath&) = delete;
    LongPath& operator=(const LongPath&) = delete;
    const wchar_t* wide() const { return reinterpret_cast<const wchar_t*>(path.text); }
};

}  // namespace converter
