// The HTML report of a batch: one self-contained page (pictures inline as PNG data, no scripts, nothing fetched)
// with the totals, then one row per file: its path, outcome and reason, format and size before and after, the RGB
// PSNR of its top-level image against the original, and for converted files thumbnails before and after with an
// enlarged crop of the region that changed most.
#pragma once

#include "cli/batch.h"
#include "cli/entry.h"
#include "cli/options.h"
#include "cli/report/report.h"

#include <string>
#include <string_view>
#include <vector>

namespace converter::cli {

// Text for HTML: & < > " ' as character references; bytes that are not UTF-8 and control characters other than
// tab and line feed become U+FFFD. Safe inside elements and quoted attributes.
std::string html_escape(std::string_view utf8);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

// The order of the report's rows, as indices into `entries`: converted files (and dry-run ones) by PSNR, worst
// first, exact ones after them and unmeasured ones last; then failed, skipped and not processed files. Within each,
// by path.
std::vector<size_t> html_row_order(const std::vector<FileEntry>& entries);

// The path as a row shows it: whole when it has at most `limit` characters; else the folder it was found under (the
// path before `relative`, its middle elided when it takes more than half), then the rest: its first folder when
// it fits, an ellipsis and as many of its last parts as fit, the file name always (itself elided in its middle when it alone is
// too long).
std::string short_path(std::string_view path, std::string_view relative, size_t limit = 72);

// "exact", "41.83 dB" or "" when not measured: the PSNR as the report shows it.
std::string psnr_text(const Comparison& comparison);

// The whole page: the totals, with a count per skip and failure reason; conversions worst first, each with its
// pictures on a row of its own below it; failures; skipped files in one collapsed section per reason.
std::string html_report(const std::vector<FileEntry>& entries, const Totals& totals, const BatchRun& run,
                        const Options& options);

}  // namespace converter::cli
