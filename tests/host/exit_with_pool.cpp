// A host process that ends while the library's worker threads are parked: it loads the library, converts a texture
// large enough to start workers, checks that they are there, and returns from main, after unloading the library
// first when given "unload". The process must end with status 0, neither hanging nor crashing.
//   exit_with_pool keep|unload
#include "reconvert.h"
#include "support/dds_file.h"
#include "support/process_threads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    using namespace converter::test;
    if (argc != 2 || (std::strcmp(argv[1], "keep") != 0 && std::strcmp(argv[1], "unload") != 0)) {
        std::fprintf(stderr, "usage: exit_with_pool keep|unload\n");
        return 64;
    }
    DdsFront front;
    front.width = front.height = 1024;
    front.pf_fourcc = fourcc("DXT3");
    Bytes file = dds_front(front);
    for (uint32_t b = 0; b < 256u * 256u; ++b)
        append(file, bc2_block_uniform(15, color_block(uint16_t(0x8000 | b), 0x0010, uint8_t(b & 3))));
    const std::string name = std::string("exit-with-pool-") + argv[1] + ".dds";
    if (!write_file(name, file)) return 10;

#if defined(_WIN32)
    std::wstring library_name;
    for (const char* c = CONVERTER_LIBRARY_NAME; *c; ++c) library_name += static_cast<wchar_t>(*c);
    HMODULE library = LoadLibraryW(library_name.c_str());
    if (library == nullptr) return 11;
    auto reconvert = reinterpret_cast<reconvert_dxt3_fn>(reinterpret_cast<void*>(GetProcAddress(library, "reconvert_dxt3")));
#else
    void* library = dlopen(CONVERTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 11;
    auto reconvert = reinterpret_cast<reconvert_dxt3_fn>(dlsym(library, "reconvert_dxt3"));
#endif
    if (reconvert == nullptr) return 12;
    const std::u16string path(name.begin(), name.end());
    if (reconvert(path.c_str()) != 0) return 13;
    std::remove(name.c_str());
    const int threads = threads_in_process();
    if (threads < 2) {
        std::fprintf(stderr, "exit_with_pool: no worker was alive after the call (%d threads)\n", threads);
        return 14;
    }
    if (std::strcmp(argv[1], "unload") == 0) {
#if defined(_WIN32)
        FreeLibrary(library);
#else
        dlclose(library);
#endif
    }
    return 0;
}
