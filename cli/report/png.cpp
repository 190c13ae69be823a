/*
 * Turns an RGB image into PNG bytes in memory by letting stb_image_write pass its output to a
 * callback that appends to a string.
 */
#include "cli/report/png.h"

// The writer's own zlib deflate is used (no zlib dependency) and only its memory interface: no stdio.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace converter::cli {
namespace {

// `context` is the string whose address encode_png passes along.
void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

std::string encode_png(const RgbImage& image) {
    std::string png;
    // The buffer must match exactly: 2x2 pixels need 12 bytes. The side limit of 65536 also keeps
    // the stride, at most 196608, within an int.
    if (image.width == 0 || image.height == 0 || image.width > 1u << 16 || image.height > 1u << 16 ||
        image.pixels.size() != size_t{image.width} * image.height * 3)
        return png;
    const int stride = static_cast<int>(image.width * 3);
    // Zero means failure; clearing leaves the empty string as the one sign of it.
    if (stbi_write_png_to_func(append, &png, static_cast<int>(image.width), static_cast<int>(image.height), 3,
                               image.pixels.data(), stride) == 0)
        png.clear();
    return png;
}

}  // namespace converter::cli
