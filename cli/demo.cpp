/*
 * Builds a complete DDS file in memory and writes it out in one go: a 128-byte header, then the
 * mip levels from largest to smallest, each a run of 16-byte blocks. Every block samples the
 * generated pattern at its 16 pixels, packs four-bit alpha into its first half and has the colour
 * encoder fill the second half. Nothing is kept between calls, so the same arguments give the same
 * pixels.
 */
#include "cli/demo.h"

#include "cli/files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

namespace converter::cli {
namespace {

// Little-endian whatever the host's byte order. The vector must already hold at + 4 bytes, since
// the index is not checked.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

struct Rgb {
    float r, g, b;
};

// A plasma of three sine waves over the unit square, the same at every mip level.
Rgb pattern(float u, float v) {
    return {0.5f + 0.5f * std::sin(12.0f * u + 3.0f * std::sin(5.0f * v)),
            0.5f + 0.5f * std::sin(10.0f * v + 2.0f * std::cos(7.0f * u)),
            0.5f + 0.5f * std::sin(8.0f * (u + v))};
}

// Red takes the top five bits, green the middle six, blue the low five. For (1, 0.5, 0) the parts
// are 31, 32 and 0, which gives 0xFC00.
uint16_t to_565(const Rgb& c) {
    const auto q = [](float x, int levels) { return static_cast<uint16_t>(std::lround(std::fmin(std::fmax(x, 0.0f), 1.0f) * levels)); };
    return static_cast<uint16_t>(q(c.r, 31) << 11 | q(c.g, 63) << 5 | q(c.b, 31));
}

// A plain range fit, good enough for a sample: the darkest and brightest pixels are the endpoints and every pixel
// takes the nearest of the four palette positions along the line between them.
void encode_color_block(const Rgb (&pixels)[16], uint8_t* out) {
    // Used only to rank the pixels; a tie keeps the lower index.
    const auto luma = [](const Rgb& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; };
    int bright = 0;
    int dark = 0;
    for (int i = 1; i < 16; ++i) {
        if (luma(pixels[i]) > luma(pixels[bright])) bright = i;
        if (luma(pixels[i]) < luma(pixels[dark])) dark = i;
    }
    const Rgb a = pixels[bright];
    const Rgb b = pixels[dark];
    const float dr = b.r - a.r, dg = b.g - a.g, db = b.b - a.b;
    // Squared length of the line between the endpoints. It is 0 when they are the same colour; the
    // division is then skipped and every index stays 0.
    const float length = dr * dr + dg * dg + db * db;
    uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        // Position along the line, 0 at the bright end and 1 at the dark one. The cuts lie midway
        // between the palette positions: t = 0.4 falls between 1/6 and 1/2 and takes index 2, the
        // colour at 1/3.
        float t = 0;
        if (length > 0)
            t = ((pixels[i].r - a.r) * dr + (pixels[i].g - a.g) * dg + (pixels[i].b - a.b) * db) / length;
        // Palette order: c0, c1, 2/3 c0 + 1/3 c1, 1/3 c0 + 2/3 c1.
        const uint32_t index = t < 1.0f / 6 ? 0 : t < 0.5f ? 2 : t < 5.0f / 6 ? 3 : 1;
        indices |= index << (2 * i);
    }
    // BC2 colour blocks decode with four colours whichever endpoint is larger, so the pair needs
    // no reordering after rounding.
    const uint16_t c0 = to_565(a);
    const uint16_t c1 = to_565(b);
    out[0] = static_cast<uint8_t>(c0);
    out[1] = static_cast<uint8_t>(c0 >> 8);
    out[2] = static_cast<uint8_t>(c1);
    out[3] = static_cast<uint8_t>(c1 >> 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(indices >> (8 * i));
}

}  // namespace

bool write_sample_dxt3(const std::filesystem::path& path, unsigned width, unsigned height, bool alpha_gradient,
                       std::string& error) {
    // Counts until both sides have shrunk to 1: 16 x 4 goes 16, 8, 4, 2, 1 on its longer side, so
    // 5 levels.
    unsigned levels = 1;
    while ((width >> (levels - 1)) > 1 || (height >> (levels - 1)) > 1) ++levels;

    std::vector<uint8_t> file(128, 0);
    put32(file, 0, 0x20534444u);  // "DDS "
    put32(file, 4, 124);
    put32(file, 8, 0x1007 | 0x20000 | 0x80000);  // caps, height, width, pixel format, mip count, linear size
    put32(file, 12, height);
    put32(file, 16, width);
    // The top level alone, at 16 bytes a block: 64 x 64 gives 16 * 16 * 16 = 4096.
    put32(file, 20, ((width + 3) / 4) * ((height + 3) / 4) * 16);
    put32(file, 28, levels);
    put32(file, 76, 32);
    put32(file, 80, 0x4);  // DDPF_FOURCC
    put32(file, 84, 0x33545844u);  // "DXT3"
    put32(file, 108, 0x401008);  // complex, mipmap, texture

    for (unsigned level = 0; level < levels; ++level) {
        const unsigned w = std::max(1u, width >> level);
        const unsigned h = std::max(1u, height >> level);
        for (unsigned by = 0; by < (h + 3) / 4; ++by)
            for (unsigned bx = 0; bx < (w + 3) / 4; ++bx) {
                uint8_t block[16];
                Rgb pixels[16];
                for (unsigned i = 0; i < 16; ++i) {
                    // In levels smaller than a block, the pixels past the edge repeat the last
                    // column or row: with w = 2, x runs 0, 1, 1, 1.
                    const unsigned x = std::min(bx * 4 + i % 4, w - 1);
                    const unsigned y = std::min(by * 4 + i / 4, h - 1);
                    pixels[i] = pattern((static_cast<float>(x) + 0.5f) / static_cast<float>(w),
                                        (static_cast<float>(y) + 0.5f) / static_cast<float>(h));
                    // With w = 64, x = 0 gives 15, x = 32 gives 8 and x = 63 gives 0. The max
                    // avoids dividing by zero in a level one pixel wide.
                    const unsigned alpha = alpha_gradient ? 15 - x * 15 / std::max(1u, w - 1) : 15;
                    // The even pixel must come first: it sets the whole byte, which is
                    // uninitialised until then, and the odd one adds the high half.
                    if (i % 2 == 0)
                        block[i / 2] = static_cast<uint8_t>(alpha);
                    else
                        block[i / 2] = static_cast<uint8_t>(block[i / 2] | alpha << 4);
                }
                encode_color_block(pixels, block + 8);
                file.insert(file.end(), block, block + 16);
            }
    }

    std::ofstream out(open_path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Closing flushes what is still buffered, so the test below covers opening, writing and the
    // final flush together.
    out.close();
    if (!out) {
        error = "could not write the sample file";
        return false;
    }
    return true;
}

}  // namespace converter::cli
