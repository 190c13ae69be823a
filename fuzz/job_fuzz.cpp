// Fuzz target: the whole job through the exported reconvert_dxt3, over any bytes as a texture file, and then through
// reconvert_with_options with flags taken from the bytes' last one.
#include "fuzz/targets.h"
#include "reconvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string name = converter::fuzz::work_file_name("job");
    if (const char* broken = converter::fuzz::job_target(data, size, name, reconvert_dxt3)) converter::fuzz::fail(broken);
    // The low five bits: the re-encode and include flags; bit 5: a dry run.
    const uint32_t flags = size == 0 ? 0u : data[size - 1] & 0x3Fu;
    if (const char* broken =
            converter::fuzz::options_target(data, size, name, flags, reconvert_with_options, reconvert_dxt3))
        converter::fuzz::fail(broken);
    return 0;
}
