// The library's only export. Everything it does lives in the job (converter/job.h).
#define RECONVERT_BUILD 1
#include "reconvert.h"

#include "converter/job.h"

extern "C" RECONVERT_API int32_t reconvert_dxt3(const char16_t* path) { return converter::reconvert(path); }
