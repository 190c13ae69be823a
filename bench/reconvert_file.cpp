// Runs the exported job on one file, as a host program would: reconvert_dxt3 from the shared library. Prints
// nothing; the exit code is the job's status (0 to 4), or 64 for a wrong command line. With no path it only calls
// the job with a null path, which gives the baseline memory of a host process that has the library loaded.
#include "reconvert.h"
#include "utf16.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: reconvert_file [FILE.dds]\n");
        return 64;
    }
    if (argc == 1) return reconvert_dxt3(nullptr) == 1 ? 0 : 1;
    std::u16string path;
    if (!converter::bench::utf8_to_utf16(argv[1], path)) {
        std::fprintf(stderr, "reconvert_file: the path is not UTF-8\n");
        return 64;
    }
    return reconvert_dxt3(path.c_str());
}
