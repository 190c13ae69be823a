/*
 * Turns result codes and job statuses into short English phrases for people. Both functions switch
 * over constants and return string literals, so nothing is allocated, the caller frees nothing and
 * the pointers stay valid for the whole run. A value without a phrase of its own gets a general
 * answer instead of null.
 */
#include "texture/result.h"

namespace converter {

const char* describe_result(HRESULT hr) {
    // HRESULT is signed and failures are negative, so the switch works on the unsigned bits to
    // match the hex labels. Labels of the form 0x8007xxxx hold a Win32 error number in the low 16
    // bits: 0x800700DF is 223, ERROR_FILE_TOO_LARGE.
    switch (static_cast<uint32_t>(hr)) {
    case 0x00000000u: return "success";
    case 0x80004005u: return "the file is malformed or shorter than its header says";
    case 0x80004003u: return "a surface has no pixel data";
    case 0x80070057u: return "the texture description is invalid";
    case 0x8007000Eu: return "out of memory";
    case 0x8007000Du: return "the DDS header is too short or inconsistent";
    case 0x80070032u: return "the pixel format or texture shape is not supported";
    case 0x800700DFu: return "the file is 4 GiB or larger";
    case 0x80070002u: return "the file does not exist";
    case 0x80070003u: return "the folder does not exist";
    case 0x80070005u: return "access denied";
    case 0x80070020u: return "the file is in use by another process";
    case 0x80070050u: return "the file already exists";
    case 0x8007007Bu: return "the file name is invalid";
    case 0x80070070u: return "the disk is full";
    case 0x80070013u: return "the medium is write-protected";
    case 0x8007001Du: return "the file could not be written";
    case 0x8007001Eu: return "the file could not be read";
    case 0x80070026u: return "the file ended early";
    case 0x8007010Bu: return "the path is a folder, not a file";
    case 0x80070091u: return "the folder is not empty";
    case 0x800700CEu: return "the file name is too long";
    case 0x80070004u: return "too many open files";
    case 0x80070021u: return "part of the file is locked";
    case 0x80070011u: return "the file cannot be moved to another disk";
    case 0x800703EEu: return "changed by another program while it was being converted; left as it is";
    default: break;
    }
    // Catches the Win32 errors not listed above: error 1 arrives as 0x80070001, and masking off
    // its low half leaves 0x80070000.
    if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u) return "a file system call failed";
    // The sign alone decides here, as in succeeded(): 1 reads as success.
    return hr < 0 ? "the operation failed" : "success";
}

const char* describe_status(int32_t status) {
    switch (status) {
    case status_done: return "done";
    case status_load_failed: return "the file could not be loaded";
    case status_decompress_failed: return "the texture is not block-compressed or could not be decoded";
    case status_compress_failed: return "the texture could not be encoded as BC1";
    case status_save_failed: return "the converted file could not be written; the original is kept";
    case status_skipped_policy: return "left alone by the format policy";
    case status_already_bc1: return "already BC1";
    default: return "unknown status";
    }
}

}  // namespace converter
