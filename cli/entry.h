// One file of a batch: where it is, and what became of it.
#pragma once

#include "cli/report/image_diff.h"
#include "texture/result.h"
#include "texture/surface_set.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace converter::cli {

enum class Outcome : uint8_t {
    converted,               // rewritten as BC1
    would_convert,           // a dry run found it convertible
    skipped_alpha,           // alpha carries information
    skipped_empty,           // no surfaces
    skipped_bc1,             // already BC1
    skipped_not_compressed,  // not block-compressed
    skipped_bc4,             // BC4, left alone by the format policy: no space to gain
    skipped_bc5,             // BC5, left alone by the format policy: two channels, usually a normal map
    skipped_bc6h,            // BC6H, left alone by the format policy: HDR, which BC1 would clip
    skipped_link,            // a symbolic link met inside a folder: not followed
    skipped_special,         // not a regular file (a pipe, a device...)
    skipped_backup,          // a folder of backups made by --backup: never searched
    failed,                  // could not be read, converted, written or backed up
    not_processed,           // the run was stopped before this file's turn
    skipped_hard_links,      // the file has more than one name; converting would split them (--break-hard-links)
    skipped_read_only,       // read-only; left as it is (--force)
    leftover,                // a save's temporary file left by an interrupted run
    leftover_removed,        // such a leftover, removed (--remove-leftovers)
    skipped_converted_meanwhile,  // another program (another run) converted it meanwhile to exactly these bytes
    excluded,                // a file or folder an --exclude pattern matches: left alone, never opened
    skipped_size_not_reached,     // above its size limit, but its mip levels cannot bring it there
    skipped_format_kept,          // within its size limit, and --keep-format: nothing to do
    skipped_output_exists,        // --output: a file this tool did not write for it is already there
    skipped_normal_map,           // a normal map by its name, which would be re-encoded (--include-normal-maps)
    skipped_not_exact,            // would be re-encoded, and --lossless asks for exact conversions only
    skipped_low_quality,          // re-encoded, it would keep less than the quality floor (--min-psnr)
    skipped_unaligned,            // uncompressed, included, but its top level's sides are not multiples of 4
};
constexpr size_t outcome_count = 27;

// How old a leftover must be (by its modification time) before --remove-leftovers removes it: a younger one may
// belong to a run still in progress.
constexpr int64_t leftover_age_seconds = 300;

// The file that marks a folder of backups (written when the first backup goes into it), so that no later run
// converts the originals kept there.
constexpr const char* backup_marker = ".reconvert-backup";

struct FileEntry {
    // Paths are kept as their native text (a path object holds each of its parts too): a record per file of a
    // collection of any size stays small. They convert to std::filesystem::path where one is needed.
    std::filesystem::path::string_type path;      // where the file is read and written
    std::string display;             // the name people see; the report is sorted on it
    std::filesystem::path::string_type relative;  // below the PATH argument it was found under (the backup's name)
    bool decided = false;            // the walk already decided the outcome: there is nothing to process
    Outcome outcome = Outcome::not_processed;
    int32_t status = -1;             // the job's status, -1 when no job ran
    HRESULT result = S_OK;           // the failing result of the step that failed
    std::string reason;              // why, in words
    TextureInfo source{};            // the loaded texture (zero when it could not be loaded)
    PixelFormat target = 0;          // the BC1 format written (or that would be), 0 when none
    bool lossless = false;           // converted (or would be) exactly, by taking the colour blocks over
    uint64_t size_before = 0;
    uint64_t size_after = 0;         // a dry run gives the size the BC1 file would have
    std::string backup;              // the backup kept of the original, empty when none
    std::string output;              // --output: where the converted texture went (or would go), empty when nowhere
    uint32_t size_limit = 0;         // the size limit that applied (--max-size), 0 none
    double min_psnr = 0;             // the quality floor that applied
    uint32_t limit_result = 0;       // RECONVERT_LIMIT_*: what the limit did
    uint64_t levels_dropped = 0;     // largest mip levels dropped (converted, or would be)
    TextureInfo after{};             // the texture written (or that would be): its shape and format
    Comparison comparison;           // top-level image before and after (measured when a report asks for it)
};

// The short word of an outcome's group: "converted", "would convert", "skipped", "failed", "not processed".
const char* outcome_group(Outcome outcome);
// The machine-readable name used in the JSON report ("skipped_alpha", ...).
const char* outcome_token(Outcome outcome);
// A sentence for the skips ("the alpha channel carries information"); empty for the others.
const char* skip_reason(Outcome outcome);
bool is_skip(Outcome outcome);

// DXGI_FORMAT names without their prefix ("BC3_UNORM"); "format N" for codes without a name.
std::string format_name(PixelFormat format);

}  // namespace converter::cli
