// BC4 (one channel) and BC5 (two channels) decoding, unsigned and signed.
//
// A channel block is 8 bytes: endpoints e0 and e1, then sixteen 3-bit codes, pixel i at bits 16 + 3i of the block
// read as one little-endian 64-bit number. e0 > e1 selects the eight-value ramp, otherwise the six-value ramp with
// the two extremes as codes 6 and 7.
#include "bc/decoders.h"
#include "texture/bytes.h"

#include <cstring>

namespace converter {

namespace {


unsigned code_of(uint64_t channel_bits, unsigned pixel) {
    return static_cast<unsigned>(channel_bits >> (16 + 3 * pixel)) & 7u;
}

// The ramp between two endpoint values; the weights are exact small integers, each product and the sum rounded
// once in single precision, then one division.
float ramp_value(float e0, float e1, unsigned code, bool eight_values, float low) {
    if (code == 0) return e0;
    if (code == 1) return e1;
    const float k = static_cast<float>(code);
    if (eight_values) return ((8.0f - k) * e0 + (k - 1.0f) * e1) / 7.0f;
    if (code == 6) return low;
    if (code == 7) return 1.0f;
    return ((6.0f - k) * e0 + (k - 1.0f) * e1) / 5.0f;
}

int8_t as_signed(uint8_t b) {
    int8_t s;
    std::memcpy(&s, &b, 1);
    return s;
}

}  // namespace

float decode_unorm_channel(const uint8_t* channel_block, unsigned code) {
    const uint8_t e0 = channel_block[0];
    const uint8_t e1 = channel_block[1];
    return ramp_value(static_cast<float>(e0) / 255.0f, static_cast<float>(e1) / 255.0f, code & 7u, e0 > e1, 0.0f);
}

float decode_snorm_channel(const uint8_t* channel_block, unsigned code) {
    const int8_t raw0 = as_signed(channel_block[0]);
    const int8_t raw1 = as_signed(channel_block[1]);
    // -128 and -127 both mean -1; the ramp choice still compares the raw bytes.
    const int e0 = raw0 == -128 ? -127 : raw0;
    const int e1 = raw1 == -128 ? -127 : raw1;
    return ramp_value(static_cast<float>(e0) / 127.0f, static_cast<float>(e1) / 127.0f, code & 7u, raw0 > raw1,
                      -1.0f);
}

namespace {

// The eight values of a channel block, evaluated once per block rather than once per pixel.
using ChannelDecoder = float (*)(const uint8_t*, unsigned);

void channel_palette(float* palette, const uint8_t* channel_block, ChannelDecoder decode) {
    for (unsigned k = 0; k < 8; ++k) palette[k] = decode(channel_block, k);
}

void decode_one_channel(Float4* out, const uint8_t* block, ChannelDecoder decode) {
    float red[8];
    channel_palette(red, block, decode);
    const uint64_t codes = load_u64(block);
    for (unsigned i = 0; i < 16; ++i) out[i] = {red[code_of(codes, i)], 0.0f, 0.0f, 1.0f};
}

void decode_two_channels(Float4* out, const uint8_t* block, ChannelDecoder decode) {
    float red[8];
    float green[8];
    channel_palette(red, block, decode);
    channel_palette(green, block + 8, decode);
    const uint64_t red_codes = load_u64(block);
    const uint64_t green_codes = load_u64(block + 8);
    for (unsigned i = 0; i < 16; ++i) {
        out[i] = {red[code_of(red_codes, i)], green[code_of(green_codes, i)], 0.0f, 1.0f};
    }
}

}  // namespace

void decode_bc4u_block(Float4* out, const uint8_t* block) { decode_one_channel(out, block, decode_unorm_channel); }

void decode_bc4s_block(Float4* out, const uint8_t* block) { decode_one_channel(out, block, decode_snorm_channel); }

void decode_bc5u_block(Float4* out, const uint8_t* block) { decode_two_channels(out, block, decode_unorm_channel); }

void decode_bc5s_block(Float4* out, const uint8_t* block) { decode_two_channels(out, block, decode_snorm_channel); }

}  // namespace converter
