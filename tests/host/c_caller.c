/* A host written in C: the public header compiled as C, the option and report records filled in C, and the export
   called through the pointer the C++ test found in the loaded library. */
#include "reconvert.h"

#include <stddef.h>
#include <string.h>

/* The records' layout as C sees it, for the C++ side to compare with its own: sizes, then offsets. */
size_t c_record_layout(int which) {
    switch (which) {
    case 0: return sizeof(reconvert_options);
    case 1: return offsetof(reconvert_options, flags);
    case 2: return offsetof(reconvert_options, encoder);
    case 3: return offsetof(reconvert_options, threads);
    case 4: return offsetof(reconvert_options, report);
    case 5: return sizeof(reconvert_report);
    case 6: return offsetof(reconvert_report, detail);
    case 7: return offsetof(reconvert_report, target_format);
    case 8: return offsetof(reconvert_report, array_size);
    case 9: return offsetof(reconvert_report, exact);
    case 10: return offsetof(reconvert_report, misc_flags);
    case 11: return offsetof(reconvert_options, max_size);
    case 12: return offsetof(reconvert_report, size_limit);
    case 13: return offsetof(reconvert_report, size_after);
    case 14: return offsetof(reconvert_options, output_path);
    case 15: return offsetof(reconvert_options, min_psnr_db);
    case 16: return offsetof(reconvert_report, rgb_psnr_db);
    default: return 0;
    }
}

int32_t c_call_with_options(reconvert_with_options_fn call, const char16_t* path, uint32_t flags, uint32_t max_size,
                            reconvert_report* report) {
    reconvert_options options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.flags = flags;
    options.encoder = RECONVERT_ENCODER_DEFAULT;
    memset(report, 0, sizeof *report);
    report->size = sizeof *report;
    options.report = report;
    options.max_size = max_size;
    return call(path, &options);
}
