// A texture's top-level image before and after its conversion, compared: the RGB PSNR for both reports, and for the
// HTML report small pictures of both and an enlarged crop of the region that changed most.
//
// Memory stays bounded: the original's top-level image is kept (block-compressed, or uncompressed as it loads) only
// while its own file is converted, both images are decoded a row of blocks at a time, and what a file keeps
// afterwards is its figures and, for the worst files only (PictureBudget), a few small PNG pictures.
#pragma once

#include "cli/report/png.h"
#include "texture/surface_set.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace converter::cli {

constexpr uint32_t thumbnail_side = 128;  // longest side of a thumbnail, in pixels (smaller textures: their size)
constexpr uint32_t crop_side = 32;        // side of the crop, in texture pixels (smaller textures: their size)
constexpr uint32_t crop_zoom = 4;         // the crop's pictures are enlarged this many times, pixel by pixel

// The top-level image of a texture as loaded, kept while the file is converted: block-compressed as stored, or
// uncompressed in the format it loads as (legacy layouts widened and fixed up as the loader does).
struct OriginalImage {
    Surface surface{};  // over `bytes`
    std::vector<uint8_t> bytes;
};

struct Pictures {
    std::string before, after;  // PNG thumbnails, both thumb_width x thumb_height
    uint32_t thumb_width = 0;
    uint32_t thumb_height = 0;
    std::string crop_before, crop_after;  // PNG, enlarged by crop_zoom; empty when nothing changed
    uint64_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;  // the crop's place, in top-level pixels
};

struct Comparison {
    bool measured = false;         // both top-level images were decoded, and they have one size
    uint64_t width = 0;            // of the top-level image
    uint64_t height = 0;
    uint64_t squared_error = 0;    // summed over R, G and B of every pixel, in 8-bit steps
    uint64_t samples = 0;          // pixels x 3
    double psnr_db = 0;            // 10 log10(255^2 / mean squared error), rounded to 0.001 dB; 0 when exact
    PixelFormat format_after = 0;  // of the file after the conversion; 0 when it could not be read
    bool has_pictures = false;
    std::shared_ptr<const Pictures> pictures;  // only while has_pictures: a record of every file stays small
};

// Measured, with no difference at all: the PSNR is infinite.
inline bool is_exact(const Comparison& c) { return c.measured && c.squared_error == 0; }

// What the run converts, as far as the header tells: the originals the report needs are only those of textures the
// job may convert.
struct CaptureRule {
    bool include_bc1 = false;  // BC1 textures are re-encoded (--include-bc1)
    bool include_bc4 = false;  // the format policy's formats are converted too (--include-bc4, ...)
    bool include_bc5 = false;
    bool include_bc6h = false;
    bool include_uncompressed = false;  // uncompressed textures are encoded as BC1 or BC3 (--include-uncompressed)
    bool keep_format = false;  // only the size limit applies (--keep-format)
    bool reencode = false;     // every texture is re-encoded from its pixels (--reencode): none is transcoded
    bool pixels_left = false;  // a texture that would be re-encoded from its pixels is left: --lossless, or a
                               // normal map by its name without --include-normal-maps
    uint32_t max_size = 0;     // the size limit of this file, 0 none
};

// Reads the file's top-level image (the largest mip of the first array item, cube face or volume slice) when it is
// block-compressed, or uncompressed in a format the job encodes with include_uncompressed (sides multiples of 4), and
// the job may convert it, and nothing else of it (and a legacy palette); false, keeping nothing, otherwise. What the
// header settles is decided on the header (BC1 unless included, the format policy, --keep-format); a texture with
// alpha is first looked at in its first block rows, as the job looks at them, and one with real alpha there is left
// after at most those reads. With a size limit that drops levels, the level that becomes the new top level instead,
// whatever the format (uncompressed ones still only when they are encoded).
bool capture_original(const std::filesystem::path& path, const CaptureRule& rule, OriginalImage& original);

// Compares two images of one size, decoded to 8-bit RGBA as the library's quality measure reads them: `after`
// block-compressed, `before` too or uncompressed in a format of whole-byte pixels that the library's row unpacker
// reads. Block-compressed originals: when both are sRGB, on their stored (sRGB-encoded) values, else each on its
// linear values; uncompressed ones always on their stored values, as the encoder and the library's measure read
// them. `pictures` asks for thumbnails and the crop of the crop_side square (on a grid of that side) with the largest
// squared error.
Comparison compare_surfaces(const Surface& before, const Surface& after, bool pictures);

struct PictureBudget;

// Loads the converted file and compares its top-level image with the original's into `result`; not measured
// (format_after kept when known) when it cannot be loaded or has another size. With a budget, pictures are made
// when the file is among the worst so far, and entered in the budget (`result` must then stay where it is).
void compare_with_file(const OriginalImage& original, const std::filesystem::path& path, PictureBudget* budget,
                       const std::string& name, Comparison& result);

// Decides which files keep their pictures: the `limit` with the lowest PSNR (exact ones last, ties by name), so
// that a run over a large collection holds and writes a bounded number of them. Safe on several threads at once;
// the comparisons handed in must stay where they are until the run ends.
struct PictureBudget {
    size_t limit = 0;
    std::mutex mutex;
    std::set<std::tuple<double, std::string, Comparison*>> kept;
};

// Whether a file of this comparison would keep its pictures now: asked before they are made, so that a run over a
// large collection does not encode pictures it would drop at once.
bool would_keep_pictures(PictureBudget& budget, const Comparison& comparison, const std::string& name);

// Enters a comparison that has pictures; the worst `limit` keep theirs, the others lose them at once.
void keep_pictures(PictureBudget& budget, Comparison& comparison, const std::string& name);

}  // namespace converter::cli
