/* converter: re-encodes an opaque block-compressed DDS texture as BC1, in place.
 *
 *   int32_t reconvert_dxt3(const char16_t* path);
 *
 * `path` is a NUL-terminated UTF-16 file path (on Windows the same layout as wchar_t*), or null.
 * Returns:
 *   0  the file was rewritten as BC1, or left untouched because its alpha is not fully opaque or it has no surfaces
 *   1  path is null or the file could not be loaded
 *   2  the texture is not block-compressed (or could not be decoded); the file is untouched
 *   3  the texture could not be encoded as BC1; the file is untouched
 *   4  the new file could not be written; the original is kept
 * The call is synchronous, keeps no state, and may run on several threads at once for different files.
 */
#ifndef RECONVERT_H
#define RECONVERT_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(_WIN32)
#if defined(RECONVERT_BUILD)
#define RECONVERT_API __declspec(dllexport)
#else
#define RECONVERT_API __declspec(dllimport)
#endif
#elif defined(RECONVERT_BUILD)
#define RECONVERT_API __attribute__((visibility("default")))
#else
#define RECONVERT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

RECONVERT_API int32_t reconvert_dxt3(const char16_t* path);

typedef int32_t (*reconvert_dxt3_fn)(const char16_t* path);

#ifdef __cplusplus
}
#endif

#endif /* RECONVERT_H */
