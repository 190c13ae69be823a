// The re-encoding job behind reconvert_dxt3: load, opaque test, decompress, compress, save.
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
    skipped_bc1,             // already BC1 and the caller asked to leave such files alone
    skipped_not_compressed,  // not block-compressed; left alone (status 2)
    failed,                  // load, decompression, compression or save failed
};

struct JobOptions {
    bool skip_bc1 = false;  // leave textures already stored as BC1 alone (re-encoding them only loses quality)
    bool dry_run = false;   // load and test opacity, but convert and write nothing
    bool lossless = false;  // BC2/BC3 (UNORM or typeless): take the colour blocks over instead of re-encoding
};

struct JobReport {
    JobOutcome outcome = JobOutcome::failed;
    HRESULT result = S_OK;    // the first failing result of the step that failed, S_OK otherwise
    TextureInfo source{};     // the loaded texture's description (zero when loading failed)
    bool lossless = false;    // the BC1 blocks are (or in a dry run, would be) the source's own colour blocks
};

// Runs the job on one file and returns its status (JobStatus, 0 to 4). Keeps no state; safe on several threads at
// once for different files. `report` may be null.
int32_t run_job(const char16_t* path, const JobOptions& options, JobReport* report);

// The exported job: no options, no report.
int32_t reconvert(const char16_t* path);

// A short English description of an outcome, for people.
const char* describe_outcome(JobOutcome outcome);

}  // namespace converter
