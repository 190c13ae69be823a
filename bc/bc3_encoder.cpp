// The BC3 block encoder: the exact alpha block, then the high-quality colour block in four-colour mode.
#include "bc/bc3_encoder.h"

#include "bc/bc1_hq_encoder.h"

namespace converter {

void encode_bc3_hq_rgba(uint8_t* out, const uint8_t* rgba, size_t pitch) {
    uint8_t alpha[16];
    for (int i = 0; i < 16; ++i) alpha[i] = rgba[(i / 4) * pitch + (i % 4) * 4 + 3];
    encode_bc3_alpha_block(out, alpha);
    encode_bc1_hq_four_color_rgba(out + 8, rgba, pitch);
}

void encode_bc3_hq_run(uint8_t* out, const uint8_t* rgba, size_t pitch, size_t count) {
    for (size_t b = 0; b < count; ++b) {
        const uint8_t* block = rgba + 16 * b;
        uint8_t alpha[16];
        for (int i = 0; i < 16; ++i) alpha[i] = block[(i / 4) * pitch + (i % 4) * 4 + 3];
        encode_bc3_alpha_block(out + 16 * b, alpha);
    }
    encode_bc3_color_run(out, rgba, pitch, count);
}

void encode_bc3_color_run(uint8_t* out, const uint8_t* rgba, size_t pitch, size_t count) {
    for (size_t b = 0; b < count; ++b) encode_bc1_hq_four_color_rgba(out + 16 * b + 8, rgba + 16 * b, pitch);
}

void encode_bc3_hq_block(uint8_t* out, const Float4* pixels) {
    uint8_t alpha[16];
    for (int i = 0; i < 16; ++i) {
        // The colour encoder's rounding: clamp (not-a-number fails both tests and becomes 0), scale, half up.
        float a = pixels[i].a;
        a = a > 0.0f ? a : 0.0f;
        a = a < 1.0f ? a : 1.0f;
        alpha[i] = static_cast<uint8_t>(static_cast<int32_t>(a * 255.0f + 0.5f));
    }
    encode_bc3_alpha_block(out, alpha);
    encode_bc1_hq_four_color_block(out + 8, pixels);
}

}  // namespace converter
