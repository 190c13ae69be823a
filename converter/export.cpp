// The library's two exports. Everything they do lives in the job (converter/job.h); the second reads its options
// first (converter/with_options.h).
#define RECONVERT_BUILD 1
#include "reconvert.h"

#include "converter/job.h"
#include "converter/with_options.h"

extern "C" RECONVERT_API int32_t reconvert_dxt3(const char16_t* path) { return converter::reconvert(path); }

extern "C" RECONVERT_API int32_t reconvert_with_options(const char16_t* path, const reconvert_options* options) {
    return converter::reconvert_with(path, options);
}
