// Fuzz target: the DDS loader over any bytes as a whole file.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string name = converter::fuzz::work_file_name("load");
    if (const char* broken = converter::fuzz::load_target(data, size, name)) converter::fuzz::fail(broken);
    return 0;
}
