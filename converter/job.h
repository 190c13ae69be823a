// The job behind both exports: load, the format policy, opaque test, then exact transcoding or decompress and
// compress, and save. With default options it is reconvert_dxt3's job exactly.
#pragma once

#include "texture/result.h"
#include "texture/surface_set.h"

#include <cstdint>

namespace converter {

// What the job did with one file, in more detail than its status.
enum class JobOutcome : uint32_t {
    converted,               // rewritten as BC1
    would_convert,           // a dry run found it convertible; nothing written
    skipped_alpha,           // alpha carries information; left alone
    skipped_empty,           // no surfaces; left alone
    skipped_bc1,             // already BC1 and the caller asked to leave such files alone (status 6)
    skipped_not_compressed,  // not block-compressed; left alone (status 2)
    skipped_bc4,             // BC4 left alone by the policy: BC1 has the same size, nothing to gain (status 5)
    skipped_bc5,             // BC5 left alone by the policy: two channels, usually a normal map (status 5)
    skipped_bc6h,            // BC6H left alone by the policy: HDR, which BC1 would clip (status 5)
    failed,                  // load, decompression, compression or save failed
    converted_meanwhile,     // another program (another run) converted it meanwhile to exactly these bytes (status 0)
    resized,                 // its largest mip levels dropped to fit the size limit, its format kept (status 0)
    would_resize,            // a dry run found it would be resized so
    size_not_reached,        // above the size limit, but its mip levels cannot bring it there; left alone (status 7)
    skipped_format_kept,     // within the size limit, and only the limit applies (keep_format); left alone
    skipped_normal_map,      // a normal map by its name, which would be re-encoded from pixels (status 5)
    skipped_not_exact,       // would be re-encoded from pixels, and only exact conversions are asked (status 5)
    skipped_low_quality,     // re-encoded, its top level would keep an RGB PSNR below the floor (status 5)
    skipped_unaligned,       // uncompressed, included, but its top level's sides are not multiples of 4 (status 5)
};

// The BC1 encoder for textures that are re-encoded from their pixels (the values of RECONVERT_ENCODER_*).
enum class JobEncoder : uint32_t {
    best = 0,          // the best encoder this version has: high_quality
    library = 1,       // the library's own weighted encoder, as reconvert_dxt3 uses
    high_quality = 2,  // the high-quality encoder (bc/bc1_hq_encoder.h), its default level
    exhaustive = 3,    // the same encoder trying every partition
};

// Whether the outcome wrote a texture (or, in a dry run, would): the report's target and size after describe it.
constexpr bool writes_texture(JobOutcome outcome) {
    return outcome == JobOutcome::converted || outcome == JobOutcome::would_convert ||
           outcome == JobOutcome::converted_meanwhile || outcome == JobOutcome::resized ||
           outcome == JobOutcome::would_resize;
}

// Every member's default is reconvert_dxt3's behaviour.
struct JobOptions {
    bool skip_bc1 = false;   // textures already stored as BC1: left alone whatever their alpha (status 6)
    bool skip_bc4 = false;   // the format policy: BC4, BC5 and BC6H textures left alone (status 5)
    bool skip_bc5 = false;
    bool skip_bc6h = false;
    bool lossless = false;   // BC2/BC3 (UNORM, typeless or sRGB): take the colour blocks over instead of re-encoding;
                             // an sRGB source becomes BC1_UNORM_SRGB
    bool keep_srgb = false;  // an sRGB texture that is re-encoded becomes BC1_UNORM_SRGB holding its sRGB values,
                             // instead of BC1_UNORM holding linear ones
    bool dry_run = false;    // load and decide, but convert and write nothing
    JobEncoder encoder = JobEncoder::library;
    uint32_t threads = 0;    // threads for this file: 0 automatic, 1 only the calling thread
    bool replace_read_only = false;  // convert a read-only file too, and keep it read-only
    uint64_t max_size = 0;           // the size limit: the longest side of the top level at most this; 0 none
    const char16_t* output_path = nullptr;  // where the new file goes (the source is only read); null: in place
    bool replace_output = false;     // with output_path: replace a file already there (else it fails, 80)
    bool keep_format = false;        // only the size limit applies: no texture changes format
    bool skip_normal_maps = false;   // a texture named as a normal map (named_as_normal_map) is not re-encoded from
                                     // its pixels; exact transcoding of its colour blocks goes on
    bool exact_only = false;         // nothing is re-encoded from pixels: only exact conversions
    bool include_uncompressed = false;  // opaque uncompressed textures of 8 bits a channel or less become BC1, those
                                        // with real alpha BC3 (sRGB kept), with the high-quality encoders
    double min_psnr_db = 0;          // the quality floor of textures re-encoded from pixels: the RGB PSNR of the new
                                     // top level against the old one, below which the file is left; 0 none
    bool header_first = false;       // a texture that is not block-compressed is left (skipped_not_compressed) on its
                                     // header alone, whatever its alpha, before any pixel is read (the format policy
                                     // is always decided on the header)
};

struct JobReport {
    JobOutcome outcome = JobOutcome::failed;
    HRESULT result = S_OK;    // the first failing result of the step that failed, S_OK otherwise
    TextureInfo source{};     // the loaded texture's description (zero when loading failed)
    PixelFormat target = 0;   // the BC1 format written (or that a dry run would write); 0 when nothing is
    bool lossless = false;    // the BC1 blocks are (or in a dry run, would be) the source's own colour blocks
    // The size limit: what it did (MipDropVerdict, dds/mip_drop.h; within_limit without one) and the levels dropped.
    uint32_t limit_verdict = 0;
    uint64_t levels_dropped = 0;
    TextureInfo after{};       // the texture written (or that would be): its shape and format; zero when none
    uint64_t size_after = 0;   // bytes of the file written (or that would be); 0 when none
    bool psnr_measured = false;  // a texture re-encoded from pixels: what its new top level keeps of the old one
    double rgb_psnr_db = 0;      // RGB PSNR in dB; infinity when no pixel changed
};

// Runs the job on one file and returns its status (JobStatus: 0 to 4, and 5 or 6 only when the options skip BC1 or
// a format). Keeps no state; safe on several threads at once for different files. `report` may be null. A path that
// is a symbolic link converts the file it leads to, beside that file. If the file is changed by another program while
// it is converted (it is no longer the file that was read when the new one is about to replace it), nothing is
// replaced: status 4 with HRESULT_FROM_WIN32(ERROR_FILE_INVALID); unless the file there now holds exactly the bytes
// this job would write (another run converted it meanwhile): then status 0, outcome converted_meanwhile.
int32_t run_job(const char16_t* path, const JobOptions& options, JobReport* report);

// How much of a texture's top level the job reads first when it has alpha (its first block rows): where real alpha
// usually shows, so most textures with it are left without reading the rest.
constexpr uint64_t alpha_look_bytes = 256 * 1024;
// A page's worth is looked at first, then up to alpha_look_bytes: most real alpha shows at once.
constexpr uint64_t alpha_first_look_bytes = 4096;

// The uncompressed layouts that can be encoded as BC1 or BC3 (include_uncompressed): 8 bits a channel or less, the
// DX10 RGBA, BGRA and BGRX formats (UNORM and sRGB) and the formats the legacy 32-, 24-, 16- and 8-bit RGB layouts
// load as (B5G6R5 read by the compressions' own row reader).
bool encodable_uncompressed(PixelFormat format);

// Whether the file's name before ".dds" ends in "_n", "_msn", "_nm", "_nrm" or "_normal" (any case): how most games
// and their modders name normal maps.
bool named_as_normal_map(const char16_t* path);

// The exported job: no options, no report.
int32_t reconvert(const char16_t* path);

// The processors this process may use: what an automatic thread count (JobOptions::threads 0) takes when
// CONVERTER_THREADS is not set.
uint32_t job_processors();
// CONVERTER_THREADS as the job reads it: a whole number from 1 to 65535, or 0 when it is unset or anything else.
uint32_t job_threads_from_environment();

// A short English description of an outcome, for people.
const char* describe_outcome(JobOutcome outcome);

}  // namespace converter
