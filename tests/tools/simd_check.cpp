// simd_check FILE.dds...: runs every block of each file through every vector kernel this processor has (both BC1
// encoders among them), and the texture operations through their fast walks, and compares each result with the
// plain scalar path byte for byte.
// Prints one line per file; exits 1 at the first difference, saying where it is.
#include "bc/bc1_encoder.h"
#include "bc/bc1_hq_encoder.h"
#include "bc/simd.h"
#include "dds/dds.h"
#include "ops/fast_walks.h"
#include "ops/ops.h"
#include "tests/support/reference_walks.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace converter;

namespace {

// Reads as SSE2 for every level other than avx2, which is enough here because check_file gathers
// kernels for just those two levels.
const char* level_name(SimdLevel level) { return level == SimdLevel::avx2 ? "AVX2" : "SSE2"; }

// Always returns false, so check_file can report a difference and give up in a single return
// statement.
bool fail(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
    return false;
}

// The 16 pixels of every block of `rgba` (tightly packed), padded as compression pads edge blocks.
std::vector<uint8_t> padded_blocks(const std::vector<uint8_t>& rgba, uint64_t width, uint64_t height) {
    // Maps a column or row past the edge back to one inside the same block: 1 and 2 go to 0, and 3
    // goes to 1. The loops below repeat the lookup until the position is inside the surface. At
    // width 5, x = 7 in the second block goes to 5, still outside, and then to 4. They end because
    // a block's first column and row are inside.
    constexpr uint32_t edge[4] = {0, 0, 0, 1};
    const uint64_t across = (width + 3) / 4, down = (height + 3) / 4;
    // Each block takes 64 bytes, four rows of 16, and blocks follow one another in row order. A 10
    // x 6 surface has 3 x 2 blocks, so 384 bytes.
    std::vector<uint8_t> blocks(across * down * 64);
    for (uint64_t by = 0; by < down; ++by)
        for (uint64_t bx = 0; bx < across; ++bx)
            for (uint32_t r = 0; r < 4; ++r)
                for (uint32_t c = 0; c < 4; ++c) {
                    uint64_t x = 4 * bx + c, y = 4 * by + r;
                    while (x >= width) x = 4 * bx + edge[x - 4 * bx];
                    while (y >= height) y = 4 * by + edge[y - 4 * by];
                    std::memcpy(&blocks[(by * across + bx) * 64 + 16 * r + 4 * c], &rgba[(y * width + x) * 4], 4);
                }
    return blocks;
}

// Runs the library's whole-texture operations first, then compares them surface by surface with
// the scalar reference, and last feeds the same data to each kernel directly. A failure therefore
// names the outermost path that differs. blocks_checked grows across calls and is a total over all
// files.
bool check_file(const std::string& file, uint64_t& blocks_checked) {
    // Widens each byte to one UTF-16 unit without decoding UTF-8, so file names are expected to be
    // ASCII.
    const std::u16string path(file.begin(), file.end());
    SurfaceSet set;
    if (load_dds_file(path.c_str(), set) != S_OK || set.surfaces == nullptr) return fail(file, "cannot be loaded");
    const PixelFormat typed = typed_block_format(set.info.format);
    if (!is_compressed(typed)) return fail(file, "is not block-compressed");

    // Levels for which block_kernels gives null are left out. With none left, the kernel loop
    // below does nothing and only the library's own paths are compared.
    std::vector<const BlockKernels*> kernels;
    for (SimdLevel level : {SimdLevel::sse2, SimdLevel::avx2})
        if (const BlockKernels* k = block_kernels(level)) kernels.push_back(k);

    // Opaque test, decompression and the fused walk through the library's fast paths.
    bool opaque = true;
    // A format without alpha skips this loop, and the comparison after it is skipped by the same
    // test.
    for (uint64_t i = 0; i < set.surface_count && has_alpha(typed); ++i)
        opaque = opaque && test::reference_block_surface_opaque(set.surfaces[i]);
    if (has_alpha(typed) && is_alpha_all_opaque(set) != opaque) return fail(file, "opaque test differs");

    SurfaceSet rgba_set;
    if (decompress_texture(set.surfaces, set.surface_count, set.info, rgba_set) != S_OK)
        return fail(file, "decompression failed");
    SurfaceSet fused;
    bool in_compression = false;
    // When this is false, fused stays empty, so every later read of it is guarded by the same
    // flag.
    const bool fused_applies = reencode_applies(set);
    if (fused_applies && reencode_texture_bc1(set, fused, in_compression) != S_OK)
        return fail(file, "fused re-encoding failed");
    SurfaceSet bc1_set;
    if (compress_texture(rgba_set.surfaces, rgba_set.surface_count, rgba_set.info, bc1_set) != S_OK)
        return fail(file, "compression failed");

    // Index i names the same surface in the source, decompressed, compressed and fused sets.
    for (uint64_t i = 0; i < set.surface_count; ++i) {
        const Surface& s = set.surfaces[i];
        const std::string level = " in surface " + std::to_string(i);
        const std::vector<uint8_t> rgba = test::reference_decompress(s);
        const Surface& d = rgba_set.surfaces[i];
        // Compared row by row because the library's row pitch need not equal the tightly packed
        // width * 4 of the reference.
        for (uint64_t y = 0; y < s.height; ++y)
            if (std::memcmp(d.pixels + y * d.row_pitch, &rgba[y * s.width * 4], s.width * 4) != 0)
                return fail(file, "decompressed row " + std::to_string(y) + " differs" + level);
        // Compresses the reference pixels, which the rows above have just shown equal to the
        // library's, so a mismatch here comes from compression and not from decoding.
        const std::vector<uint8_t> bc1 = test::reference_compress(rgba.data(), s.width, s.height);
        if (std::memcmp(bc1_set.surfaces[i].pixels, bc1.data(), bc1.size()) != 0)
            return fail(file, "compressed blocks differ" + level);
        if (fused_applies && std::memcmp(fused.surfaces[i].pixels, bc1.data(), bc1.size()) != 0)
            return fail(file, "fused re-encoding differs" + level);

        // Every block through every kernel: the encoders on the padded blocks as Float4 and as RGBA runs, and
        // the run decoders on whole block rows (all sixteen pixels of each block).
        const std::vector<uint8_t> blocks = padded_blocks(rgba, s.width, s.height);
        const size_t count = blocks.size() / 64;
        std::vector<Float4> pixels(16 * count);
        // Treats each padded block as a single row of 16 pixels, which gives the encoders their
        // Float4 input in block order.
        for (size_t b = 0; b < count; ++b)
            unpack_row(&pixels[16 * b], 16, &blocks[64 * b], 64, DXGI_FORMAT_R8G8B8A8_UNORM);
        std::vector<uint8_t> expected(8 * count), actual(8 * count);
        // The scalar results are computed once per surface and serve as the yardstick for every
        // kernel.
        for (size_t b = 0; b < count; ++b) encode_bc1_block(&expected[8 * b], &pixels[16 * b]);
        std::vector<uint8_t> expected_hq(8 * count);
        for (size_t b = 0; b < count; ++b) encode_bc1_hq_block(&expected_hq[8 * b], &pixels[16 * b]);
        std::vector<uint8_t> expected_four(8 * count);
        for (size_t b = 0; b < count; ++b) encode_bc1_hq_four_color_block(&expected_four[8 * b], &pixels[16 * b]);
        const BlockCodec codec = test::reference_codec(typed);
        const uint64_t across = (s.width + 3) / 4, down = (s.height + 3) / 4;
        for (const BlockKernels* k : kernels) {
            const std::string where = std::string(" by ") + level_name(k->level) + level;
            k->encode_bc1_blocks(actual.data(), pixels.data(), count);
            if (actual != expected) return fail(file, "Float4 block encoding differs" + where);
            // The padded blocks lie one after another rather than side by side, so each call takes
            // one block, with 16 bytes from one pixel row to the next.
            for (size_t b = 0; b < count; ++b)
                k->encode_bc1_run(&actual[8 * b], &blocks[64 * b], 16, 1);
            if (actual != expected) return fail(file, "RGBA block encoding differs" + where);
            k->encode_bc1_hq_blocks(actual.data(), pixels.data(), count);
            if (actual != expected_hq) return fail(file, "high-quality Float4 block encoding differs" + where);
            for (size_t b = 0; b < count; ++b) k->encode_bc1_hq_run(&actual[8 * b], &blocks[64 * b], 16, 1);
            if (actual != expected_hq) return fail(file, "high-quality RGBA block encoding differs" + where);
            k->encode_bc1_hq_four_color_blocks(actual.data(), pixels.data(), count);
            if (actual != expected_four) return fail(file, "four-colour Float4 block encoding differs" + where);
            for (size_t b = 0; b < count; ++b) k->encode_bc1_hq_four_color_run(&actual[8 * b], &blocks[64 * b], 16, 1);
            if (actual != expected_four) return fail(file, "four-colour RGBA block encoding differs" + where);

            // Other compressed formats have no run decoder to test here. They leave the loop body
            // at the null check, after their encoder comparisons are done.
            void (*run)(uint8_t*, size_t, const uint8_t*, size_t) =
                typed == DXGI_FORMAT_BC1_UNORM   ? k->decode_bc1_run
                : typed == DXGI_FORMAT_BC2_UNORM ? k->decode_bc2_run
                : typed == DXGI_FORMAT_BC3_UNORM ? k->decode_bc3_run
                                                 : nullptr;
            if (run == nullptr) continue;
            // Inner blocks re-encoded straight from their colour blocks.
            const size_t color_offset = typed == DXGI_FORMAT_BC1_UNORM ? 0 : 8;
            // Only whole blocks are re-encoded, since a partial edge block needs padding first. A
            // 10-pixel-wide surface has three blocks across, of which two are taken.
            std::vector<uint8_t> reencoded(8 * (s.width / 4));
            for (uint64_t by = 0; by < s.height / 4; ++by) {
                k->reencode_color_run(reencoded.data(), s.pixels + by * s.row_pitch, codec.block_bytes, color_offset,
                                      typed == DXGI_FORMAT_BC1_UNORM, s.width / 4);
                // Rows in bc1 include the partial edge block, so they advance by across and not by
                // width / 4. At width 10, row 1 starts at byte 24 and 16 bytes are compared.
                if (std::memcmp(reencoded.data(), &bc1[by * across * 8], reencoded.size()) != 0)
                    return fail(file, "re-encoded block row " + std::to_string(by) + " differs" + where);
            }
            // Holds one block row as four pixel rows of across * 16 bytes, including the pixels
            // beyond the surface edge.
            std::vector<uint8_t> fast(across * 64), slow(across * 64);
            for (uint64_t by = 0; by < down; ++by) {
                const uint8_t* row = s.pixels + by * s.row_pitch;
                run(fast.data(), across * 16, row, across);
                for (uint64_t bx = 0; bx < across; ++bx) {
                    alignas(16) Float4 px[16];
                    codec.decode(px, row + bx * codec.block_bytes);
                    // Places the block's four rows where the run decoder puts them, interleaved
                    // with its neighbours. With three blocks across, row 2 of block 1 starts at 2
                    // * 48 + 16 = 112.
                    for (int r = 0; r < 4; ++r)
                        pack_row(&slow[r * across * 16 + bx * 16], 16, DXGI_FORMAT_R8G8B8A8_UNORM, px + 4 * r, 4);
                }
                if (fast != slow) return fail(file, "decoded block row " + std::to_string(by) + " differs" + where);
            }
        }
        // Counts each block once, however many kernels and encoders it went through.
        blocks_checked += count;
    }
    std::printf("%s: %llu surfaces identical (%s)\n", file.c_str(), static_cast<unsigned long long>(set.surface_count),
                fused_applies ? "fused walk included" : "no vector kernels in this build");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: simd_check FILE.dds...\n");
        return 2;
    }
    uint64_t blocks = 0;
    // Stops at the first file that fails, so the total below is printed only when every file
    // passed.
    for (int i = 1; i < argc; ++i)
        if (!check_file(argv[i], blocks)) return 1;
    std::printf("%llu blocks identical on every path\n", static_cast<unsigned long long>(blocks));
    return 0;
}
