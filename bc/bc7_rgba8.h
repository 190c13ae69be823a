// BC7 blocks decoded straight to 8-bit RGBA (DXGI_FORMAT_R8G8B8A8_UNORM): the bytes of decode_bc7_block followed
// by pack_row, without the floats in between.
#pragma once

#include <cstddef>
#include <cstdint>

namespace converter {

// One 16-byte block into 4 rows of 16 bytes, row r at out + r * pitch.
void decode_bc7_rgba8(uint8_t* out, size_t pitch, const uint8_t* block);

// `count` consecutive blocks stored side by side: block b's row r at base + r * row_pitch + 16 b.
void decode_bc7_rgba8_run(uint8_t* base, size_t row_pitch, const uint8_t* blocks, size_t count);

}  // namespace converter
