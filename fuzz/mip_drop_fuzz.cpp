// Fuzz target: mip drop plans over any bytes as a whole file, applied in memory.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* broken = converter::fuzz::mip_drop_target(data, size)) converter::fuzz::fail(broken);
    return 0;
}
