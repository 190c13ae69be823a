#include "converter/job.h"

#include "dds/dds.h"
#include "dds/mip_drop.h"
#include "ops/fast_walks.h"
#include "ops/ops.h"
#include "ops/pool/pool.h"
#include "ops/quality.h"
#include "ops/transcode.h"

#include <algorithm>
#include <new>

namespace converter {
namespace {

int32_t finish(JobReport* report, JobOutcome outcome, HRESULT result, int32_t status) {
    if (report != nullptr) {
        report->outcome = outcome;
        report->result = result;
        if (!writes_texture(outcome)) {
            report->target = 0;
            report->after = TextureInfo{};
            report->size_after = 0;
            report->levels_dropped = 0;
        }
    }
    return status;
}

// The format policy: the outcome for a texture the options leave alone before it is even decoded, or `failed` for
// one that goes on. Typeless codes count as their format.
JobOutcome policy_outcome(PixelFormat format, const JobOptions& options) {
    switch (typed_block_format(format)) {
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB: return options.skip_bc1 ? JobOutcome::skipped_bc1 : JobOutcome::failed;
    case DXGI_FORMAT_BC4_UNORM:
    case DXGI_FORMAT_BC4_SNORM: return options.skip_bc4 ? JobOutcome::skipped_bc4 : JobOutcome::failed;
    case DXGI_FORMAT_BC5_UNORM:
    case DXGI_FORMAT_BC5_SNORM: return options.skip_bc5 ? JobOutcome::skipped_bc5 : JobOutcome::failed;
    case DXGI_FORMAT_BC6H_UF16:
    case DXGI_FORMAT_BC6H_SF16: return options.skip_bc6h ? JobOutcome::skipped_bc6h : JobOutcome::failed;
    default: return JobOutcome::failed;
    }
}

// The block encoder of a job's encoder choice.
Bc1Encoder block_encoder(JobEncoder encoder) {
    switch (encoder) {
    case JobEncoder::library: return Bc1Encoder::library;
    case JobEncoder::exhaustive: return Bc1Encoder::exhaustive;
    case JobEncoder::best:
    case JobEncoder::high_quality: break;
    }
    return Bc1Encoder::high_quality;
}

// Gives the set and each of its surfaces another format code of the same layout.
void relabel(SurfaceSet& set, PixelFormat format) {
    set.info.format = format;
    for (uint64_t i = 0; i < set.surface_count; ++i) set.surfaces[i].format = format;
}

// Whether the first block rows of the top level (at most about 256 KiB of them) have a pixel whose alpha carries
// information. False when they have none, when the format has no alpha or is not block-compressed, and when they
// cannot be read (the load then meets the same failure).
bool alpha_in_first_rows(SourceFile& file, const DdsFileLayout& layout) {
    Surface top;
    uint64_t offset = 0;
    if (!is_compressed(layout.info.format) || !has_alpha(layout.info.format) ||
        !stored_level_image(layout, 0, top, offset))
        return false;
    // Each look's buffer is its own size: most textures with real alpha are settled by the first, small one, and
    // a large buffer freed on every file makes the allocator hand memory back to the system (and every processor
    // flush its mappings) file after file.
    constexpr uint64_t looks[] = {alpha_first_look_bytes, alpha_look_bytes};
    bool alpha = false;
    uint64_t looked = 0;
    for (const uint64_t look : looks) {
        Surface first = leading_rows(top, look);
        if (first.slice_pitch <= looked) continue;
        uint8_t* bytes = new (std::nothrow) uint8_t[first.slice_pitch];
        if (bytes == nullptr) break;
        first.pixels = bytes;
        const bool read = read_dds_data_start(file, layout, bytes, first.slice_pitch) == S_OK;
        looked = first.slice_pitch;
        alpha = read && !is_block_surface_opaque(first);
        delete[] bytes;
        if (!read || alpha || first.slice_pitch == top.slice_pitch) break;
    }
    return alpha;
}

// A set of at least this many bytes gives its pages back on the job's threads before it is released.
constexpr uint64_t shared_release_min = uint64_t(16) << 20;
constexpr uint64_t shared_release_part = uint64_t(2) << 20;

struct ReleaseParts {
    uint8_t* buffer;
    uint64_t size;
};

void release_part(void* context, uint64_t part) {
    const ReleaseParts& r = *static_cast<const ReleaseParts*>(context);
    const uint64_t start = part * shared_release_part;
    release_pages(r.buffer + start, std::min(shared_release_part, r.size - start));
}

// Releases a set the job no longer needs; a large one first gives its pages back in parts on the job's threads.
void release_shared(SurfaceSet& set, uint32_t threads) {
    if (threads > 1 && set.buffer != nullptr && set.buffer_size >= shared_release_min) {
        ReleaseParts r{set.buffer, set.buffer_size};
        run_chunks(release_part, &r, (set.buffer_size + shared_release_part - 1) / shared_release_part, threads);
    }
    set.release();
}

}  // namespace

bool encodable_uncompressed(PixelFormat format) {
    switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_B4G4R4A4_UNORM: return true;
    default: return false;
    }
}

int32_t run_job(const char16_t* path, const JobOptions& options, JobReport* report) {
    if (report != nullptr) *report = JobReport{};
    if (path == nullptr) return finish(report, JobOutcome::failed, E_INVALIDARG, status_load_failed);

    // The working set and the scratch set; both release what they hold on every return.
    SurfaceSet working;
    SurfaceSet scratch;
    SourceFile file;  // open from the load to the save, so that a change meanwhile is seen

    // The front first: the size limit, the format policy and a texture that is not block-compressed need no pixel read.
    DdsFileLayout layout;
    HRESULT hr = open_dds_source(path, file, layout);
    if (hr != S_OK) return finish(report, JobOutcome::failed, hr, status_load_failed);
    if (report != nullptr) report->source = layout.info;

    // The size limit: the largest levels are dropped byte for byte, or with the format conversion in one write.
    MipDropPlan plan;
    uint64_t drop = 0;
    if (options.max_size != 0) {
        hr = plan_mip_drop(file.front, file.front_read, layout.data_offset + layout.data_size + layout.trailing_size,
                           options.max_size, plan);
        if (hr != S_OK) return finish(report, JobOutcome::failed, hr, status_load_failed);
        if (report != nullptr) report->limit_verdict = static_cast<uint32_t>(plan.verdict);
        switch (plan.verdict) {
        case MipDropVerdict::within_limit: break;
        case MipDropVerdict::dropped:
        case MipDropVerdict::dropped_partly: drop = plan.levels_dropped; break;
        default: return finish(report, JobOutcome::size_not_reached, S_OK, status_size_not_reached);
        }
    }
    const uint32_t save_flags = (options.replace_read_only ? save_replace_read_only : 0) |
                                (options.replace_output ? save_replace_output : 0);
    // A texture whose format stays: its levels dropped as they are stored, or left alone when none are.
    auto leave = [&](JobOutcome outcome, HRESULT result, int32_t status) {
        if (drop == 0) return finish(report, outcome, result, status);
        if (report != nullptr) {
            report->psnr_measured = false;  // what is written is the file's own bytes
            report->levels_dropped = drop;
            report->after = plan.after;
            report->target = layout.info.format;
            report->lossless = true;
            report->size_after = plan.new_size;
        }
        if (options.dry_run) return finish(report, JobOutcome::would_resize, S_OK, status_done);
        const HRESULT saved = save_dropped_levels(plan, path, file, save_flags, options.output_path);
        if (saved == save_found_same_bytes) return finish(report, JobOutcome::converted_meanwhile, S_OK, status_done);
        if (saved != S_OK) return finish(report, JobOutcome::failed, saved, status_save_failed);
        return finish(report, JobOutcome::resized, S_OK, status_done);
    };
    if (options.keep_format) return leave(JobOutcome::skipped_format_kept, S_OK, status_done);

    // The policy goes before the opaque test: a BC1 file is "already BC1" whatever its alpha says.
    switch (const JobOutcome left = policy_outcome(layout.info.format, options)) {
    case JobOutcome::skipped_bc1: return leave(left, S_OK, status_already_bc1);
    case JobOutcome::failed: break;
    default: return leave(left, S_OK, status_skipped_policy);
    }
    const bool uncompressed = options.include_uncompressed && encodable_uncompressed(layout.info.format);
    if (options.header_first && !is_compressed(layout.info.format) && !uncompressed)
        return leave(JobOutcome::skipped_not_compressed, E_INVALIDARG, status_decompress_failed);
    if (uncompressed) {
        // A block-compressed top level must have sides that are multiples of 4: Direct3D refuses others, and any
        // block-compressed 1-D texture (whose height, 1, is not one either).
        const TextureInfo& top = drop != 0 ? plan.after : layout.info;
        if (top.width % 4 != 0 || top.height % 4 != 0)
            return leave(JobOutcome::skipped_unaligned, S_OK, status_skipped_policy);
    }
    // What would be re-encoded from pixels (not transcoded exactly) is known from the format too.
    if ((is_compressed(layout.info.format) || uncompressed) &&
        !(options.lossless && can_transcode_to_bc1(layout.info.format))) {
        if (options.exact_only) return leave(JobOutcome::skipped_not_exact, S_OK, status_skipped_policy);
        if (options.skip_normal_maps && named_as_normal_map(path))
            return leave(JobOutcome::skipped_normal_map, S_OK, status_skipped_policy);
    }
    // Real alpha usually shows in the first rows: a look at them settles most textures with alpha without reading
    // the rest (a texture that passes is tested whole after its load, as before).
    if (options.header_first && drop == 0 && alpha_in_first_rows(file, layout))
        return finish(report, JobOutcome::skipped_alpha, S_OK, status_done);
    // Automatic: CONVERTER_THREADS, else every processor the process may use; the bytes are the same either way.
    const WalkThreads threads{resolve_thread_count(options.threads)};
    hr = load_dds_pixels(file, layout, working, ParallelReads{run_chunks, threads.count});
    if (hr != S_OK) return finish(report, JobOutcome::failed, hr, status_load_failed);
    if (report != nullptr) report->source = working.info;
    if (working.surfaces == nullptr) return finish(report, JobOutcome::skipped_empty, S_OK, status_done);
    if (drop != 0) {
        // What is converted is what remains.
        hr = drop_top_levels(working, drop, scratch);
        if (hr != S_OK) return finish(report, JobOutcome::failed, hr, status_load_failed);
        working = static_cast<SurfaceSet&&>(scratch);
    }
    // An uncompressed texture with real alpha becomes BC3; every other texture with real alpha is left.
    const bool opaque = is_alpha_all_opaque(working, threads);
    if (!opaque && !uncompressed) return leave(JobOutcome::skipped_alpha, S_OK, status_done);
    const bool to_bc3 = uncompressed && !opaque;

    const PixelFormat source_format = working.info.format;
    const bool transcode = options.lossless && can_transcode_to_bc1(source_format);
    const bool keep_srgb =
        !transcode && options.keep_srgb && (is_compressed(source_format) || uncompressed) && is_srgb(source_format);
    const PixelFormat target = transcode ? transcoded_format(source_format)
                               : to_bc3  ? (keep_srgb ? DXGI_FORMAT_BC3_UNORM_SRGB : DXGI_FORMAT_BC3_UNORM)
                                         : (keep_srgb ? DXGI_FORMAT_BC1_UNORM_SRGB : DXGI_FORMAT_BC1_UNORM);
    if (report != nullptr && (is_compressed(source_format) || uncompressed)) {
        report->lossless = transcode;
        report->target = target;
        report->levels_dropped = drop;
        report->after = working.info;
        report->after.format = target;
        report->size_after = saved_dds_file_size(working.info, target);
    }
    if (options.dry_run) {
        if (!is_compressed(source_format) && !uncompressed)
            return leave(JobOutcome::skipped_not_compressed, E_INVALIDARG, status_decompress_failed);
        return finish(report, JobOutcome::would_convert, S_OK, status_done);
    }
    // An sRGB texture that keeps its encoding is decoded as its UNORM twin, so its values stay on the sRGB curve, and
    // its BC1 result is labelled sRGB again before it is written.
    if (keep_srgb) relabel(working, without_srgb(source_format));

    // The last step of every conversion: the BC1 or BC3 set in `scratch` moves into the working set and is written over the
    // file that was read.
    auto save_result = [&]() {
        if (keep_srgb) relabel(scratch, target);
        release_shared(working, threads.count);
        working = static_cast<SurfaceSet&&>(scratch);
        const HRESULT saved =
            save_dds_source(working.surfaces, working.surface_count, working.info, path, file, save_flags,
                            options.output_path, ParallelReads{run_chunks, threads.count});
        // The written set is not needed any more: a large one gives its pages back on the job's threads too.
        release_shared(working, threads.count);
        if (saved == save_found_same_bytes) return finish(report, JobOutcome::converted_meanwhile, S_OK, status_done);
        if (saved != S_OK) return finish(report, JobOutcome::failed, saved, status_save_failed);
        return finish(report, JobOutcome::converted, S_OK, status_done);
    };

    if (transcode) {
        hr = transcode_to_bc1(working.surfaces, working.surface_count, working.info, scratch);
        if (hr != S_OK) return finish(report, JobOutcome::failed, hr, status_compress_failed);
        return save_result();
    }

    // A texture encoded again from its pixels keeps what its new top level keeps of the old one: measured before
    // anything is written, and below the floor the file is left as it is (or only its levels dropped).
    auto measured_save = [&]() {
        uint64_t error = 0, samples = 0;
        if (working.surfaces != nullptr && scratch.surfaces != nullptr &&
            rgb_squared_error(working.surfaces[0], scratch.surfaces[0], error, samples, threads)) {
            const double psnr = psnr_db(error, samples);
            if (report != nullptr) {
                report->psnr_measured = true;
                report->rgb_psnr_db = psnr;
            }
            if (options.min_psnr_db > 0 && psnr < options.min_psnr_db) {
                scratch.release();
                return leave(JobOutcome::skipped_low_quality, S_OK, status_skipped_policy);
            }
        }
        return save_result();
    };

    // An uncompressed texture: straight to BC1, or with real alpha to BC3, with the high-quality encoders.
    if (uncompressed) {
        hr = to_bc3 ? compress_texture_bc3(working.surfaces, working.surface_count, working.info, scratch, threads)
                    : compress_texture(working.surfaces, working.surface_count, working.info, scratch, threads,
                                       Bc1Encoder::high_quality);
        if (hr != S_OK) return finish(report, JobOutcome::failed, hr, status_compress_failed);
        return measured_save();
    }

    // With the vector kernels on, decompression and compression run as one walk that never builds the 8-bit image;
    // the BC1 result and the failures are those of the two steps.
    if (reencode_applies(working)) {
        bool in_compression = false;
        hr = reencode_texture_bc1(working, scratch, in_compression, threads, block_encoder(options.encoder));
        if (hr != S_OK)
            return finish(report, JobOutcome::failed, hr,
                          in_compression ? status_compress_failed : status_decompress_failed);
        return measured_save();
    }

    hr = decompress_texture(working.surfaces, working.surface_count, working.info, scratch, threads);
    if (hr != S_OK) {
        if (!is_compressed(working.info.format))
            return leave(JobOutcome::skipped_not_compressed, hr, status_decompress_failed);
        return finish(report, JobOutcome::failed, hr, status_decompress_failed);
    }
    working = static_cast<SurfaceSet&&>(scratch);
    if (working.surfaces == nullptr) return finish(report, JobOutcome::failed, E_POINTER, status_compress_failed);

    hr = compress_texture(working.surfaces, working.surface_count, working.info, scratch, threads,
                          block_encoder(options.encoder));
    if (hr != S_OK) return finish(report, JobOutcome::failed, hr, status_compress_failed);
    return measured_save();
}

bool named_as_normal_map(const char16_t* path) {
    if (path == nullptr) return false;
    size_t start = 0, end = 0;
    for (size_t i = 0; path[i] != 0; ++i) {
        if (path[i] == u'/' || path[i] == u'\\') start = i + 1;
        end = i + 1;
    }
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    const auto ends_with = [&](size_t stop, const char* suffix) {
        size_t n = 0;
        while (suffix[n] != 0) ++n;
        if (stop - start < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (lower(path[stop - n + i]) != static_cast<char16_t>(suffix[i])) return false;
        return true;
    };
    if (!ends_with(end, ".dds")) return false;
    for (const char* suffix : {"_n", "_msn", "_nm", "_nrm", "_normal"})
        if (ends_with(end - 4, suffix)) return true;
    return false;
}

uint32_t job_processors() { return usable_processors(); }
uint32_t job_threads_from_environment() { return threads_from_environment(); }

int32_t reconvert(const char16_t* path) { return run_job(path, JobOptions{}, nullptr); }

const char* describe_outcome(JobOutcome outcome) {
    switch (outcome) {
    case JobOutcome::converted: return "converted to BC1";
    case JobOutcome::would_convert: return "would be converted to BC1";
    case JobOutcome::skipped_alpha: return "skipped: the alpha channel carries information";
    case JobOutcome::skipped_empty: return "skipped: the texture has no surfaces";
    case JobOutcome::skipped_bc1: return "skipped: already BC1";
    case JobOutcome::skipped_not_compressed: return "skipped: not block-compressed";
    case JobOutcome::skipped_bc4: return "skipped: BC4, no space to gain";
    case JobOutcome::skipped_bc5: return "skipped: BC5, a two-channel texture, usually a normal map";
    case JobOutcome::skipped_bc6h: return "skipped: BC6H, an HDR texture; BC1 would clip it";
    case JobOutcome::failed: return "failed";
    case JobOutcome::converted_meanwhile: return "converted meanwhile by another program";
    case JobOutcome::resized: return "largest mip levels dropped to fit the size limit";
    case JobOutcome::would_resize: return "would have its largest mip levels dropped to fit the size limit";
    case JobOutcome::size_not_reached: return "above the size limit, but its mip levels cannot bring it there";
    case JobOutcome::skipped_format_kept: return "skipped: within the size limit, and formats are kept";
    case JobOutcome::skipped_normal_map: return "skipped: a normal map (by its name); BC1 would band its lighting";
    case JobOutcome::skipped_not_exact: return "skipped: only exact conversions asked";
    case JobOutcome::skipped_low_quality: return "skipped: BC1 would keep too little of it (the quality floor)";
    case JobOutcome::skipped_unaligned: return "skipped: its top level's sides are not multiples of 4";
    }
    return "unknown";
}

}  // namespace converter
