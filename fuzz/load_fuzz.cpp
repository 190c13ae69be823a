// Fuzz target: the DDS loader over any bytes as a whole file.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string name = texconv::fuzz::work_file_name("load");
    if (const char* broken = texconv::fuzz::load_target(data, size, name)) texconv::fuzz::fail(broken);
    return 0;
}
