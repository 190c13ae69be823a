// Decodes a file of raw BC blocks with the library's block decoders and writes the pixels out, block after block,
// sixteen pixels a block in row-major order, for the interop tests that hold them against another decoder.
//
//   bc_decode_dump FORMAT rgba8|float BLOCKS OUT
//
// FORMAT is bc1, bc2, bc3, bc4u, bc4s, bc5u, bc5s, bc6hu, bc6hs or bc7. "rgba8" writes four bytes a pixel,
// quantised as the library's RGBA8 packing does (add 1/510, clamp to [0, 1], times 255, truncate); "float" writes
// the four single-precision channels little-endian.
#include "bc/decoders.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Named {
    const char* name;
    converter::BlockCodec codec;
};

const Named codecs[] = {
    {"bc1", {converter::decode_bc1_block, 8}},        {"bc2", {converter::decode_bc2_block, 16}},
    {"bc3", {converter::decode_bc3_block, 16}},       {"bc4u", {converter::decode_bc4u_block, 8}},
    {"bc4s", {converter::decode_bc4s_block, 8}},      {"bc5u", {converter::decode_bc5u_block, 16}},
    {"bc5s", {converter::decode_bc5s_block, 16}},     {"bc6hu", {converter::decode_bc6h_uf16_block, 16}},
    {"bc6hs", {converter::decode_bc6h_sf16_block, 16}}, {"bc7", {converter::decode_bc7_block, 16}},
};

uint8_t to_byte(float v) {
    float x = v + 1.0f / 510.0f;
    if (!(x >= 0.0f)) x = 0.0f;  // also NaN
    if (x > 1.0f) x = 1.0f;
    return static_cast<uint8_t>(static_cast<int>(x * 255.0f));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bc_decode_dump FORMAT rgba8|float BLOCKS OUT\n");
        return 2;
    }
    const converter::BlockCodec* codec = nullptr;
    for (const Named& n : codecs) {
        if (std::strcmp(n.name, argv[1]) == 0) codec = &n.codec;
    }
    const bool as_float = std::strcmp(argv[2], "float") == 0;
    if (codec == nullptr || (!as_float && std::strcmp(argv[2], "rgba8") != 0)) {
        std::fprintf(stderr, "bc_decode_dump: unknown format or output kind\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[3], "rb");
    std::FILE* out = std::fopen(argv[4], "wb");
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "bc_decode_dump: cannot open files\n");
        return 1;
    }
    std::vector<uint8_t> block(codec->block_bytes);
    size_t blocks = 0;
    while (std::fread(block.data(), 1, block.size(), in) == block.size()) {
        converter::Float4 pixels[16];
        codec->decode(pixels, block.data());
        for (const converter::Float4& p : pixels) {
            const float channels[4] = {p.r, p.g, p.b, p.a};
            if (as_float) {
                std::fwrite(channels, sizeof channels, 1, out);
            } else {
                const uint8_t bytes[4] = {to_byte(p.r), to_byte(p.g), to_byte(p.b), to_byte(p.a)};
                std::fwrite(bytes, sizeof bytes, 1, out);
            }
        }
        ++blocks;
    }
    std::fclose(in);
    if (std::fclose(out) != 0) return 1;
    std::printf("%zu blocks\n", blocks);
    return 0;
}
