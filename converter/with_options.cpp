/*
 * Translates between the caller's size-tagged records and the job's own types, and runs the job
 * between the two translations. The options record is read first, which also yields the report
 * pointer, so that even a refused call can fill in its report. An accepted call goes through
 * run_job, whose JobReport is then narrowed to 32-bit members and copied out. A single size test
 * guards the members read from the options and those written to the report, and no state is kept
 * between calls.
 */
#include "converter/with_options.h"

#include <cstddef>
#include <cstring>

namespace converter {
namespace {

// True when the member of `size` bytes at `offset` lies wholly inside a caller's record of `record_size` bytes.
constexpr bool covers(uint32_t record_size, size_t offset, size_t size) { return offset + size <= record_size; }

// Whether the caller's record `record` of type `type` holds `member`; only then is the member read or written.
#define RECONVERT_HAS(type, record, member) \
    covers((record).size, offsetof(type, member), sizeof(static_cast<type*>(nullptr)->member))

// The switch has no default, so a compiler that checks enum switches can point out an outcome
// added to JobOutcome but not mapped here.
uint32_t detail_of(JobOutcome outcome) {
    switch (outcome) {
    case JobOutcome::converted: return RECONVERT_DETAIL_CONVERTED;
    case JobOutcome::would_convert: return RECONVERT_DETAIL_WOULD_CONVERT;
    case JobOutcome::skipped_alpha: return RECONVERT_DETAIL_ALPHA;
    case JobOutcome::skipped_empty: return RECONVERT_DETAIL_EMPTY;
    case JobOutcome::skipped_bc1: return RECONVERT_DETAIL_ALREADY_BC1;
    case JobOutcome::skipped_not_compressed: return RECONVERT_DETAIL_NOT_COMPRESSED;
    case JobOutcome::skipped_bc4: return RECONVERT_DETAIL_POLICY_BC4;
    case JobOutcome::skipped_bc5: return RECONVERT_DETAIL_POLICY_BC5;
    case JobOutcome::skipped_bc6h: return RECONVERT_DETAIL_POLICY_BC6H;
    case JobOutcome::failed: return RECONVERT_DETAIL_FAILED;
    case JobOutcome::converted_meanwhile: return RECONVERT_DETAIL_CONVERTED_MEANWHILE;
    case JobOutcome::resized: return RECONVERT_DETAIL_RESIZED;
    case JobOutcome::would_resize: return RECONVERT_DETAIL_WOULD_RESIZE;
    case JobOutcome::size_not_reached: return RECONVERT_DETAIL_SIZE_NOT_REACHED;
    case JobOutcome::skipped_format_kept: return RECONVERT_DETAIL_FORMAT_KEPT;
    case JobOutcome::skipped_normal_map: return RECONVERT_DETAIL_NORMAL_MAP;
    case JobOutcome::skipped_not_exact: return RECONVERT_DETAIL_NOT_EXACT;
    case JobOutcome::skipped_low_quality: return RECONVERT_DETAIL_QUALITY_FLOOR;
    case JobOutcome::skipped_unaligned: return RECONVERT_DETAIL_UNALIGNED;
    }
    // Reached only by a value that is none of the enumerators, which is then reported as a
    // failure.
    return RECONVERT_DETAIL_FAILED;
}

// Saturates instead of truncating: 0x100000001 gives 0xFFFFFFFF, where a plain cast would give 1.
// A reported 0xFFFFFFFF therefore means that much or more.
uint32_t clamp_32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

}  // namespace

// Fills `job` completely even when it returns false, so the caller must test the result before
// running it. The options' `size` decides which members are looked at: a record too short for
// `flags` acts as if no flag were set.
bool read_options(const reconvert_options& options, JobOptions& job, reconvert_report*& report) {
    const uint32_t flags = RECONVERT_HAS(reconvert_options, options, flags) ? options.flags : 0;
    const uint32_t encoder = RECONVERT_HAS(reconvert_options, options, encoder) ? options.encoder : RECONVERT_ENCODER_DEFAULT;
    report = RECONVERT_HAS(reconvert_options, options, report) ? options.report : nullptr;

    // This one flag changes several defaults below, and overrides some of the caller's other
    // choices, so it is worked out before them.
    const bool reencode = (flags & RECONVERT_REENCODE) != 0;
    // Clears whatever the caller's JobOptions held; it has to come before the assignments below.
    job = JobOptions{};
    // The flags say include while the job's members say skip, so the sense is inverted: with flags
    // 0, BC1, BC4, BC5 and BC6H are all left alone.
    job.skip_bc1 = (flags & RECONVERT_INCLUDE_BC1) == 0;
    job.skip_bc4 = (flags & RECONVERT_INCLUDE_BC4) == 0;
    job.skip_bc5 = (flags & RECONVERT_INCLUDE_BC5) == 0;
    job.skip_bc6h = (flags & RECONVERT_INCLUDE_BC6H) == 0;
    job.lossless = !reencode;
    job.keep_srgb = !reencode;
    job.dry_run = (flags & RECONVERT_DRY_RUN) != 0;
    job.replace_read_only = (flags & RECONVERT_FORCE_READ_ONLY) != 0;
    // Re-encoding keeps reconvert_dxt3's order (the opaque test before "not block-compressed"), so its statuses too.
    job.header_first = !reencode;
    // Re-encoding asks for reconvert_dxt3's bytes, so there the default encoder is the library's own.
    job.encoder = reencode && encoder == RECONVERT_ENCODER_DEFAULT ? JobEncoder::library
                                                                   : static_cast<JobEncoder>(encoder);
    job.threads = RECONVERT_HAS(reconvert_options, options, threads) ? options.threads : 0;
    job.max_size = RECONVERT_HAS(reconvert_options, options, max_size) ? options.max_size : 0;
    job.keep_format = (flags & RECONVERT_KEEP_FORMAT) != 0;
    job.output_path = RECONVERT_HAS(reconvert_options, options, output_path) ? options.output_path : nullptr;
    job.replace_output = (flags & RECONVERT_REPLACE_OUTPUT) != 0;
    // Re-encoding wins over both name and layout choices: normal maps are then not skipped, and
    // RECONVERT_INCLUDE_UNCOMPRESSED is accepted but has no effect.
    job.skip_normal_maps = (flags & RECONVERT_INCLUDE_NORMAL_MAPS) == 0 && !reencode;
    job.exact_only = (flags & RECONVERT_EXACT_ONLY) != 0;
    job.include_uncompressed = (flags & RECONVERT_INCLUDE_UNCOMPRESSED) != 0 && !reencode;
    // The floor: the default for a record without the member or with 0, none for a negative value (or a NaN).
    const float floor = RECONVERT_HAS(reconvert_options, options, min_psnr_db) ? options.min_psnr_db : 0.0f;
    // For example 0 gives the default floor, 38.5 gives 38.5, and -1 gives 0, which the job takes
    // as no floor.
    job.min_psnr_db = floor == 0.0f ? RECONVERT_DEFAULT_MIN_PSNR_DB : (floor > 0.0f ? floor : 0.0);
    // Re-encoding asks for reconvert_dxt3's bytes, for every file the policy lets through.
    if (reencode) job.min_psnr_db = 0;
    // One unknown bit refuses the whole call, even beside known flags. An encoder number above the
    // last known one was already cast into `job` above, and this result is what keeps it from
    // being used.
    return (flags & ~known_option_flags) == 0 && encoder <= last_known_encoder;
}

void write_report(reconvert_report* report, const JobReport& job) {
    if (report == nullptr) return;
    // Gates the target format and the exact mark, so a file that was left alone or failed shows 0
    // for both whatever the job had decided before it stopped.
    const bool converts = writes_texture(job.outcome);
    reconvert_report full{};
    full.hresult = job.result;
    full.detail = detail_of(job.outcome);
    full.source_format = job.source.format;
    full.target_format = converts ? job.target : 0;
    full.width = clamp_32(job.source.width);
    full.height = clamp_32(job.source.height);
    full.depth = clamp_32(job.source.depth);
    full.mip_levels = clamp_32(job.source.mip_levels);
    full.array_size = clamp_32(job.source.array_size);
    full.exact = converts && job.lossless ? 1 : 0;
    full.dimension = job.source.dimension;
    full.misc_flags = job.source.misc_flags;
    full.size_limit = job.limit_verdict;  // MipDropVerdict's values are RECONVERT_LIMIT_*'s
    full.levels_dropped = clamp_32(job.levels_dropped);
    full.width_after = clamp_32(job.after.width);
    full.height_after = clamp_32(job.after.height);
    full.depth_after = clamp_32(job.after.depth);
    full.mip_levels_after = clamp_32(job.after.mip_levels);
    full.size_after = clamp_32(job.size_after);
    // 0 stands for not measured; an unchanged top level gives infinity, which survives the
    // narrowing to float.
    full.rgb_psnr_db = job.psnr_measured ? static_cast<float>(job.rgb_psnr_db) : 0.0f;

    // Member by member, each only when the caller's record holds all of it; `size` stays the caller's.
    reconvert_report& out = *report;
#define RECONVERT_PUT(member) \
    if (RECONVERT_HAS(reconvert_report, out, member)) out.member = full.member
    RECONVERT_PUT(hresult);
    RECONVERT_PUT(detail);
    RECONVERT_PUT(source_format);
    RECONVERT_PUT(target_format);
    RECONVERT_PUT(width);
    RECONVERT_PUT(height);
    RECONVERT_PUT(depth);
    RECONVERT_PUT(mip_levels);
    RECONVERT_PUT(array_size);
    RECONVERT_PUT(exact);
    RECONVERT_PUT(dimension);
    RECONVERT_PUT(misc_flags);
    RECONVERT_PUT(size_limit);
    RECONVERT_PUT(levels_dropped);
    RECONVERT_PUT(width_after);
    RECONVERT_PUT(height_after);
    RECONVERT_PUT(depth_after);
    RECONVERT_PUT(mip_levels_after);
    RECONVERT_PUT(size_after);
    RECONVERT_PUT(rgb_psnr_db);
#undef RECONVERT_PUT
}

int32_t reconvert_with(const char16_t* path, const reconvert_options* options) {
    // Not the same as a record with no flags: null keeps every JobOptions default, so the format
    // policy is off and pixels are re-encoded.
    if (options == nullptr) return reconvert(path);
    JobOptions job;
    reconvert_report* report = nullptr;
    JobReport done;
    if (!read_options(*options, job, report)) {
        // `done` still has its initial values, so the refusal is reported as a failed outcome with
        // this result and zero sizes and formats. The file is not touched, since run_job has not
        // been called.
        done.result = E_INVALIDARG;
        write_report(report, done);
        return status_load_failed;
    }
    const int32_t status = run_job(path, job, &done);
    // Done whatever the status, so skipped and failed files get their details too.
    write_report(report, done);
    return status;
}

#undef RECONVERT_HAS

}  // namespace converter
