// Fuzz target: the DDS header decoder over any bytes as a file front.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (const char* broken = converter::fuzz::header_target(data, size)) converter::fuzz::fail(broken);
    return 0;
}
