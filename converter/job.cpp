#include "converter/job.h"

#include "dds/dds.h"
#include "ops/fast_walks.h"
#include "ops/ops.h"
#include "ops/transcode.h"

namespace converter {
namespace {

int32_t finish(JobReport* report, JobOutcome outcome, HRESULT result, int32_t status) {
    if (report != nullptr) {
        report->outcome = outcome;
        report->result = result;
    }
    return status;
}

}  // namespace

int32_t run_job(const char16_t* path, const JobOptions& options, JobReport* report) {
    if (report != nullptr) *report = JobReport{};
    if (path == nullptr) return finish(report, JobOutcome::failed, E_INVALIDARG, status_load_failed);

    // The working set and the scratch set; both release what they hold on every return.
    SurfaceSet working;
    SurfaceSet scratch;

    HRESULT hr = load_dds_file(path, working);
    if (hr != S_OK) return finish(report, JobOutcome::failed, hr, status_load_failed);
    if (report != nullptr) report->source = working.info;
    if (working.surfaces == nullptr) return finish(report, JobOutcome::skipped_empty, S_OK, status_done);
    if (!is_alpha_all_opaque(working)) return finish(report, JobOutcome::skipped_alpha, S_OK, status_done);
    const PixelFormat typed = typed_block_format(working.info.format);
    if (options.skip_bc1 && (typed == DXGI_FORMAT_BC1_UNORM || typed == DXGI_FORMAT_BC1_UNORM_SRGB))
        return finish(report, JobOutcome::skipped_bc1, S_OK, status_done);
    const bool transcode = options.lossless && can_transcode_to_bc1(working.info.format);
    if (report != nullptr) report->lossless = transcode;
    if (options.dry_run) {
        const bool convertible = is_compressed(working.info.format);
        return finish(report, convertible ? JobOutcome::would_convert : JobOutcome::skipped_not_compressed,
                      convertible ? S_OK : E_INVALIDARG, convertible ? status_done : status_decompress_failed);
    }

    // The last step of every conversion: the BC1 set in `scratch` moves into the working set and is written over the
    // file that was read.
    auto save_bc1 = [&]() {
        working = static_cast<SurfaceSet&&>(scratch);
        const HRESULT saved = save_dds_file(working.surfaces, working.surface_count, working.info, path);
        if (saved != S_OK) return finish(report, JobOutcome::failed, saved, status_save_failed);
        return finish(report, JobOutcome::converted, S_OK, status_done);
    };

    if (transcode) {
        hr = transcode_to_bc1(working.surfaces, working.surface_count, working.info, scratch);
        if (hr != S_OK) return finish(report, JobOutcome::failed, hr, status_compress_failed);
        return save_bc1();
    }

    // With the vector kernels on, decompression and compression run as one walk that never builds the 8-bit image;
    // the BC1 result and the failures are those of the two steps.
    if (reencode_applies(working)) {
        bool in_compression = false;
        hr = reencode_texture_bc1(working, scratch, in_compression);
        if (hr != S_OK)
            return finish(report, JobOutcome::failed, hr,
                          in_compression ? status_compress_failed : status_decompress_failed);
        return save_bc1();
    }

    hr = decompress_texture(working.surfaces, working.surface_count, working.info, scratch);
    if (hr != S_OK) {
        const JobOutcome outcome =
            is_compressed(working.info.format) ? JobOutcome::failed : JobOutcome::skipped_not_compressed;
        return finish(report, outcome, hr, status_decompress_failed);
    }
    working = static_cast<SurfaceSet&&>(scratch);
    if (working.surfaces == nullptr) return finish(report, JobOutcome::failed, E_POINTER, status_compress_failed);

    hr = compress_texture(working.surfaces, working.surface_count, working.info, scratch);
    if (hr != S_OK) return finish(report, JobOutcome::failed, hr, status_compress_failed);
    return save_bc1();
}

int32_t reconvert(const char16_t* path) { return run_job(path, JobOptions{}, nullptr); }

const char* describe_outcome(JobOutcome outcome) {
    switch (outcome) {
    case JobOutcome::converted: return "converted to BC1";
    case JobOutcome::would_convert: return "would be converted to BC1";
    case JobOutcome::skipped_alpha: return "skipped: the alpha channel carries information";
    case JobOutcome::skipped_empty: return "skipped: the texture has no surfaces";
    case JobOutcome::skipped_bc1: return "skipped: already BC1";
    case JobOutcome::skipped_not_compressed: return "skipped: not block-compressed";
    case JobOutcome::failed: return "failed";
    }
    return "unknown";
}

}  // namespace converter
