// reconvert_with_options: the caller's options record read into JobOptions, the job, and the report record filled in.
// Both records start with their own size, so callers built against an older (smaller) or newer (larger) header
// work: only the members that lie wholly inside the caller's size are read or written.
#pragma once

#include "converter/job.h"
#include "reconvert.h"

#include <cstdint>

namespace converter {

// The flags and encoders this version knows.
constexpr uint32_t known_option_flags = RECONVERT_REENCODE | RECONVERT_INCLUDE_BC4 | RECONVERT_INCLUDE_BC5 |
                                        RECONVERT_INCLUDE_BC6H | RECONVERT_INCLUDE_BC1 | RECONVERT_DRY_RUN |
                                        RECONVERT_FORCE_READ_ONLY | RECONVERT_KEEP_FORMAT |
                                        RECONVERT_REPLACE_OUTPUT | RECONVERT_INCLUDE_NORMAL_MAPS |
                                        RECONVERT_EXACT_ONLY | RECONVERT_INCLUDE_UNCOMPRESSED;
constexpr uint32_t last_known_encoder = RECONVERT_ENCODER_EXHAUSTIVE;

// Reads `options` (not null) into `job` and `report`. Members beyond the caller's size keep their defaults (zero,
// like a zeroed record): the format policy on, exact transcoding, no report. False, with `report` still read, for a
// flag or an encoder this version does not know: the call then refuses rather than guess what was meant.
bool read_options(const reconvert_options& options, JobOptions& job, reconvert_report*& report);

// Fills `report` (may be null) with what the call did, never past its own `size`, which is left as it is.
void write_report(reconvert_report* report, const JobReport& job);

// The export's body. A null `options` is reconvert_dxt3's job exactly.
int32_t reconvert_with(const char16_t* path, const reconvert_options* options);

}  // namespace converter
