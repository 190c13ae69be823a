#include "ops/quality.h"

#include "ops/fast_walks.h"
#include "ops/walk.h"
#include "rows/rows.h"
#include "texture/format.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace converter {
namespace {

// Pixels are compared in windows of this many columns (a multiple of 4), so that every buffer fits on the stack.
constexpr uint64_t window = 256;

// Columns [x, x + count) of rows [y, y + rows) of a surface as 8-bit RGBA, `window` pixels a row (4 bytes each),
// into `out`. Block-compressed: one row of blocks (x and y multiples of 4, rows at most 4); otherwise row by row
// through Float4 (whole-byte pixels only).
bool read_window(const Surface& s, uint64_t x, uint64_t count, uint64_t y, uint64_t rows, uint8_t* out,
                 Float4* scratch) {
    constexpr uint64_t row_bytes = window * 4;
    if (is_compressed(s.format)) {
        const BlockCodec codec = block_codec(s.format);
        if (codec.decode == nullptr) return false;
        // The window's blocks as one small surface of their own, for the vector decoders where they apply.
        const Surface blocks{count, rows, s.format, ((count + 3) / 4) * codec.block_bytes,
                             ((count + 3) / 4) * codec.block_bytes,
                             s.pixels + (y / 4) * s.row_pitch + (x / 4) * codec.block_bytes};
        const Surface decoded{count, rows, DXGI_FORMAT_R8G8B8A8_UNORM, row_bytes, 4 * row_bytes, out};
        if (decompress_fast_applies(blocks, decoded)) return decompress_rows_fast(blocks, decoded, 0, 1) == S_OK;
        const uint8_t* block_row = s.pixels + (y / 4) * s.row_pitch + (x / 4) * codec.block_bytes;
        const PixelFormat typed = typed_block_format(s.format);
        alignas(16) Float4 block[16];
        for (uint64_t c = 0, offset = 0; c < count; c += 4, offset += codec.block_bytes) {
            codec.decode(block, block_row + offset);
            // As decompression stores it: BC4 grey, signed values remapped, sRGB linearised.
            convert_row(block, DXGI_FORMAT_R8G8B8A8_UNORM, typed);
            const uint64_t cols = std::min<uint64_t>(4, count - c);
            for (uint64_t r = 0; r < rows; ++r)
                if (!pack_row(out + r * row_bytes + c * 4, cols * 4, DXGI_FORMAT_R8G8B8A8_UNORM, block + r * 4, cols))
                    return false;
        }
        return true;
    }
    const uint64_t skip = x * (bits_per_pixel(s.format) / 8);
    if (skip > s.row_pitch) return false;
    // The two 32-bit layouts of 8-bit channels unpack and pack to their own bytes: copied (R and B swapped for
    // BGRA), when the rows hold the whole window.
    const bool rgba = s.format == DXGI_FORMAT_R8G8B8A8_UNORM;
    const bool bgra = s.format == DXGI_FORMAT_B8G8R8A8_UNORM;
    if ((rgba || bgra) && s.row_pitch - skip >= count * 4) {
        for (uint64_t r = 0; r < rows; ++r) {
            const uint8_t* from = s.pixels + (y + r) * s.row_pitch + skip;
            uint8_t* to = out + r * row_bytes;
            if (rgba) {
                std::memcpy(to, from, count * 4);
                continue;
            }
            for (uint64_t i = 0; i < count; ++i) {
                to[4 * i] = from[4 * i + 2];
                to[4 * i + 1] = from[4 * i + 1];
                to[4 * i + 2] = from[4 * i];
                to[4 * i + 3] = from[4 * i + 3];
            }
        }
        return true;
    }
    for (uint64_t r = 0; r < rows; ++r) {
        if (!unpack_source_row(scratch, count, s.pixels + (y + r) * s.row_pitch + skip, s.row_pitch - skip, s.format) ||
            !pack_row(out + r * row_bytes, count * 4, DXGI_FORMAT_R8G8B8A8_UNORM, scratch, count))
            return false;
    }
    return true;
}

bool comparable(const Surface& a, const Surface& b) {
    const auto readable = [](const Surface& s) { return is_compressed(s.format) || bits_per_pixel(s.format) % 8 == 0; };
    return a.pixels != nullptr && b.pixels != nullptr && a.width == b.width && a.height == b.height && a.width != 0 &&
           a.height != 0 && a.width <= (uint64_t{1} << 24) && readable(a) && readable(b);
}

// The squared RGB error of pixel rows [first, end) (first a multiple of 4); false when the rows cannot be read.
bool rows_squared_error(const Surface& a, const Surface& b, uint64_t first, uint64_t end, uint64_t& squared_error) {
    // Four rows of a window of each image at a time, and a window of Float4 for the row unpacker.
    uint8_t rows_a[4 * window * 4];
    uint8_t rows_b[4 * window * 4];
    alignas(16) Float4 scratch[window];
    uint64_t sum = 0;
    squared_error = 0;
    for (uint64_t y = first; y < a.height && y < end; y += 4) {
        const uint64_t rows = std::min<uint64_t>(4, a.height - y);
        for (uint64_t x = 0; x < a.width; x += window) {
            const uint64_t count = std::min(window, a.width - x);
            if (!read_window(a, x, count, y, rows, rows_a, scratch) || !read_window(b, x, count, y, rows, rows_b, scratch))
                return false;
            for (uint64_t r = 0; r < rows; ++r)
                for (uint64_t i = r * window; i < r * window + count; ++i)
                    for (int c = 0; c < 3; ++c) {
                        const int64_t d = int64_t(rows_a[i * 4 + c]) - int64_t(rows_b[i * 4 + c]);
                        sum += static_cast<uint64_t>(d * d);
                    }
        }
    }
    squared_error = sum;
    return true;
}

struct ErrorSplit {
    const Surface* a;
    const Surface* b;
    std::atomic<uint64_t> squared_error{0};  // integers: the sum is the same in any order
};

bool error_split_rows(void* context, uint64_t, uint64_t first, uint64_t end) {
    auto& split = *static_cast<ErrorSplit*>(context);
    uint64_t error = 0;
    if (!rows_squared_error(*split.a, *split.b, 4 * first, 4 * end, error)) return false;
    split.squared_error.fetch_add(error, std::memory_order_relaxed);
    return true;
}

}  // namespace

bool rgb_squared_error(const Surface& a, const Surface& b, uint64_t& squared_error, uint64_t& samples,
                       WalkThreads threads) {
    squared_error = samples = 0;
    if (!comparable(a, b)) return false;
    // Shared by block rows; should any of them fail, the one-thread walk gives the answer.
    ErrorSplit split{&a, &b};
    bool ok = threads.count > 1 &&
              split_block_rows(&a, 1, error_chunk_blocks, threads, error_split_rows, &split) == SplitWalk::done;
    if (ok)
        squared_error = split.squared_error.load(std::memory_order_relaxed);
    else
        ok = rows_squared_error(a, b, 0, a.height, squared_error);
    samples = ok ? a.width * a.height * 3 : 0;
    return ok;
}

double psnr_db(uint64_t squared_error, uint64_t samples) {
    if (squared_error == 0 || samples == 0) return std::numeric_limits<double>::infinity();
    const double mse = static_cast<double>(squared_error) / static_cast<double>(samples);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace converter
