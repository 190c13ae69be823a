// Fuzz target: the whole job through the exported reconvert_dxt3, over any bytes as a texture file.
#include "fuzz/targets.h"
#include "reconvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string name = converter::fuzz::work_file_name("job");
    if (const char* broken = converter::fuzz::job_target(data, size, name, reconvert_dxt3)) converter::fuzz::fail(broken);
    return 0;
}
