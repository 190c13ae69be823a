/*
 * Turns the results of a batch into one HTML page that carries its style sheet and its pictures
 * within itself. html_report first gathers the PSNR figures, then writes the heading and the
 * totals, and last deals the entries, in the order html_row_order gives, to sections whose lines
 * come from row and skipped_row. Paths, reasons and format names pass through html_escape on their
 * way into the page, while numbers and fixed markup go in directly. The page is returned as a
 * string; the entries are only read, and pointers to them are held while it is built.
 */
#include "cli/report/html_report.h"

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
        // A comma goes in wherever a multiple of three digits is left: in 1234567 at i = 1 (six
        // left) and i = 4 (three left). The test for i > 0 keeps 123 from becoming ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string fixed(double value, int decimals) {
    char buffer[48];
    // snprintf never writes past the buffer: a number longer than 47 characters loses its end.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// The skip reasons in the order the totals and the sections list them: the common ones first.
constexpr Outcome skip_order[] = {
    Outcome::skipped_alpha,      Outcome::skipped_not_compressed, Outcome::skipped_bc1,
    Outcome::skipped_bc4,        Outcome::skipped_bc5,            Outcome::skipped_bc6h,
    Outcome::skipped_empty,      Outcome::skipped_link,           Outcome::skipped_special,
    Outcome::skipped_backup,     Outcome::skipped_hard_links,     Outcome::skipped_read_only,
    Outcome::skipped_converted_meanwhile, Outcome::excluded, Outcome::skipped_size_not_reached,
    Outcome::skipped_format_kept, Outcome::skipped_output_exists, Outcome::skipped_normal_map,
    Outcome::skipped_not_exact, Outcome::skipped_low_quality, Outcome::skipped_unaligned};

// Characters of UTF-8 text (bytes that do not continue a sequence), and its first and last `n` of them.
size_t characters(std::string_view text) {
    size_t n = 0;
    // Continuation bytes look like 10xxxxxx, so masking with 0xC0 leaves 0x80 for them alone. C3
    // A9, one accented letter, counts once.
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}
std::string_view first_characters(std::string_view text, size_t n) {
    // Stops in front of the lead byte that follows the n-th character, not right after the n-th
    // lead byte, so the last character kept has all its bytes. A text with fewer characters is
    // returned whole.
    size_t i = 0;
    for (size_t seen = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) break;
    return text.substr(0, i);
}
std::string_view last_characters(std::string_view text, size_t n) {
    size_t i = text.size();
    // Walks back until n lead bytes have been passed. A lead byte is the first of its sequence, so
    // the result never starts in the middle of a character.
    for (size_t seen = 0; i > 0 && seen < n;) seen += (static_cast<unsigned char>(text[--i]) & 0xC0) != 0x80;
    return text.substr(i);
}

// At most `limit` characters: the beginning and the end, with an ellipsis between.
std::string elide_middle(std::string_view text, size_t limit) {
    if (characters(text) <= limit) return std::string(text);
    // One character is set aside for the ellipsis, and an odd one goes to the end: a limit of 10
    // keeps 9, four in front and five behind.
    const size_t keep = limit > 1 ? limit - 1 : 0;
    return concat({first_characters(text, keep / 2), "\xE2\x80\xA6", last_characters(text, keep - keep / 2)});
}

bool is_separator(char c) {
#ifdef _WIN32
    // The backslash separates folders only on Windows; elsewhere it may be part of a file name.
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// Planned and finished conversions share a section of the page, a sort group and a line of the
// totals.
bool is_conversion(Outcome outcome) { return outcome == Outcome::converted || outcome == Outcome::would_convert; }

// Sort groups of the rows.
int row_group(const FileEntry& e) {
    // The numbers follow the order of the sections on the page. row also picks its CSS class by 0
    // and 1, so a change of the numbering has to be made there too.
    if (is_conversion(e.outcome)) return 0;
    if (e.outcome == Outcome::failed) return 1;
    if (is_skip(e.outcome)) return 2;
    return 3;
}

// Within the conversions: measured ones by PSNR (exact after every finite value), then the unmeasured.
int measure_rank(const Comparison& c) { return !c.measured ? 2 : is_exact(c) ? 1 : 0; }

// A finished conversion shows its new format, or nothing where none was recorded (0). A planned
// one leaves the cell blank, and any other file with a known format reads "unchanged".
std::string format_after_text(const FileEntry& e) {
    if (e.outcome == Outcome::converted)
        return e.comparison.format_after != 0 ? format_name(e.comparison.format_after) : std::string();
    if (e.outcome == Outcome::would_convert) return std::string();
    return e.source.format != 0 ? std::string("unchanged") : std::string();
}

// The picture becomes part of the page itself, so the report needs no image files beside it. The
// price is size: base64 makes four characters of every three bytes.
std::string data_png(const std::string& png) { return "data:image/png;base64," + base64(png); }

// The width and height are those shown on the page, which the callers may have scaled up. alt goes
// in without html_escape, so it has to be fixed text that needs none, as the literals passed by
// pictures_cell are.
std::string image(const std::string& png, uint64_t width, uint64_t height, const char* alt) {
    return concat({"<img alt=\"", alt, "\" width=\"", std::to_string(width), "\" height=\"", std::to_string(height),
                   "\" src=\"", data_png(png), "\">"});
}

std::string percent_of(uint64_t part, uint64_t whole) {
    // A whole of zero gives 0.00% instead of a division by zero.
    return fixed(whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole), 2) + "%";
}

// The pictures of one converted file: both thumbnails (the crop's place marked on them), both crops.
std::string pictures_cell(const Comparison& c) {
    // This test has to come before c.pictures is dereferenced below.
    if (!c.has_pictures) return c.measured ? "<span class=\"note\">no pictures (kept for the worst files only)</span>"
                                           : std::string();
    const Pictures& p = *c.pictures;
    // Small textures are shown at a whole multiple of their size, at least 64 pixels on the longest side.
    const uint32_t longest = std::max(p.thumb_width, p.thumb_height);
    // Rounded up, so that the longest side reaches 64: 20 pixels give (64 + 19) / 20 = 4 and are
    // shown as 80. Thumbnails need at least one pixel, since longest is the divisor.
    const uint32_t scale = longest >= 64 ? 1 : (64 + longest - 1) / longest;
    const uint64_t tw = uint64_t{p.thumb_width} * scale;
    const uint64_t th = uint64_t{p.thumb_height} * scale;
    std::string mark;
    // An empty crop_after means there is no crop, so mark stays empty and the thumbnails appear
    // without a frame.
    if (!p.crop_after.empty()) {
        const auto share = [](uint64_t part, uint64_t whole) {
            return fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 3) + "%";
        };
        // Place and size are shares of the full texture and not pixels, so the frame stays over
        // the same spot however large the browser draws the thumbnail. A crop at x = 256 of a
        // texture 1024 wide gets left:25.000%.
        mark = concat({"<span class=\"mark\" style=\"left:", share(p.crop_x, c.width),
                       ";top:", share(p.crop_y, c.height), ";width:", share(p.crop_width, c.width),
                       ";height:", share(p.crop_height, c.height), "\"></span>"});
    }
    std::string cell;
    if (p.crop_after.empty() && is_exact(c)) {
        // The same pixels: one picture says it, at half the page's bytes.
        return "<figure>" + image(p.before, tw, th, "before and after") +
               "<figcaption>before and after: the same pixels</figcaption></figure>";
    }
    cell += "<figure><span class=\"thumb\">" + image(p.before, tw, th, "before") + mark +
            "</span><figcaption>before</figcaption></figure>";
    cell += "<figure><span class=\"thumb\">" + image(p.after, tw, th, "after") + mark +
            "</span><figcaption>after</figcaption></figure>";
    if (!p.crop_after.empty()) {
        // The crop is shown crop_zoom times its size, and a small one by a further whole factor:
        // if the zoomed side is 16, (64 + 15) / 16 = 4 brings it to 64. Both crops use the same
        // numbers, so they can be compared side by side.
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

std::string path_cell(const FileEntry& e) {
    const std::string shown = short_path(e.display, display_path(e.relative));
    // A shortened path is recognised by its length in bytes. It gets the whole path as its title,
    // which browsers show on hovering; a path shown in full needs none.
    if (shown.size() == e.display.size()) return "<td class=\"path\">" + html_escape(e.display) + "</td>";
    return concat({"<td class=\"path\" title=\"", html_escape(e.display), "\">", html_escape(shown), "</td>"});
}

// A file with every column; a conversion with pictures is followed by a row of its own for them, across the table,
// where they wrap at any width of the window.
std::string row(const FileEntry& e, size_t columns) {
    const std::string psnr = is_conversion(e.outcome) ? psnr_text(e.comparison) : std::string();
    std::string r = concat({"<tr class=\"", row_group(e) == 0 ? "conversion" : row_group(e) == 1 ? "failed" : "other",
                            "\" data-outcome=\"", outcome_token(e.outcome), "\">"});
    r += path_cell(e);
    r += "<td class=\"outcome\"><span class=\"group\">" + html_escape(outcome_group(e.outcome)) + "</span>";
    if (!e.reason.empty()) r += "<div class=\"reason\">" + html_escape(e.reason) + "</div>";
    if (e.lossless) r += "<div class=\"note\">lossless: the source's own colour blocks</div>";
    r += "</td>";
    r += "<td class=\"format-before\">" + (e.source.format != 0 ? html_escape(format_name(e.source.format)) : "") +
         "</td>";
    r += "<td class=\"format-after\">" + html_escape(format_after_text(e)) + "</td>";
    // The cells of a decided entry are left blank instead of showing 0, but they are still
    // written, so that the PSNR column stays under its heading.
    const bool sized = !e.decided;
    r += "<td class=\"n bytes-before\">" + (sized ? grouped(e.size_before) : std::string()) + "</td>";
    r += "<td class=\"n bytes-after\">" + (sized ? grouped(e.size_after) : std::string()) + "</td>";
    r += "<td class=\"n psnr\">" + html_escape(psnr) + "</td>";
    r += "</tr>\n";
    // Only finished conversions get this second row, not those of a dry run. columns becomes the
    // colspan and has to match the table's head, or the strip of pictures would not span the
    // table.
    if (e.outcome == Outcome::converted && e.comparison.has_pictures)
        r += concat({"<tr><td class=\"pictures\" colspan=\"", std::to_string(columns), "\">",
                     "<div class=\"strip\">", pictures_cell(e.comparison), "</div></td></tr>\n"});
    return r;
}

// A skipped file, in the section of its reason: its path, format and size (it is left as it was). The reason is the
// section's, but where a file's own says more (how many names it has).
std::string skipped_row(const FileEntry& e) {
    std::string r = concat({"<tr class=\"other\" data-outcome=\"", outcome_token(e.outcome), "\">", path_cell(e)});
    r += "<td class=\"format-before\">" + (e.source.format != 0 ? html_escape(format_name(e.source.format)) : "") +
         "</td>";
    r += "<td class=\"n bytes-before\">" + (e.decided ? std::string() : grouped(e.size_before)) + "</td>";
    // The section's summary already gives the general wording for the outcome, so only an entry
    // whose own reason differs gets this extra cell.
    if (e.reason != skip_reason(e.outcome)) r += "<td class=\"reason\">" + html_escape(e.reason) + "</td>";
    r += "</tr>\n";
    return r;
}

// The headings stand in the order in which row writes its cells. A new column has to be added
// here, in row and in full_columns, which sets the width of the picture row.
constexpr const char* full_head =
    "<thead><tr><th>File</th><th>Outcome</th><th>Format before</th><th>Format after</th><th>Bytes before</th>"
    "<th>Bytes after</th><th>RGB PSNR</th></tr></thead>\n";
constexpr size_t full_columns = 7;
// Matches the cells that skipped_row writes for each file, in the same order.
constexpr const char* skipped_head = "<thead><tr><th>File</th><th>Format</th><th>Bytes</th></tr></thead>\n";

// Sections longer than this show their first rows and keep the rest in a collapsed part, so that a page of many
// thousands of files opens quickly.
constexpr size_t open_rows = 500;

// The frame on a thumbnail is placed in percent of .thumb, which therefore has to stay
// position:relative and shrink to its picture (inline-block); otherwise the frame would land
// elsewhere. The minimum size of .mark keeps the frame of a tiny crop visible, and
// image-rendering:pixelated shows enlarged pixels as sharp squares instead of blurring them.
constexpr const char* style = R"(body{font:14px/1.45 system-ui,sans-serif;margin:24px;color:#1d1d1f;background:#fff}
h1{font-size:22px;margin:0 0 4px}
h2{font-size:17px;margin:24px 0 8px}
p.lead{margin:0 0 16px;color:#555;max-width:72em}
table{border-collapse:collapse}
#totals{margin-bottom:20px}
#totals th{text-align:left;font-weight:600;padding:2px 16px 2px 0}
#totals th.reason{font-weight:400;padding-left:1.5em;color:#555;max-width:40em}
#totals td{padding:2px 8px}
table.files{width:100%}
table.files th{text-align:left;background:#f2f2f4;padding:6px 8px;position:sticky;top:0}
table.files td{padding:6px 8px;border-top:1px solid #e3e3e6;vertical-align:top}
td.n{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
td.path{min-width:12em;overflow-wrap:anywhere}
.group{font-weight:600}
tr.failed .group{color:#b3261e}
tr.other .group{color:#666}
.reason{color:#555;font-size:12px;max-width:28em}
.note{color:#777;font-size:12px}
table.files td.pictures{border-top:none;padding-top:0}
.strip{display:flex;flex-wrap:wrap;gap:8px;align-items:flex-start}
figure{margin:0;max-width:100%}
figcaption{font-size:11px;color:#666}
img{display:block;max-width:100%;height:auto;image-rendering:pixelated;background:#ccc}
.thumb{position:relative;display:inline-block;max-width:100%}
.mark{position:absolute;box-sizing:border-box;border:1px solid #ff00d4;outline:1px solid #000;
min-width:3px;min-height:3px}
details{margin:8px 0}
summary{cursor:pointer;padding:4px 0}
summary .count{font-weight:600}
)";

}  // namespace

// Makes text fit for element content and for quoted attributes, which is why both kinds of quote
// are replaced. Whatever may not be shown becomes U+FFFD, so the result is valid UTF-8 for any
// input. Each pass of the loop moves i on by at least one byte.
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
                // Tab and line feed pass unchanged; the other control characters, carriage return
                // and DEL among them, are replaced.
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
        // Takes the payload bits of the lead byte, to which the loop adds six per continuation
        // byte. For E2 82 AC that is 2, then (2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
        // 0x20AC, the euro sign.
        uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // Checked before the loop reads on, so a sequence cut off by the end of the text is
        // refused without reading past it. Length 0 stands for a byte that cannot start a
        // sequence.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            bad();
            // Only one byte is skipped, because the byte that broke the sequence may start
            // something valid: E2 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        // A whole sequence that may not be shown (overlong, a surrogate, beyond Unicode, a C1 control) is one U+FFFD.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code <= 0x9F)) {
            bad();
            i += length;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every group of three bytes, even a started one, takes four characters: 4 bytes need (4 + 2)
    // / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        // Missing bytes of the last group count as zero, and "=" replaces each character that
        // would hold nothing but that filling. The single byte "M" becomes "TQ==", two bytes end
        // in one "=".
        for (size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += n > 1 ? alphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? alphabet[v & 63] : '=';
    }
    return out;
}

std::vector<size_t> html_row_order(const std::vector<FileEntry>& entries) {
    // Positions are sorted instead of the entries, so the caller's vector keeps its order and no
    // entry with its pictures is copied.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&entries](size_t i, size_t j) {
        const FileEntry& a = entries[i];
        const FileEntry& b = entries[j];
        if (row_group(a) != row_group(b)) return row_group(a) < row_group(b);
        if (row_group(a) == 0) {
            const int ra = measure_rank(a.comparison);
            const int rb = measure_rank(b.comparison);
            if (ra != rb) return ra < rb;
            // Only finite measurements are compared by value, the lowest first; exact and
            // unmeasured conversions fall through to the path. psnr_db must not be NaN here, as
            // the sort needs a consistent order.
            if (ra == 0 && a.comparison.psnr_db != b.comparison.psnr_db)
                return a.comparison.psnr_db < b.comparison.psnr_db;
        }
        return a.display < b.display;
    });
    return order;
}

// Splits the path into the folder given (root) and the part below it (rest), and shortens them in
// turn: the root in its middle, then the rest by leaving out folders between its first one and the
// file name. The name itself is cut only when nothing else makes it fit.
std::string short_path(std::string_view path, std::string_view relative, size_t limit) {
    if (characters(path) <= limit) return std::string(path);
    static constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    // relative counts only if it is a true ending of path; otherwise the root is empty and the
    // whole path is treated as rest. /data/game/tex/a.dds with tex/a.dds has the root /data/game/.
    const bool below = !relative.empty() && relative.size() < path.size() &&
                       path.substr(path.size() - relative.size()) == relative;
    const std::string_view root = below ? path.substr(0, path.size() - relative.size()) : std::string_view();
    const std::string_view rest = below ? relative : path;
    size_t name_start = rest.size();
    while (name_start > 0 && !is_separator(rest[name_start - 1])) --name_start;
    // The folder given takes at most half, less when a long file name needs the room (but keeps a few characters).
    const size_t name_needs = characters(rest.substr(name_start)) + 2;  // with an ellipsis and a separator
    size_t root_budget = limit / 2;
    // With a limit of 80 the root may take 40. A name that needs 50 leaves it 30, and one that
    // needs 70 would leave 10, which is raised to 16.
    if (root_budget + name_needs > limit) root_budget = std::max<size_t>(limit > name_needs ? limit - name_needs : 0, 16);
    const std::string shown_root = elide_middle(root, root_budget);
    // Counts what the root really takes, so a short root leaves more for the rest. The comparison
    // keeps the unsigned subtraction from wrapping when the root alone is over the limit.
    const size_t budget = limit > characters(shown_root) ? limit - characters(shown_root) : 0;
    if (characters(rest) <= budget) return shown_root + std::string(rest);

    // The rest's first folder and as many of its last parts as fit, the file name always.
    size_t first_end = 0;
    while (first_end < rest.size() && !is_separator(rest[first_end])) ++first_end;
    if (first_end >= name_start) return shown_root + elide_middle(rest, budget);  // no folder in it
    const std::string_view first = rest.substr(0, first_end + 1);                 // with its separator
    // Cannot wrap below zero: after the return above, name_start is greater than first_end and so
    // at least 1.
    size_t tail = name_start - 1;                                                  // at a separator
    // The 1 is the ellipsis. from points at a separator, so the part kept begins with one and
    // reads as a path after the ellipsis.
    const auto fits = [&](size_t from) { return characters(first) + 1 + characters(rest.substr(from)) <= budget; };
    // Not even the first folder and the name fit together, so the folder is given up. The name
    // follows an ellipsis and a separator (the 2 below), or is itself cut in the middle if that is
    // still too long.
    if (!fits(tail)) {
        const std::string_view name = rest.substr(name_start);
        const std::string lead = concat({ellipsis, rest.substr(tail, 1)});
        return shown_root + (characters(name) + 2 <= budget ? lead + std::string(name) : elide_middle(name, budget));
    }
    // Moves tail to the left, one folder at a time, while the result fits; it only grows, so the
    // first miss ends the search. With a budget of 18, textures/a/b/c/x.dds becomes "textures/",
    // the ellipsis and "/c/x.dds", exactly 18 characters; taking in b as well would need 20.
    for (size_t at = tail; at > first_end;) {
        --at;
        if (is_separator(rest[at])) {
            if (!fits(at)) break;
            tail = at;
        }
    }
    return concat({shown_root, first, ellipsis, rest.substr(tail)});
}

std::string psnr_text(const Comparison& c) {
    if (!c.measured) return std::string();
    // Identical pictures have no finite PSNR, so a word takes the number's place. A value of 42.5
    // reads "42.50 dB".
    return is_exact(c) ? std::string("exact") : fixed(c.psnr_db, 2) + " dB";
}

std::string html_report(const std::vector<FileEntry>& entries, const Totals& t, const BatchRun& run,
                        const Options& options) {
    const auto count = [&t](Outcome o) { return t.by_outcome[static_cast<size_t>(o)]; };
    const uint64_t conversions = count(Outcome::converted) + count(Outcome::would_convert);
    uint64_t measured = 0;
    uint64_t exact = 0;
    // Stays null when no measured conversion differs from its original. The totals then say
    // "exact" if something was measured and nothing otherwise.
    const Comparison* worst = nullptr;
    for (const FileEntry& e : entries) {
        if (e.outcome != Outcome::converted || !e.comparison.measured) continue;
        ++measured;
        if (is_exact(e.comparison))
            ++exact;
        else if (worst == nullptr || e.comparison.psnr_db < worst->psnr_db)
            worst = &e.comparison;
    }
    // The sizes are unsigned, so a plain subtraction would wrap to a huge number if the files had
    // grown in sum; that case shows as 0 saved.
    const uint64_t saved = t.size_before > t.size_after ? t.size_before - t.size_after : 0;

    std::string h;
    // Only a starting size that spares early reallocations; embedded pictures can take the page
    // far beyond it.
    h.reserve(4096 + entries.size() * 512);
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    h += "<title>reconvert report</title>\n<style>\n";
    h += style;
    h += "</style>\n</head>\n<body>\n<h1>reconvert report</h1>\n<p class=\"lead\">";
    h += concat({grouped(t.files), t.files == 1 ? " file" : " files", " in ",
                 html_escape(human_duration(run.seconds))});
    if (options.dry_run) h += "; dry run: nothing was written";
    if (options.lossless) h += "; --lossless";
    if (options.include_bc1) h += "; --include-bc1";
    if (options.reencode) h += "; --reencode";
    if (options.encoder != 0) h += concat({"; --encoder ", encoder_label(options)});
    // Only one of the two endings is named, and an interruption comes before a stop after a
    // failure.
    if (run.interrupt_signal != 0) h += "; interrupted: files not processed are listed last";
    else if (run.stopped_early) h += "; stopped after a failure (--fail-fast)";
    h += ". PSNR: of each converted texture's top-level image against the original, over R, G and B (higher is "
         "closer; exact: the same pixels). The crop shows the square that changed most. Pictures are kept for the ";
    h += grouped(report_picture_limit) + " conversions furthest from their original. Long paths are shortened in "
         "the middle; the whole path shows on hovering over it.</p>\n";

    // The files by section, each in the order of html_row_order; skipped ones by reason, in the order of the totals.
    std::vector<const FileEntry*> conversions_rows, failed_rows, late_rows;
    // Indexed by the outcome's numeric value, so outcome_count has to be greater than that of
    // every skip outcome.
    std::vector<const FileEntry*> skipped_rows[outcome_count];
    std::vector<std::pair<std::string, uint64_t>> failure_reasons;  // in order of first appearance
    // Entries are dealt out in sorted order, so the list of each section is in order without a
    // sort of its own.
    for (size_t index : html_row_order(entries)) {
        const FileEntry& e = entries[index];
        if (is_conversion(e.outcome)) {
            conversions_rows.push_back(&e);
        } else if (e.outcome == Outcome::failed) {
            failed_rows.push_back(&e);
            // Failures are counted together only if their reasons are the same word for word.
            auto it = std::find_if(failure_reasons.begin(), failure_reasons.end(),
                                   [&e](const auto& r) { return r.first == e.reason; });
            if (it == failure_reasons.end())
                failure_reasons.emplace_back(e.reason, 1);
            else
                ++it->second;
        } else if (is_skip(e.outcome)) {
            skipped_rows[static_cast<size_t>(e.outcome)].push_back(&e);
        } else {
            late_rows.push_back(&e);
        }
    }
    // The most frequent reason comes first. The sort is stable, so reasons with equal counts stay
    // in the order in which they first appeared.
    std::stable_sort(failure_reasons.begin(), failure_reasons.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    h += "<table id=\"totals\">\n";
    // Writes one line of the totals: key goes into the data-total attribute and words is the label
    // shown, both escaped. value goes in as it is, so callers may pass only text that needs no
    // escaping, such as grouped numbers and PSNR texts.
    const auto total = [&h](const std::string& key, const std::string& words, const std::string& value,
                            bool reason = false) {
        h += concat({"<tr><th", reason ? " class=\"reason\"" : "", ">", html_escape(words),
                     "</th><td class=\"n\" data-total=\"", html_escape(key), "\">", value, "</td></tr>\n"});
    };
    total("files", "Files", grouped(t.files));
    total("converted", options.dry_run ? "Would convert" : "Converted", grouped(conversions));
    total("skipped", "Skipped", grouped(t.skipped));
    // A new skip outcome has to be entered in skip_order: these lines and the sections further
    // down both walk that array, so one left out would appear in neither.
    for (Outcome o : skip_order)
        if (count(o) > 0) total(outcome_token(o), skip_reason(o), grouped(count(o)), true);
    total("failed", "Failed", grouped(count(Outcome::failed)));
    for (const auto& [reason, n] : failure_reasons) total("failed: " + reason, reason, grouped(n), true);
    total("not_processed", "Not processed", grouped(count(Outcome::not_processed)));
    if (count(Outcome::leftover) + count(Outcome::leftover_removed) > 0)
        total("leftovers", "Leftovers of interrupted runs",
              grouped(count(Outcome::leftover) + count(Outcome::leftover_removed)));
    total("size_before", "Bytes before", grouped(t.size_before));
    total("size_after", "Bytes after", grouped(t.size_after));
    // With 1,000 bytes before and 250 after, 750 are saved, which is 75.00% of the bytes before.
    total("bytes_saved", options.dry_run ? "Would be saved" : "Saved",
          concat({grouped(saved), " (", human_size(saved), ", ", percent_of(saved, t.size_before), ")"}));
    // Only finished conversions are counted as measured, so for a dry run these lines would have
    // nothing to tell.
    if (!options.dry_run) {
        total("measured", "PSNR measured", grouped(measured));
        total("exact", "Exact", grouped(exact));
        total("lowest_psnr", "Lowest PSNR", worst != nullptr ? psnr_text(*worst) : measured > 0 ? "exact" : "");
    }
    h += "</table>\n";

    // A section of full rows: the first open_rows in view, the rest collapsed below them.
    const auto full_section = [&h](const char* id, const std::string& title, const std::vector<const FileEntry*>& rows,
                                   const char* rest_words) {
        // A section without rows leaves no trace, not even its heading.
        if (rows.empty()) return;
        h += concat({"<h2>", title, "</h2>\n<table class=\"files\" id=\"", id, "\">\n", full_head, "<tbody>\n"});
        // Of 620 rows, 500 stand in the open table and the summary below announces 120 more; up to
        // 500 there is no collapsed part.
        const size_t shown = std::min(rows.size(), open_rows);
        for (size_t i = 0; i < shown; ++i) h += row(*rows[i], full_columns);
        h += "</tbody>\n</table>\n";
        if (shown == rows.size()) return;
        // The second table repeats the head, as it opens on its own, but has no id, because an id
        // may occur only once in a page.
        h += concat({"<details><summary><span class=\"count\">", grouped(rows.size() - shown), "</span> ",
                     rest_words, "</summary>\n<table class=\"files\">\n", full_head, "<tbody>\n"});
        for (size_t i = shown; i < rows.size(); ++i) h += row(*rows[i], full_columns);
        h += "</tbody>\n</table>\n</details>\n";
    };
    full_section("files", options.dry_run ? "Would convert" : "Converted, worst PSNR first", conversions_rows,
                 "more, closer to the original");
    full_section("failed", "Failed", failed_rows, "more failures");

    // Skipped files, one collapsed section per reason: nothing in them needs looking at, and there may be many.
    bool any_skipped = false;
    for (Outcome o : skip_order) {
        const std::vector<const FileEntry*>& rows = skipped_rows[static_cast<size_t>(o)];
        if (rows.empty()) continue;
        // The heading waits for the first reason that has files, so a run that skipped nothing
        // does not show it.
        if (!any_skipped) h += "<h2>Skipped, by reason</h2>\n";
        any_skipped = true;
        h += concat({"<details class=\"skipped\" data-outcome=\"", outcome_token(o), "\"><summary><span class=\"count\">",
                     grouped(rows.size()), "</span> <span class=\"reason\">", html_escape(skip_reason(o)),
                     "</span></summary>\n<table class=\"files\">\n", skipped_head, "<tbody>\n"});
        for (const FileEntry* e : rows) h += skipped_row(*e);
        h += "</tbody>\n</table>\n</details>\n";
    }
    if (!late_rows.empty()) {
        h += concat({"<h2>Not processed and leftovers</h2>\n<details><summary><span class=\"count\">",
                     grouped(late_rows.size()), "</span> files</summary>\n<table class=\"files\">\n", full_head,
                     "<tbody>\n"});
        // Full rows here, since this list mixes several outcomes and each line has to name its
        // own.
        for (const FileEntry* e : late_rows) h += row(*e, full_columns);
        h += "</tbody>\n</table>\n</details>\n";
    }
    h += "</body>\n</html>\n";
    return h;
}

}  // namespace converter::cli
