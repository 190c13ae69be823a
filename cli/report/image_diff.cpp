#include "cli/report/image_diff.h"

#include "cli/text.h"
#include "converter/job.h"
#include "dds/dds.h"
#include "dds/legacy_rows.h"
#include "dds/mip_drop.h"
#include "platform/file.h"
#include "ops/ops.h"
#include "ops/quality.h"
#include "ops/transcode.h"
#include "ops/walk.h"
#include "rows/rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace converter::cli {
namespace {

// Decodes one row of blocks (block row `row`) of a block-compressed surface read as `view` into `rgba`, 8-bit RGBA
// rows of width * 4 bytes; the number of pixel rows decoded (up to 4), 0 on failure.
uint64_t decode_block_row(const Surface& surface, PixelFormat view, uint64_t row, std::vector<uint8_t>& rgba) {
    Surface strip = surface;
    strip.format = view;
    strip.height = std::min<uint64_t>(4, surface.height - row * 4);
    strip.pixels = surface.pixels + row * surface.row_pitch;
    strip.slice_pitch = surface.row_pitch;
    Surface target;
    target.width = surface.width;
    target.height = strip.height;
    target.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    target.row_pitch = surface.width * 4;
    target.slice_pitch = target.row_pitch * strip.height;
    target.pixels = rgba.data();
    return decompress_surface(strip, target) == S_OK ? strip.height : 0;
}

// Columns of an uncompressed row are unpacked this many at a time, so the scratch pixels fit on the stack.
constexpr uint64_t unpack_window = 256;

// Rows [row * 4, row * 4 + 4) of an image into `rgba` as decode_block_row does: block-compressed images a row of
// blocks at once, uncompressed ones (read as `view`) row by row through the library's row unpacker, as its quality
// measure reads them.
uint64_t decode_rows(const Surface& surface, PixelFormat view, uint64_t row, std::vector<uint8_t>& rgba) {
    if (is_compressed(surface.format)) return decode_block_row(surface, view, row, rgba);
    const uint64_t rows = std::min<uint64_t>(4, surface.height - row * 4);
    const uint64_t pixel_bytes = bits_per_pixel(surface.format) / 8;
    alignas(16) Float4 scratch[unpack_window];
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t* line = surface.pixels + (row * 4 + r) * surface.row_pitch;
        for (uint64_t x = 0; x < surface.width; x += unpack_window) {
            const uint64_t count = std::min(unpack_window, surface.width - x);
            const uint64_t skip = x * pixel_bytes;
            if (skip > surface.row_pitch ||
                !unpack_source_row(scratch, count, line + skip, surface.row_pitch - skip, view) ||
                !pack_row(rgba.data() + (r * surface.width + x) * 4, count * 4, DXGI_FORMAT_R8G8B8A8_UNORM, scratch,
                          count))
                return 0;
        }
    }
    return rows;
}

// Thumbnail size: the longest side at most thumbnail_side, the shape kept.
void thumbnail_size(uint64_t width, uint64_t height, uint32_t& tw, uint32_t& th) {
    if (width <= thumbnail_side && height <= thumbnail_side) {
        tw = static_cast<uint32_t>(width);
        th = static_cast<uint32_t>(height);
    } else if (width >= height) {
        tw = thumbnail_side;
        th = static_cast<uint32_t>(std::max<uint64_t>(1, (height * thumbnail_side + width / 2) / width));
    } else {
        th = thumbnail_side;
        tw = static_cast<uint32_t>(std::max<uint64_t>(1, (width * thumbnail_side + height / 2) / height));
    }
}

// Box-filtered thumbnail: every source pixel adds to the thumbnail pixel it falls in.
struct ThumbnailSums {
    std::vector<uint64_t> sums;    // R, G, B per thumbnail pixel
    std::vector<uint64_t> counts;  // source pixels per thumbnail pixel

    void add(size_t index, const uint8_t* rgba) {
        sums[index * 3] += rgba[0];
        sums[index * 3 + 1] += rgba[1];
        sums[index * 3 + 2] += rgba[2];
    }

    RgbImage image(uint32_t width, uint32_t height) const {
        RgbImage out;
        out.width = width;
        out.height = height;
        out.pixels.resize(size_t{width} * height * 3);
        for (size_t i = 0; i < counts.size(); ++i)
            for (size_t c = 0; c < 3; ++c) {
                const uint64_t n = counts[i] == 0 ? 1 : counts[i];
                out.pixels[i * 3 + c] = static_cast<char>((sums[i * 3 + c] + n / 2) / n);
            }
        return out;
    }
};

// The crop, enlarged crop_zoom times by repeating each pixel.
RgbImage enlarge(const RgbImage& crop) {
    RgbImage out;
    out.width = crop.width * crop_zoom;
    out.height = crop.height * crop_zoom;
    out.pixels.resize(size_t{out.width} * out.height * 3);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                out.pixels[(size_t{y} * out.width + x) * 3 + c] =
                    crop.pixels[(size_t{y / crop_zoom} * crop.width + x / crop_zoom) * 3 + c];
    return out;
}

}  // namespace

namespace {

// Whether the header alone says the job leaves this texture's format as it is: BC1 unless included, the format
// policy's formats, anything with --keep-format.
bool format_stays(PixelFormat format, const CaptureRule& rule) {
    if (rule.keep_format) return true;
    switch (typed_block_format(format)) {
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB: return !rule.include_bc1;
    case DXGI_FORMAT_BC4_UNORM:
    case DXGI_FORMAT_BC4_SNORM: return !rule.include_bc4;
    case DXGI_FORMAT_BC5_UNORM:
    case DXGI_FORMAT_BC5_SNORM: return !rule.include_bc5;
    case DXGI_FORMAT_BC6H_UF16:
    case DXGI_FORMAT_BC6H_SF16: return !rule.include_bc6h;
    default: return false;
    }
}

// Stored rows of an uncompressed top level are read this many bytes at a time (at least a row) when they load
// widened, so that only the widened image is held whole.
constexpr uint64_t widen_read_bytes = uint64_t{256} << 10;

// The top-level image of an uncompressed texture the job encodes as BC1 or BC3 (--include-uncompressed, a format it
// encodes, sides that are multiples of 4, not left by --keep-format, --lossless or its name), as the loader makes it:
// legacy layouts widened or fixed up row by row, so it holds the pixels the library's quality measure reads.
bool capture_uncompressed(FileHandle& file, const DdsFileLayout& layout, uint64_t level, const CaptureRule& rule,
                          OriginalImage& original) {
    if (!rule.include_uncompressed || !encodable_uncompressed(layout.info.format) || rule.keep_format ||
        rule.pixels_left)
        return false;
    Surface stored;
    uint64_t offset = 0;
    if (!stored_level_rows(layout, level, stored, offset) || stored.width % 4 != 0 || stored.height % 4 != 0)
        return false;
    Surface top = stored;
    if (!compute_pitch_checked(top.format, top.width, top.height, pitch_none, top.row_pitch, top.slice_pitch) ||
        top.slice_pitch > 0xFFFFFFFFu)
        return false;
    const bool widen = has(layout.conversion, LegacyConversion::expand);
    uint8_t palette[dds_palette_size];
    uint32_t got = 0;
    if (layout.palette_size != 0 &&
        (layout.palette_size != dds_palette_size || seek_file(file, layout.front_size) != 0 ||
         read_file(file, palette, dds_palette_size, got) != 0 || got != dds_palette_size))
        return false;
    if (seek_file(file, offset) != 0) return false;
    original.bytes.resize(top.slice_pitch);
    if (!widen) {
        if (read_file(file, original.bytes.data(), static_cast<uint32_t>(top.slice_pitch), got) != 0 ||
            got != top.slice_pitch)
            return false;
        // The loader's fix-ups of rows read as they are stored.
        const bool swizzle = has(layout.conversion, LegacyConversion::swizzle);
        if (swizzle || has(layout.conversion, LegacyConversion::no_alpha))
            for (uint64_t y = 0; y < top.height; ++y) {
                uint8_t* row = original.bytes.data() + y * top.row_pitch;
                if (swizzle)
                    swizzle_row(row, top.row_pitch, top.format);
                else
                    force_row_opaque(row, top.row_pitch, top.format);
            }
    } else {
        const LegacyExpansion kind = legacy_expansion_kind(layout.conversion);
        const uint64_t band = std::max<uint64_t>(1, widen_read_bytes / stored.row_pitch);
        std::vector<uint8_t> rows(std::min(band, stored.height) * stored.row_pitch);
        for (uint64_t y = 0; y < stored.height; y += band) {
            const uint64_t count = std::min(band, stored.height - y);
            const uint64_t bytes = count * stored.row_pitch;
            if (read_file(file, rows.data(), static_cast<uint32_t>(bytes), got) != 0 || got != bytes) return false;
            for (uint64_t r = 0; r < count; ++r)
                if (!expand_legacy_row(original.bytes.data() + (y + r) * top.row_pitch, top.row_pitch, top.format,
                                       rows.data() + r * stored.row_pitch, stored.row_pitch, kind,
                                       layout.palette_size != 0 ? palette : nullptr))
                    return false;
        }
    }
    original.surface = top;
    original.surface.pixels = original.bytes.data();
    return true;
}

}  // namespace

bool capture_original(const std::filesystem::path& path, const CaptureRule& rule, OriginalImage& original) {
    original = OriginalImage{};
    std::u16string name;
    if (!library_path(path, name)) return false;
    // The front first; then only the top-level image of a texture the run may convert, never the whole file.
    FileHandle file;
    if (open_file_for_reading(name.c_str(), file) != 0) return false;
    uint8_t front[dds_dx10_front_size];
    uint32_t front_bytes = 0;
    uint64_t length = 0;
    DdsFileLayout layout;
    bool kept = get_file_length(file, length) == 0 && read_file(file, front, sizeof front, front_bytes) == 0 &&
                describe_dds_file(front, front_bytes, length, layout) == S_OK;
    const TextureInfo& info = layout.info;
    // With a size limit that drops levels, any texture is rewritten, and compared at the new top level's size: the
    // original's level that became it.
    uint64_t level = 0;
    MipDropPlan plan;
    if (kept && rule.max_size != 0 && plan_mip_drop(front, front_bytes, length, rule.max_size, plan) == S_OK &&
        (plan.verdict == MipDropVerdict::dropped || plan.verdict == MipDropVerdict::dropped_partly))
        level = plan.levels_dropped;
    if (kept && !is_compressed(info.format)) {
        kept = capture_uncompressed(file, layout, level, rule, original);
        close_file(file);
        if (!kept) original = OriginalImage{};
        return kept;
    }
    const bool reencoded = rule.reencode || !can_transcode_to_bc1(info.format);
    kept = kept && is_compressed(info.format) &&
           (level > 0 || (!format_stays(info.format, rule) && !(reencoded && rule.pixels_left)));
    Surface top;
    uint64_t offset = 0;
    kept = kept && stored_level_image(layout, level, top, offset);
    if (kept && offset != front_bytes) kept = seek_file(file, offset) == 0;
    // The first block rows first, in the job's steps: real alpha there means the job leaves the texture alone, and
    // the rest need not be read (not when levels are dropped: those textures are rewritten anyway).
    const bool alpha_test = level == 0 && has_alpha(top.format);
    uint64_t looked = 0;
    const uint64_t looks[] = {alpha_first_look_bytes, alpha_look_bytes, top.slice_pitch};
    for (size_t stage = alpha_test ? 0 : 2; kept && stage < 3; ++stage) {
        Surface first = leading_rows(top, looks[stage]);
        if (first.slice_pitch <= looked) continue;
        original.bytes.resize(first.slice_pitch);
        uint32_t got = 0;
        const uint64_t more = first.slice_pitch - looked;
        kept = read_file(file, original.bytes.data() + looked, static_cast<uint32_t>(more), got) == 0 && got == more;
        looked = first.slice_pitch;
        if (kept && stage < 2) {
            first.pixels = original.bytes.data();
            kept = is_block_surface_opaque(first);
        }
        if (looked == top.slice_pitch) break;
    }
    close_file(file);
    if (!kept) {
        original = OriginalImage{};
        return false;
    }
    original.surface = top;
    original.surface.pixels = original.bytes.data();
    return true;
}

Comparison compare_surfaces(const Surface& before, const Surface& after, bool pictures) {
    Comparison result;
    result.format_after = after.format;
    const uint64_t width = before.width;
    const uint64_t height = before.height;
    const uint64_t before_bits = bits_per_pixel(before.format);
    const bool before_readable = is_compressed(before.format) || (before_bits != 0 && before_bits % 8 == 0);
    if (width == 0 || height == 0 || after.width != width || after.height != height || before.pixels == nullptr ||
        after.pixels == nullptr || !is_compressed(after.format) || !before_readable ||
        width > std::numeric_limits<uint32_t>::max() || height > std::numeric_limits<uint32_t>::max())
        return result;
    // Both sRGB: compare what is stored, as it is shown. Otherwise the library's decoding (sRGB made linear) puts
    // both on linear values.
    const bool both_srgb = is_srgb(before.format) && is_srgb(after.format);
    const PixelFormat view_before = both_srgb ? without_srgb(before.format) : before.format;
    const PixelFormat view_after = both_srgb ? without_srgb(after.format) : after.format;

    std::vector<uint8_t> rgba_before(width * 16);
    std::vector<uint8_t> rgba_after(width * 16);

    uint32_t tw = 0;
    uint32_t th = 0;
    thumbnail_size(width, height, tw, th);
    ThumbnailSums thumb_before;
    ThumbnailSums thumb_after;
    std::vector<uint32_t> column_bin;
    const uint64_t cells_across = (width + crop_side - 1) / crop_side;
    std::vector<uint64_t> cell_error;  // of the current band of cells
    uint64_t best_error = 0;
    uint64_t best_x = 0;
    uint64_t best_y = 0;
    if (pictures) {
        thumb_before.sums.assign(size_t{tw} * th * 3, 0);
        thumb_after.sums.assign(size_t{tw} * th * 3, 0);
        thumb_before.counts.assign(size_t{tw} * th, 0);
        column_bin.resize(width);
        for (uint64_t x = 0; x < width; ++x) column_bin[x] = static_cast<uint32_t>(x * tw / width);
        cell_error.assign(cells_across, 0);
    }

    uint64_t squared_error = 0;
    const uint64_t block_rows = (height + 3) / 4;
    for (uint64_t row = 0; row < block_rows; ++row) {
        const uint64_t rows = decode_rows(before, view_before, row, rgba_before);
        if (rows == 0 || decode_block_row(after, view_after, row, rgba_after) != rows) return result;
        for (uint64_t r = 0; r < rows; ++r) {
            const uint64_t y = row * 4 + r;
            const uint8_t* a = rgba_before.data() + r * width * 4;
            const uint8_t* b = rgba_after.data() + r * width * 4;
            uint64_t line_error = 0;
            if (!pictures) {
                for (uint64_t x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const int d = int{a[x * 4 + c]} - int{b[x * 4 + c]};
                        line_error += static_cast<uint64_t>(d * d);
                    }
                squared_error += line_error;
                continue;
            }
            const size_t thumb_row = static_cast<size_t>(y * th / height) * tw;
            for (uint64_t x = 0; x < width; ++x) {
                uint64_t pixel_error = 0;
                for (int c = 0; c < 3; ++c) {
                    const int d = int{a[x * 4 + c]} - int{b[x * 4 + c]};
                    pixel_error += static_cast<uint64_t>(d * d);
                }
                line_error += pixel_error;
                cell_error[x / crop_side] += pixel_error;
                const size_t bin = thumb_row + column_bin[x];
                thumb_before.add(bin, a + x * 4);
                thumb_after.add(bin, b + x * 4);
                ++thumb_before.counts[bin];
            }
            squared_error += line_error;
            if ((y + 1) % crop_side == 0 || y + 1 == height) {
                // A band of cells is complete: the first cell with the largest error wins.
                for (uint64_t cell = 0; cell < cells_across; ++cell)
                    if (cell_error[cell] > best_error) {
                        best_error = cell_error[cell];
                        best_x = cell * crop_side;
                        best_y = y / crop_side * crop_side;
                    }
                std::fill(cell_error.begin(), cell_error.end(), 0);
            }
        }
    }

    result.measured = true;
    result.width = width;
    result.height = height;
    result.squared_error = squared_error;
    result.samples = width * height * 3;
    if (squared_error > 0) result.psnr_db = std::round(psnr_db(squared_error, result.samples) * 1000.0) / 1000.0;
    if (!pictures) return result;

    const auto made = std::make_shared<Pictures>();
    Pictures& p = *made;
    thumb_after.counts = thumb_before.counts;
    p.thumb_width = tw;
    p.thumb_height = th;
    p.before = encode_png(thumb_before.image(tw, th));
    p.after = encode_png(thumb_after.image(tw, th));
    if (best_error > 0) {
        // The crop: the winning cell, moved inwards where the image ends before a whole square.
        p.crop_width = std::min<uint64_t>(crop_side, width);
        p.crop_height = std::min<uint64_t>(crop_side, height);
        p.crop_x = std::min(best_x, width - p.crop_width);
        p.crop_y = std::min(best_y, height - p.crop_height);
        RgbImage crop_before;
        RgbImage crop_after;
        for (RgbImage* crop : {&crop_before, &crop_after}) {
            crop->width = static_cast<uint32_t>(p.crop_width);
            crop->height = static_cast<uint32_t>(p.crop_height);
            crop->pixels.resize(p.crop_width * p.crop_height * 3);
        }
        for (uint64_t row = p.crop_y / 4; row * 4 < p.crop_y + p.crop_height; ++row) {
            const uint64_t rows = decode_rows(before, view_before, row, rgba_before);
            if (rows == 0 || decode_block_row(after, view_after, row, rgba_after) != rows) return result;
            for (uint64_t r = 0; r < rows; ++r) {
                const uint64_t y = row * 4 + r;
                if (y < p.crop_y || y >= p.crop_y + p.crop_height) continue;
                for (uint64_t x = 0; x < p.crop_width; ++x)
                    for (uint64_t c = 0; c < 3; ++c) {
                        const size_t to = ((y - p.crop_y) * p.crop_width + x) * 3 + c;
                        const size_t from = r * width * 4 + (p.crop_x + x) * 4 + c;
                        crop_before.pixels[to] = static_cast<char>(rgba_before[from]);
                        crop_after.pixels[to] = static_cast<char>(rgba_after[from]);
                    }
            }
        }
        p.crop_before = encode_png(enlarge(crop_before));
        p.crop_after = encode_png(enlarge(crop_after));
    }
    result.has_pictures = !p.before.empty() && !p.after.empty() && (best_error == 0 || !p.crop_after.empty());
    if (result.has_pictures) result.pictures = made;
    return result;
}

void compare_with_file(const OriginalImage& original, const std::filesystem::path& path, PictureBudget* budget,
                       const std::string& name, Comparison& result) {
    result = Comparison{};
    std::u16string wide;
    if (!library_path(path, wide)) return;
    SurfaceSet set;
    if (load_dds_file(wide.c_str(), set) != S_OK || set.surfaces == nullptr || set.surface_count == 0) return;
    result.format_after = set.info.format;
    if (original.surface.pixels == nullptr) return;
    // The figures first; pictures only for a file that would keep them.
    result = compare_surfaces(original.surface, set.surfaces[0], false);
    result.format_after = set.info.format;
    if (budget == nullptr || !would_keep_pictures(*budget, result, name)) return;
    result = compare_surfaces(original.surface, set.surfaces[0], true);
    result.format_after = set.info.format;
    keep_pictures(*budget, result, name);
}

namespace {

double picture_key(const Comparison& c) {
    return is_exact(c) ? std::numeric_limits<double>::infinity() : c.psnr_db;
}

}  // namespace

bool would_keep_pictures(PictureBudget& budget, const Comparison& comparison, const std::string& name) {
    if (!comparison.measured || budget.limit == 0) return false;
    std::lock_guard<std::mutex> lock(budget.mutex);
    if (budget.kept.size() < budget.limit) return true;
    const auto& best = *std::prev(budget.kept.end());
    return std::make_tuple(picture_key(comparison), std::cref(name)) <
           std::make_tuple(std::get<0>(best), std::cref(std::get<1>(best)));
}

void keep_pictures(PictureBudget& budget, Comparison& comparison, const std::string& name) {
    if (!comparison.has_pictures) return;
    const double key = picture_key(comparison);
    std::lock_guard<std::mutex> lock(budget.mutex);
    budget.kept.emplace(key, name, &comparison);
    if (budget.kept.size() <= budget.limit) return;
    // The best of those kept (or this one) gives its pictures up.
    const auto last = std::prev(budget.kept.end());
    Comparison* dropped = std::get<2>(*last);
    dropped->has_pictures = false;
    dropped->pictures.reset();
    budget.kept.erase(last);
}

}  // namespace converter::cli
