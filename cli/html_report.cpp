/*
 * Builds the whole HTML report as one string in memory and returns it, with the style sheet inline
 * and the pictures embedded as base64 PNG, so the page needs no other file. html_report counts the
 * measured conversions, writes the lead and the totals table, then asks html_row_order for the
 * order of the files and appends one table row for each. A row is put together from cells, the
 * picture cell being the most involved. Names and reasons pass through html_escape on their way
 * into the markup, while the cell builders return finished markup that must not be escaped again.
 * No state is kept between calls, and the entries are only read.
 */
#include "cli/html_report.h"

#include "cli/text.h"

#include <algorithm>
#include <cstdio>

namespace converter::cli {
namespace {

// "1,234,567"
std::string grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: for 1234567 that
        // is before i = 1 (six left) and i = 4 (three left). The test on i keeps 123456 from
        // starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string fixed(double value, int decimals) {
    // snprintf is given the buffer's size, so a huge value is cut to 47 characters instead of
    // running past the end.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

bool is_conversion(Outcome outcome) { return outcome == Outcome::converted || outcome == Outcome::would_convert; }

// Sort groups of the rows.
int row_group(const FileEntry& e) {
    if (is_conversion(e.outcome)) return 0;
    if (e.outcome == Outcome::failed) return 1;
    if (is_skip(e.outcome)) return 2;
    return 3;
}

// Within the conversions: measured ones by PSNR (exact after every finite value), then the unmeasured.
int measure_rank(const Comparison& c) { return !c.measured ? 2 : is_exact(c) ? 1 : 0; }

std::string format_after_text(const FileEntry& e) {
    if (e.outcome == Outcome::converted)
        return e.comparison.format_after != 0 ? format_name(e.comparison.format_after) : std::string();
    // A dry run has produced no texture, so there is no format to name; a skipped or failed file
    // falls through to "unchanged", provided its source format was recognised (not 0).
    if (e.outcome == Outcome::would_convert) return std::string();
    return e.source.format != 0 ? std::string("unchanged") : std::string();
}

std::string data_png(const std::string& png) { return "data:image/png;base64," + base64(png); }

// Width and height are the size on the page, not that of the PNG: the browser does the enlarging.
// The alt text goes in unescaped, so it has to be free of quotes and markup, as the literals
// passed here are.
std::string image(const std::string& png, uint64_t width, uint64_t height, const char* alt) {
    return concat({"<img alt=\"", alt, "\" width=\"", std::to_string(width), "\" height=\"", std::to_string(height),
                   "\" src=\"", data_png(png), "\">"});
}

std::string percent_of(uint64_t part, uint64_t whole) {
    // An empty whole gives 0.00% instead of a division by zero.
    return fixed(whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole), 2) + "%";
}

// The pictures of one converted file: both thumbnails (the crop's place marked on them), both crops.
std::string pictures_cell(const Comparison& c) {
    if (!c.has_pictures) return c.measured ? "<span class=\"note\">no pictures (kept for the worst files only)</span>"
                                           : std::string();
    const Pictures& p = c.pictures;
    // Small textures are shown at a whole multiple of their size, at least 64 pixels on the longest side.
    const uint32_t longest = std::max(p.thumb_width, p.thumb_height);
    // Rounded up, so the longest side reaches at least 64: a side of 20 gives (64 + 19) / 20 = 4
    // and is shown at 80 pixels.
    const uint32_t scale = longest >= 64 ? 1 : (64 + longest - 1) / longest;
    const uint64_t tw = uint64_t{p.thumb_width} * scale;
    const uint64_t th = uint64_t{p.thumb_height} * scale;
    std::string mark;
    // An empty crop_after stands for two identical images: no mark is drawn, and the note at the
    // end takes the place of the crops.
    if (!p.crop_after.empty()) {
        // The mark is placed in percent of the full texture, not in thumbnail pixels, so it fits
        // whatever scale was chosen above: a crop at x = 256 of a width of 1024 starts at 25.000%.
        const auto share = [](uint64_t part, uint64_t whole) {
            return fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 3) + "%";
        };
        mark = concat({"<span class=\"mark\" style=\"left:", share(p.crop_x, c.width),
                       ";top:", share(p.crop_y, c.height), ";width:", share(p.crop_width, c.width),
                       ";height:", share(p.crop_height, c.height), "\"></span>"});
    }
    std::string cell;
    cell += "<figure><span class=\"thumb\">" + image(p.before, tw, th, "before") + mark +
            "</span><figcaption>before</figcaption></figure>";
    cell += "<figure><span class=\"thumb\">" + image(p.after, tw, th, "after") + mark +
            "</span><figcaption>after</figcaption></figure>";
    if (!p.crop_after.empty()) {
        // The same rounding up as for the thumbnails, applied after crop_zoom: a zoomed side of 24
        // gives (64 + 23) / 24 = 3, so 72 pixels.
        const uint64_t zoomed = std::max(p.crop_width, p.crop_height) * crop_zoom;
        const uint64_t crop_scale = zoomed >= 64 ? 1 : (64 + zoomed - 1) / zoomed;
        const uint64_t cw = p.crop_width * crop_zoom * crop_scale;
        const uint64_t ch = p.crop_height * crop_zoom * crop_scale;
        const std::string where = concat({std::to_string(p.crop_width), "x", std::to_string(p.crop_height), " at ",
                                          std::to_string(p.crop_x), ",", std::to_string(p.crop_y)});
        cell += "<figure class=\"crop\">" + image(p.crop_before, cw, ch, "before, enlarged") +
                "<figcaption>before, " + where + "</figcaption></figure>";
        cell += "<figure class=\"crop\">" + image(p.crop_after, cw, ch, "after, enlarged") +
                "<figcaption>after, x" + std::to_string(crop_zoom) + "</figcaption></figure>";
    } else {
        cell += "<span class=\"note\">identical pixels</span>";
    }
    return cell;
}

std::string row(const FileEntry& e) {
    // Empty for a conversion that was not measured, as well as for the other outcomes.
    const std::string psnr = is_conversion(e.outcome) ? psnr_text(e.comparison) : std::string();
    std::string r = concat({"<tr class=\"", row_group(e) == 0 ? "conversion" : row_group(e) == 1 ? "failed" : "other",
                            "\" data-outcome=\"", outcome_token(e.outcome), "\">"});
    r += "<td class=\"path\">" + html_escape(e.display) + "</td>";
    r += "<td class=\"outcome\"><span class=\"group\">" + html_escape(outcome_group(e.outcome)) + "</span>";
    if (!e.reason.empty()) r += "<div class=\"reason\">" + html_escape(e.reason) + "</div>";
    if (e.lossless) r += "<div class=\"note\">lossless: the source's own colour blocks</div>";
    r += "</td>";
    r += "<td class=\"format-before\">" + (e.source.format != 0 ? html_escape(format_name(e.source.format)) : "") +
         "</td>";
    r += "<td class=\"format-after\">" + html_escape(format_after_text(e)) + "</td>";
    // For an entry with `decided` set the size cells stay blank, so that no number is shown which
    // could be taken for a real size.
    const bool sized = !e.decided;
    r += "<td class=\"n bytes-before\">" + (sized ? grouped(e.size_before) : std::string()) + "</td>";
    r += "<td class=\"n bytes-after\">" + (sized ? grouped(e.size_after) : std::string()) + "</td>";
    r += "<td class=\"n psnr\">" + html_escape(psnr) + "</td>";
    // Markup already, hence no html_escape around it.
    r += "<td class=\"pictures\">" + (e.outcome == Outcome::converted ? pictures_cell(e.comparison) : "") + "</td>";
    r += "</tr>\n";
    return r;
}

// The .mark rule depends on .thumb being position:relative, as its percentages are taken from that
// box. The minimum of 3px keeps the mark visible when the crop is a tiny share of a large texture,
// and image-rendering:pixelated keeps enlarged pixels sharp.
constexpr const char* style = R"(body{font:14px/1.45 system-ui,sans-serif;margin:24px;color:#1d1d1f;background:#fff}
h1{font-size:22px;margin:0 0 4px}
p.lead{margin:0 0 16px;color:#555}
table{border-collapse:collapse}
#totals{margin-bottom:20px}
#totals th{text-align:left;font-weight:600;padding:2px 16px 2px 0}
#totals td{padding:2px 8px}
#files th{text-align:left;background:#f2f2f4;padding:6px 8px;position:sticky;top:0}
#files td{padding:6px 8px;border-top:1px solid #e3e3e6;vertical-align:top}
td.n{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
td.path{min-width:12em;max-width:30em;overflow-wrap:anywhere}
.group{font-weight:600}
tr.failed .group{color:#b3261e}
tr.other .group{color:#666}
.reason{color:#555;font-size:12px;max-width:24em}
.note{color:#777;font-size:12px}
td.pictures{white-space:nowrap}
figure{display:inline-block;margin:0 8px 0 0;vertical-align:top}
figcaption{font-size:11px;color:#666}
img{display:block;image-rendering:pixelated;background:#ccc}
.thumb{position:relative;display:inline-block}
.mark{position:absolute;box-sizing:border-box;border:1px solid #ff00d4;outline:1px solid #000;
min-width:3px;min-height:3px}
)";

}  // namespace

// Makes text fit for element content and for attributes in either kind of quotes. The result is
// valid UTF-8 whatever the input: bytes that cannot be shown become U+FFFD, so a file name with
// broken encoding still gives a readable row.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto bad = [&out]() { out += "\xEF\xBF\xBD"; };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                // Tab and newline are the only control characters kept; a carriage return is
                // replaced like the rest.
                if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
                    bad();
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length from the lead byte, then continuation bytes, no overlong forms, no surrogates,
        // nothing above U+10FFFF; C1 controls are refused as the ASCII ones are.
        const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // Takes the payload bits of the lead byte; with length 0 the value is meaningless, and
        // `valid` below keeps it from being used.
        uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // The length test comes before the loop reads ahead, so a sequence cut off by the end of
        // the text is refused without reading beyond it.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            bad();
            // Only one byte is passed over, so that what follows is looked at afresh: E2 41 gives
            // one U+FFFD and then "A", where skipping the supposed three bytes would swallow good
            // text.
            ++i;
            continue;
        }
        // A whole sequence that may not be shown (overlong, a surrogate, beyond Unicode, a C1 control) is one U+FFFD.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code <= 0x9F)) {
            bad();
            // Here the bytes do belong together, so all are passed over: ED A0 80 decodes to D800,
            // a surrogate, and leaves a single U+FFFD.
            i += length;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

// Each three bytes become four characters of six bits, the last group padded with "=": the single
// byte "M" (4D) gives "TQ==".
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final length, so the string is not reallocated while large pictures are encoded: 4
    // bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        // Missing bytes are shifted in as zeros, which keeps the ones present in the top bits
        // where the lookups below expect them.
        for (size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += n > 1 ? alphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? alphabet[v & 63] : '=';
    }
    return out;
}

// Returns indices and leaves the entries in place. Conversions come lowest PSNR first, so 31.2,
// exact, unmeasured and 28.5 are listed as 28.5, 31.2, exact, unmeasured; the other groups go by
// displayed path.
std::vector<size_t> html_row_order(const std::vector<FileEntry>& entries) {
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Being stable, the sort leaves entries with equal keys in the order they were given, so the
    // same input gives the same page.
    std::stable_sort(order.begin(), order.end(), [&entries](size_t i, size_t j) {
        const FileEntry& a = entries[i];
        const FileEntry& b = entries[j];
        if (row_group(a) != row_group(b)) return row_group(a) < row_group(b);
        if (row_group(a) == 0) {
            const int ra = measure_rank(a.comparison);
            const int rb = measure_rank(b.comparison);
            if (ra != rb) return ra < rb;
            if (ra == 0 && a.comparison.psnr_db != b.comparison.psnr_db)
                return a.comparison.psnr_db < b.comparison.psnr_db;
        }
        return a.display < b.display;
    });
    return order;
}

std::string psnr_text(const Comparison& c) {
    if (!c.measured) return std::string();
    return is_exact(c) ? std::string("exact") : fixed(c.psnr_db, 2) + " dB";
}

std::string html_report(const std::vector<FileEntry>& entries, const Totals& t, const BatchRun& run,
                        const Options& options) {
    // The outcome's enum value is the index into by_outcome.
    const auto count = [&t](Outcome o) { return t.by_outcome[static_cast<size_t>(o)]; };
    const uint64_t conversions = count(Outcome::converted) + count(Outcome::would_convert);
    uint64_t measured = 0;
    uint64_t exact = 0;
    // Points into `entries`, which outlives its use here. It stays null when nothing was measured
    // or every measured file was exact; the lowest PSNR cell tells the two apart by `measured`.
    const Comparison* worst = nullptr;
    for (const FileEntry& e : entries) {
        if (e.outcome != Outcome::converted || !e.comparison.measured) continue;
        ++measured;
        if (is_exact(e.comparison))
            ++exact;
        else if (worst == nullptr || e.comparison.psnr_db < worst->psnr_db)
            worst = &e.comparison;
    }
    // The sizes are unsigned, so without the test a total that grew, say from 100 to 120 bytes,
    // would wrap to an enormous saving; it is shown as 0.
    const uint64_t saved = t.size_before > t.size_after ? t.size_before - t.size_after : 0;

    std::string h;
    // A first guess that covers the text of the rows; embedded pictures take the string beyond it,
    // and it then grows by itself.
    h.reserve(4096 + entries.size() * 512);
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<title>reconvert report</title>\n<style>\n";
    h += style;
    h += "</style>\n</head>\n<body>\n<h1>reconvert report</h1>\n<p class=\"lead\">";
    h += concat({grouped(t.files), t.files == 1 ? " file" : " files", " in ",
                 html_escape(human_duration(run.seconds))});
    // Each addition opens with "; " and none closes the sentence: the full stop comes with the
    // PSNR explanation after the last of them.
    if (options.dry_run) h += "; dry run: nothing was written";
    if (options.lossless) h += "; --lossless";
    if (options.include_bc1) h += "; --include-bc1";
    if (options.reencode) h += "; --reencode";
    if (options.encoder != 0) h += concat({"; --encoder ", encoder_label(options)});
    // An interruption is named in preference to an early stop when both are set.
    if (run.interrupt_signal != 0) h += "; interrupted: files not processed are listed last";
    else if (run.stopped_early) h += "; stopped after a failure (--fail-fast)";
    h += ". PSNR: of each converted texture's top-level image against the original, over R, G and B (higher is "
         "closer; exact: the same pixels). The crop shows the square that changed most.</p>\n";

    h += "<table id=\"totals\">\n";
    // All three arguments go into the markup as they are, so they must not hold text that needs
    // escaping. The key becomes the data-total attribute, which stays the same when a dry run
    // changes the words.
    const auto total = [&h](const char* key, const char* words, const std::string& value) {
        h += concat({"<tr><th>", words, "</th><td class=\"n\" data-total=\"", key, "\">", value, "</td></tr>\n"});
    };
    total("files", "Files", grouped(t.files));
    total("converted", options.dry_run ? "Would convert" : "Converted", grouped(conversions));
    total("skipped", "Skipped", grouped(t.skipped));
    total("failed", "Failed", grouped(count(Outcome::failed)));
    total("not_processed", "Not processed", grouped(count(Outcome::not_processed)));
    total("size_before", "Bytes before", grouped(t.size_before));
    total("size_after", "Bytes after", grouped(t.size_after));
    // With 1000 bytes before and 750 after, this shows 250 and 25.00%.
    total("bytes_saved", options.dry_run ? "Would be saved" : "Saved",
          concat({grouped(saved), " (", human_size(saved), ", ", percent_of(saved, t.size_before), ")"}));
    // Only files really converted are counted as measured, so in a dry run these rows would have
    // nothing to tell.
    if (!options.dry_run) {
        total("measured", "PSNR measured", grouped(measured));
        total("exact", "Exact", grouped(exact));
        total("lowest_psnr", "Lowest PSNR", worst != nullptr ? psnr_text(*worst) : measured > 0 ? "exact" : "");
    }
    h += "</table>\n";

    h += "<table id=\"files\">\n<thead><tr><th>File</th><th>Outcome</th><th>Format before</th><th>Format after</th>"
         "<th>Bytes before</th><th>Bytes after</th><th>RGB PSNR</th><th>Before and after</th></tr></thead>\n<tbody>\n";
    for (size_t index : html_row_order(entries)) h += row(entries[index]);
    h += "</tbody>\n</table>\n</body>\n</html>\n";
    return h;
}

}  // namespace converter::cli
