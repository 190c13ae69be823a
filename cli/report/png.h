// PNG images for the HTML report, written with stb_image_write.
#pragma once

#include <cstdint>
#include <string>

namespace converter::cli {

// An 8-bit RGB image, rows top to bottom, `width * 3` bytes each.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string pixels;
};

// The PNG file of `image`; empty when the image is empty or could not be encoded.
std::string encode_png(const RgbImage& image);

}  // namespace converter::cli
