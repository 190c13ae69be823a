// The re-encoding job behind reconvert_dxt3: load, opaque test, decompress, compress, save.
#pragma once

#include "texture/result.h"

#include <cstdint>

namespace texconv {

// Runs the job on one file and returns its status (JobStatus, 0 to 4). Keeps no state; safe on several threads at
// once for different files.
int32_t reconvert(const char16_t* path);

}  // namespace texconv
