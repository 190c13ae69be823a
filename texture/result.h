// Result codes: the HRESULT values the library uses, and the job statuses of reconvert_dxt3.
//
// The values are those of the Windows SDK so that the Windows and Linux builds report identical numbers. This header
// never includes <windows.h>; translation units that need the Win32 API (platform/win32) do not include it.
#pragma once

#include <cstdint>

namespace converter {

using HRESULT = int32_t;

constexpr HRESULT hresult(uint32_t bits) { return static_cast<HRESULT>(bits); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = hresult(0x80004005u);         // malformed or short data, counts that disagree
constexpr HRESULT E_POINTER = hresult(0x80004003u);      // a surface without pixels, a set without surfaces
constexpr HRESULT E_INVALIDARG = hresult(0x80070057u);   // a bad description or argument
constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000Eu);  // an allocation failed

// Win32 error numbers that the library names itself; the platform layer maps host errors onto the same numbers.
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
// "Altered externally": the file at the path is no longer the one that was read (another program replaced or changed
// it while it was being converted), so the new file did not replace it.
constexpr uint32_t ERROR_FILE_INVALID = 1006;

// HRESULT_FROM_WIN32 with its standard meaning: 0 stays 0, any other code becomes 0x80070000 plus its low 16 bits.
// (A value that already is an HRESULT, with the top bit set, passes unchanged, as in the SDK macro.)
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t error) {
    if (static_cast<int32_t>(error) <= 0) return static_cast<HRESULT>(error);
    return hresult((error & 0xFFFFu) | 0x80070000u);
}

constexpr bool succeeded(HRESULT hr) { return hr >= 0; }

// Statuses of reconvert_dxt3 (0 to 4), and of reconvert_with_options (also 5 and 6, only when asked for).
enum JobStatus : int32_t {
    status_done = 0,               // rewritten as BC1, or left alone (no surfaces, or alpha that is not opaque)
    status_load_failed = 1,        // null path (or unusable options), or the file could not be loaded
    status_decompress_failed = 2,  // not block-compressed, or decompression failed; file untouched
    status_compress_failed = 3,    // compression to BC1 failed; file untouched
    status_save_failed = 4,        // writing the file failed; the original is kept
    status_skipped_policy = 5,     // left alone by the format policy (BC4, BC5 or BC6H not included)
    status_already_bc1 = 6,        // already BC1, left alone
    status_size_not_reached = 7,   // above the size limit, but its levels cannot bring it there; left alone
};

// A short English description of an HRESULT, for people (the command-line tool shows it). Never null.
const char* describe_result(HRESULT hr);

// A short English description of a job status. Never null.
const char* describe_status(int32_t status);

}  // namespace converter
