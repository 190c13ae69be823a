#include "ops/quality.h"

#include "ops/walk.h"
#include "rows/rows.h"
#include "texture/format.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>

namespace converter {
namespace {

// Rows [y, y + rows) of a surface as 8-bit RGBA, `width` pixels a row (4 bytes each), into `out`. Block-compressed:
// one row of blocks (y a multiple of 4, rows at most 4); otherwise row by row through Float4.
bool read_rows(const Surface& s, uint64_t y, uint64_t rows, uint8_t* out, Float4* scratch) {
    const uint64_t row_bytes = s.width * 4;
    if (is_compressed(s.format)) {
        const BlockCodec codec = block_codec(s.format);
        if (codec.decode == nullptr) return false;
        const uint8_t* block_row = s.pixels + (y / 4) * s.row_pitch;
        alignas(16) Float4 block[16];
        for (uint64_t x = 0, offset = 0; x < s.width; x += 4, offset += codec.block_bytes) {
            codec.decode(block, block_row + offset);
            const uint64_t cols = std::min<uint64_t>(4, s.width - x);
            for (uint64_t r = 0; r < rows; ++r)
                if (!pack_row(out + r * row_bytes + x * 4, cols * 4, DXGI_FORMAT_R8G8B8A8_UNORM, block + r * 4, cols))
                    return false;
        }
        return true;
    }
    for (uint64_t r = 0; r < rows; ++r) {
        if (!unpack_row(scratch, s.width, s.pixels + (y + r) * s.row_pitch, s.row_pitch, s.format) ||
            !pack_row(out + r * row_bytes, row_bytes, DXGI_FORMAT_R8G8B8A8_UNORM, scratch, s.width))
            return false;
    }
    return true;
}

}  // namespace

namespace {

bool comparable(const Surface& a, const Surface& b) {
    return a.pixels != nullptr && b.pixels != nullptr && a.width == b.width && a.height == b.height && a.width != 0 &&
           a.height != 0 && a.width <= (uint64_t{1} << 24);
}

// The squared RGB error of pixel rows [first, end) (first a multiple of 4), with buffers of its own; false when the
// rows cannot be read or the buffers cannot be had.
bool rows_squared_error(const Surface& a, const Surface& b, uint64_t first, uint64_t end, uint64_t& squared_error) {
    const uint64_t width = a.width;
    // Four rows of each image at a time, and one row of Float4 for the row unpacker.
    uint8_t* rows_a = new (std::nothrow) uint8_t[width * 16];
    uint8_t* rows_b = new (std::nothrow) uint8_t[width * 16];
    Float4* scratch = static_cast<Float4*>(aligned_allocate(width * sizeof(Float4)));
    bool ok = rows_a != nullptr && rows_b != nullptr && scratch != nullptr;
    uint64_t sum = 0;
    for (uint64_t y = first; ok && y < a.height && y < end; y += 4) {
        const uint64_t rows = std::min<uint64_t>(4, a.height - y);
        ok = read_rows(a, y, rows, rows_a, scratch) && read_rows(b, y, rows, rows_b, scratch);
        for (uint64_t i = 0; ok && i < rows * width; ++i)
            for (int c = 0; c < 3; ++c) {
                const int64_t d = int64_t(rows_a[i * 4 + c]) - int64_t(rows_b[i * 4 + c]);
                sum += static_cast<uint64_t>(d * d);
            }
    }
    delete[] rows_a;
    delete[] rows_b;
    aligned_free(scratch);
    squared_error = ok ? sum : 0;
    return ok;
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
    bool ok = false;
    if (threads.count > 1) {
        // Shared by block rows; should any of them fail, the one-thread walk gives the answer.
        ErrorSplit split{&a, &b};
        if (split_block_rows(&a, 1, error_chunk_blocks, threads, error_split_rows, &split) == SplitWalk::done) {
            squared_error = split.squared_error.load(std::memory_order_relaxed);
            ok = true;
        }
    }
    if (!ok) ok = rows_squared_error(a, b, 0, a.height, squared_error);
    samples = ok ? a.width * a.height * 3 : 0;
    return ok;
}

double psnr_db(uint64_t squared_error, uint64_t samples) {
    if (squared_error == 0 || samples == 0) return std::numeric_limits<double>::infinity();
    const double mse = static_cast<double>(squared_error) / static_cast<double>(samples);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace converter
