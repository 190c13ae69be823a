// The extended-length form of a path of this process (see platform/path.h): GetFullPathNameW makes it full, from
// the current directory of the right drive, then the pure step puts the prefix on.
#include "platform/win32.h"

#include <new>

namespace converter {

uint32_t extended_path(const char16_t* path, WidePath& out) {
    out = WidePath{};
    if (path == nullptr) return path_error_invalid_parameter;
    if (path[0] == 0) return path_error_invalid_name;
    const PathContext none{};
    // Already in a form the system takes as it stands: the pure step copies it.
    const bool verbatim = path[0] == u'\\' && path[1] != 0 && path[2] != 0 && path[3] == u'\\' &&
                          ((path[1] == u'\\' && (path[2] == u'?' || path[2] == u'.')) ||
                           (path[1] == u'?' && path[2] == u'?'));
    if (verbatim)
        return extended_path_form(path, none, out);

    const wchar_t* wide = reinterpret_cast<const wchar_t*>(path);
    // The length asked for first; asked again if the current directory changed meanwhile and it grew.
    DWORD size = GetFullPathNameW(wide, 0, nullptr, nullptr);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (size == 0) {
            const DWORD error = GetLastError();
            return error != 0 ? static_cast<uint32_t>(error) : path_error_invalid_name;
        }
        if (size > longest_path + 1) return path_error_too_long;
        wchar_t* full = new (std::nothrow) wchar_t[size];
        if (full == nullptr) return 8;  // ERROR_NOT_ENOUGH_MEMORY
        const DWORD got = GetFullPathNameW(wide, size, full, nullptr);
        if (got != 0 && got < size) {
            const uint32_t error = extended_path_form(reinterpret_cast<const char16_t*>(full), none, out);
            delete[] full;
            return error;
        }
        delete[] full;
        size = got;
    }
    return path_error_invalid_name;
}

}  // namespace converter
