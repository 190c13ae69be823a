#include "cli/report/report.h"

#include "cli/system.h"
#include "cli/text.h"
#include "reconvert.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <iterator>
#include <utility>

namespace converter::cli {
namespace {

using json = nlohmann::ordered_json;  // keys stay in the order they are written

// A value as JSON text. Bytes that are not UTF-8 (POSIX names may hold any) become U+FFFD rather than an exception.
std::string text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// An object on one line: "{"key": value, ...}".
std::string one_line(const json& object) {
    std::string out = "{";
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it != object.begin()) out += ", ";
        out += text(it.key()) + ": " + text(it.value());
    }
    return out + "}";
}

// `value` rounded to 1/`scale`: the report gives seconds to the microsecond and rates to a thousandth.
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

uint64_t saved(uint64_t before, uint64_t after) { return before > after ? before - after : 0; }

std::string shape(const TextureInfo& info) {
    std::string text = concat({format_name(info.format), " ", std::to_string(info.width), "x",
                               std::to_string(info.height)});
    if (info.dimension == texture_3d) text += concat({"x", std::to_string(info.depth)});
    if ((info.misc_flags & misc_texture_cube) != 0 && info.array_size >= 6)
        text += info.array_size == 6 ? std::string(", cube map")
                                     : concat({", ", std::to_string(info.array_size / 6), " cube maps"});
    else if (info.array_size > 1)
        text += concat({", array of ", std::to_string(info.array_size)});
    if (info.mip_levels > 1) text += concat({", ", std::to_string(info.mip_levels), " mips"});
    return text;
}

std::string percent(uint64_t part, uint64_t whole) {
    if (whole == 0) return "0.0%";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return buffer;
}

std::string number(double value, const char* format) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The --max-size rules in force: {"rules": [{"pattern": ..., "max_size": N}, ...], "default": N or null}.
json max_size_json(const Options& options) {
    json rules = json::array();
    for (const SizeRule& rule : options.max_size_rules)
        rules.push_back({{"pattern", rule.pattern}, {"max_size", rule.limit}});
    return {{"rules", std::move(rules)},
            {"default", options.max_size_default != 0 ? json(options.max_size_default) : json(nullptr)}};
}

}  // namespace

Totals compute_totals(const std::vector<FileEntry>& entries) {
    Totals t;
    for (const FileEntry& e : entries) {
        ++t.files;
        ++t.by_outcome[static_cast<size_t>(e.outcome)];
        if (is_skip(e.outcome)) ++t.skipped;
        if (e.decided) continue;
        t.size_before += e.size_before;
        t.size_after += e.outcome == Outcome::not_processed ? e.size_before : e.size_after;
        if (e.outcome != Outcome::not_processed) {
            ++t.processed;
            t.processed_bytes += e.size_before;
        }
    }
    return t;
}

std::string entry_line(const FileEntry& e) {
    char group[16];
    std::snprintf(group, sizeof group, "%-14s", outcome_group(e.outcome));
    std::string line = std::string(group) + e.display;
    switch (e.outcome) {
    case Outcome::converted:
    case Outcome::would_convert:
        line += ": " + shape(e.source) + ", " + human_size(e.size_before) + " -> " + human_size(e.size_after);
        if (e.target == DXGI_FORMAT_BC1_UNORM_SRGB) line += " as BC1_UNORM_SRGB";
        if (e.levels_dropped > 0) {
            const bool one_d = e.source.dimension == texture_1d;
            line += concat({", ", std::to_string(e.source.width), "x", std::to_string(one_d ? 1 : e.source.height),
                            " -> ", std::to_string(e.after.width), "x", std::to_string(one_d ? 1 : e.after.height),
                            ", ", std::to_string(e.levels_dropped),
                            e.levels_dropped == 1 ? " level dropped" : " levels dropped"});
            if (e.limit_result == RECONVERT_LIMIT_DROPPED_PARTLY)
                line += concat({" (still above ", std::to_string(e.size_limit),
                                ": the next level is not a multiple of 4, which Direct3D refuses)"});
        }
        if (e.lossless) line += " (lossless)";
        if (!e.output.empty()) line += " -> " + e.output;
        break;
    case Outcome::not_processed: break;
    default:
        line += ": " + e.reason;
        if (!e.decided && e.source.format != 0) line += " (" + shape(e.source) + ")";
        break;
    }
    return listing_text(line);  // names (and reasons naming paths) may hold line feeds and other controls
}

void print_report(FILE* out, const std::vector<FileEntry>& entries, const Totals& t, const BatchRun& run,
                  const Options& options) {
    for (const FileEntry& e : entries)
        if (options.verbose || e.outcome == Outcome::failed || e.outcome == Outcome::leftover ||
            e.outcome == Outcome::leftover_removed)
            print(out, "%s\n", entry_line(e).c_str());
    if (options.quiet) return;

    const uint64_t converted = t.by_outcome[static_cast<size_t>(Outcome::converted)] +
                               t.by_outcome[static_cast<size_t>(Outcome::would_convert)];
    const double seconds = run.seconds > 1e-6 ? run.seconds : 1e-6;
    print(out, "%s%llu files in %s (%s files/s, %s/s)\n", options.verbose ? "\n" : "",
          static_cast<unsigned long long>(t.files), human_duration(run.seconds).c_str(),
          number(static_cast<double>(t.processed) / seconds, "%.1f").c_str(),
          human_size(static_cast<uint64_t>(static_cast<double>(t.processed_bytes) / seconds)).c_str());

    uint64_t converted_before = 0;
    uint64_t converted_after = 0;
    for (const FileEntry& e : entries)
        if (e.outcome == Outcome::converted || e.outcome == Outcome::would_convert) {
            converted_before += e.size_before;
            converted_after += e.size_after;
        }
    print(out, "  %-14s %6llu", options.dry_run ? "would convert" : "converted",
          static_cast<unsigned long long>(converted));
    if (converted > 0)
        print(out, "   %s -> %s", human_size(converted_before).c_str(), human_size(converted_after).c_str());
    write_text(out, "\n");

    print(out, "  %-14s %6llu", "skipped", static_cast<unsigned long long>(t.skipped));
    const struct {
        Outcome outcome;
        const char* words;
    } skips[] = {{Outcome::skipped_alpha, "real alpha"},
                 {Outcome::skipped_not_compressed, "not block-compressed"},
                 {Outcome::skipped_bc1, "already BC1"},
                 {Outcome::skipped_bc4, "BC4 (no space to gain)"},
                 {Outcome::skipped_bc5, "BC5 (normal maps)"},
                 {Outcome::skipped_bc6h, "BC6H (HDR)"},
                 {Outcome::skipped_empty, "no surfaces"},
                 {Outcome::skipped_link, "symbolic links"},
                 {Outcome::skipped_special, "not regular files"},
                 {Outcome::skipped_backup, "backup folders"},
                 {Outcome::skipped_hard_links, "hard links"},
                 {Outcome::skipped_read_only, "read-only"},
                 {Outcome::skipped_converted_meanwhile, "converted meanwhile by another program"},
                 {Outcome::excluded, "excluded"},
                 {Outcome::skipped_size_not_reached, "size limit not reachable"},
                 {Outcome::skipped_format_kept, "within the size limit"},
                 {Outcome::skipped_output_exists, "output already there"},
                 {Outcome::skipped_normal_map, "normal maps"},
                 {Outcome::skipped_not_exact, "not exact"},
                 {Outcome::skipped_low_quality, "below the quality floor"},
                 {Outcome::skipped_unaligned, "not a multiple of 4"}};
    const char* separator = "   ";
    for (const auto& s : skips) {
        const uint64_t n = t.by_outcome[static_cast<size_t>(s.outcome)];
        if (n == 0) continue;
        print(out, "%s%s %llu", separator, s.words, static_cast<unsigned long long>(n));
        separator = ", ";
    }
    write_text(out, "\n");
    print(out, "  %-14s %6llu\n", "failed",
          static_cast<unsigned long long>(t.by_outcome[static_cast<size_t>(Outcome::failed)]));
    const uint64_t unprocessed = t.by_outcome[static_cast<size_t>(Outcome::not_processed)];
    const uint64_t leftovers = t.by_outcome[static_cast<size_t>(Outcome::leftover)];
    const uint64_t removed = t.by_outcome[static_cast<size_t>(Outcome::leftover_removed)];
    if (leftovers + removed > 0)
        print(out, "  %-14s %6llu   from interrupted runs; %llu removed\n", "leftovers",
              static_cast<unsigned long long>(leftovers + removed), static_cast<unsigned long long>(removed));
    if (unprocessed > 0)
        print(out, "  %-14s %6llu\n", "not processed", static_cast<unsigned long long>(unprocessed));

    const uint64_t gain = saved(t.size_before, t.size_after);
    print(out, "  %-14s %s -> %s, %s %s (%s)\n", "total size", human_size(t.size_before).c_str(),
          human_size(t.size_after).c_str(), human_size(gain).c_str(),
          options.dry_run ? "would be saved" : "saved", percent(gain, t.size_before).c_str());
    if (options.dry_run) print(out, "dry run: nothing was written\n");
    if (run.interrupt_signal != 0)
        print(out, "interrupted: the files in progress were finished, %llu files were not processed\n",
              static_cast<unsigned long long>(unprocessed));
    else if (run.stopped_early)
        print(out, "stopped after a failure (--fail-fast): %llu files were not processed\n",
              static_cast<unsigned long long>(unprocessed));
}

namespace {

// One file's object on one line, as one_line writes it, built straight into text: a report of many files is
// written in a few milliseconds, not in a tenth of a second per ten thousand files through json objects.
class FileLine {
public:
    explicit FileLine(std::string& out) : out_(out) {}
    void key(std::string_view name) {
        out_ += first_ ? "{\"" : ", \"";
        first_ = false;
        out_ += name;
        out_ += "\": ";
    }
    // Plain printable ASCII is copied; control characters are escaped as text() escapes them; any other byte
    // (UTF-8, or bytes that are not UTF-8) goes through text(), which replaces invalid sequences.
    void string(std::string_view value) {
        // The common case at once: nothing to escape.
        size_t plain = 0;
        while (plain < value.size() && is_plain(value[plain])) ++plain;
        if (plain == value.size()) {
            out_ += '"';
            out_ += value;
            out_ += '"';
            return;
        }
        for (const char c : value) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                out_ += text(json(value));
                return;
            }
        }
        out_ += '"';
        for (const char c : value) {
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (u < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", u);
                    out_ += code;
                } else {
                    out_ += c;
                }
            }
        }
        out_ += '"';
    }
    void number(uint64_t value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
    }
    void number(int64_t value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
    }
    // As hex32 writes it, "0x0000ABCD", as a JSON string.
    void hex(uint32_t value) {
        char digits[] = "\"0x00000000\"";
        for (int i = 0; i < 8; ++i) digits[10 - i] = "0123456789ABCDEF"[(value >> (4 * i)) & 15];
        out_ += digits;
    }
    void real(double value) { out_ += text(json(value)); }  // rare: the converted files' PSNR
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void null() { out_ += "null"; }
    void end() { out_ += '}'; }

private:
    // Printable ASCII other than the quote and the backslash: copied as it is.
    static bool is_plain(char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
    }

    std::string& out_;
    bool first_ = true;
};

// Appends the file's line to `out`.
void file_line(const FileEntry& e, std::string& out) {
    FileLine f(out);
    f.key("path");
    f.string(e.display);
    f.key("outcome");
    f.string(outcome_token(e.outcome));
    f.key("reason");
    f.string(e.reason);
    f.key("status");
    if (e.status < 0) f.null(); else f.number(int64_t{e.status});
    f.key("result");
    f.hex(static_cast<uint32_t>(e.result));
    f.key("format");
    if (e.source.format != 0) {
        f.string(format_name(e.source.format));
        f.key("width");
        f.number(uint64_t{e.source.width});
        f.key("height");
        f.number(uint64_t{e.source.height});
        f.key("depth");
        f.number(uint64_t{e.source.depth});
        f.key("mip_levels");
        f.number(uint64_t{e.source.mip_levels});
        f.key("array_size");
        f.number(uint64_t{e.source.array_size});
    } else {
        f.null();
    }
    f.key("target_format");
    if (e.target != 0) f.string(format_name(e.target)); else f.null();
    f.key("size_before");
    f.number(e.size_before);
    f.key("size_after");
    f.number(e.size_after);
    f.key("lossless");
    f.boolean(e.lossless);
    // After the run: the converted file's format as read back, the format of a file left as it was, null
    // when not known (a dry run, or a file that could not be loaded or read back).
    f.key("format_after");
    if (e.outcome == Outcome::converted && e.comparison.format_after != 0)
        f.string(format_name(e.comparison.format_after));
    else if (e.outcome != Outcome::converted && e.outcome != Outcome::would_convert && e.source.format != 0)
        f.string(format_name(e.source.format));
    else
        f.null();
    // The converted file's top-level image against the original's: decibels, "exact" when every pixel is the
    // same (the PSNR is infinite), null when not measured.
    f.key("rgb_psnr_db");
    if (e.outcome == Outcome::converted && e.comparison.measured) {
        if (is_exact(e.comparison)) f.string("exact"); else f.real(e.comparison.psnr_db);
    } else {
        f.null();
    }
    f.key("backup");
    if (e.backup.empty()) f.null(); else f.string(e.backup);
    f.key("output");
    if (e.output.empty()) f.null(); else f.string(e.output);
    // The size limit: the one that applied, and the texture written (or that would be).
    f.key("size_limit");
    if (e.size_limit != 0) f.number(uint64_t{e.size_limit}); else f.null();
    f.key("levels_dropped");
    f.number(e.levels_dropped);
    const std::pair<const char*, uint64_t> after[] = {{"width_after", e.after.width},
                                                      {"height_after", e.after.height},
                                                      {"depth_after", e.after.depth},
                                                      {"mip_levels_after", e.after.mip_levels}};
    if (e.after.width != 0) {
        for (const auto& [name, value] : after) {
            f.key(name);
            f.number(value);
        }
    } else {
        // Without a texture written the nulls come in the reports' established order, last member first.
        for (size_t i = std::size(after); i-- > 0;) {
            f.key(after[i].first);
            f.null();
        }
    }
    f.end();
}

// The files' lines, each with the separator before it, handed on in pieces of `piece_files` files in the entries'
// order. The pieces are made on up to `threads` threads at once, at most two per thread ahead of the one written,
// so that a report of many files is written in a few milliseconds and never held whole.
void write_file_lines(const std::vector<FileEntry>& entries, unsigned threads, const TextWriter& write) {
    constexpr size_t piece_files = 64;
    const size_t pieces = (entries.size() + piece_files - 1) / piece_files;
    // A few pieces are made at once on this thread: helpers only pay where there are many.
    const size_t helpers = pieces < 32 ? 0 : std::min<size_t>(std::max(1u, threads), pieces) - 1;
    const size_t window = 2 * (helpers + 1);
    const auto make = [&](size_t piece, std::string& out) {
        const size_t end = std::min(entries.size(), (piece + 1) * piece_files);
        for (size_t i = piece * piece_files; i < end; ++i) {
            out += i == 0 ? "\n    " : ",\n    ";
            file_line(entries[i], out);
        }
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> made(window);  // piece p waits in made[p % window]
    std::vector<bool> ready(window, false);
    size_t claimed = 0;  // pieces handed to a thread
    size_t written = 0;  // pieces written
    const auto help = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return claimed >= pieces || claimed < written + window; });
            if (claimed >= pieces) return;
            const size_t piece = claimed++;
            lock.unlock();
            std::string out;
            make(piece, out);
            lock.lock();
            made[piece % window] = std::move(out);
            ready[piece % window] = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < helpers; ++t) pool.emplace_back(help);
    std::string out;
    for (size_t piece = 0; piece < pieces; ++piece) {
        if (helpers == 0) {
            out.clear();
            make(piece, out);
        } else {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return ready[piece % window]; });
            out = std::move(made[piece % window]);
            ready[piece % window] = false;
            written = piece + 1;
            changed.notify_all();
        }
        write(out);
    }
    for (std::thread& t : pool) t.join();
}

}  // namespace

void write_json_report(const std::vector<FileEntry>& entries, const Totals& t, const BatchRun& run,
                       const Options& options, const TextWriter& write) {

    const double seconds = run.seconds > 1e-6 ? run.seconds : 1e-6;
    json totals = {{"files", t.files}};
    for (size_t k = 0; k < sizeof t.by_outcome / sizeof t.by_outcome[0]; ++k)
        totals[outcome_token(static_cast<Outcome>(k))] = t.by_outcome[k];
    totals["skipped"] = t.skipped;
    totals["size_before"] = t.size_before;
    totals["size_after"] = t.size_after;
    totals["bytes_saved"] = saved(t.size_before, t.size_after);
    totals["seconds"] = rounded(run.seconds, 1e6);
    totals["files_per_second"] = rounded(static_cast<double>(t.processed) / seconds, 1e3);
    totals["bytes_per_second"] = static_cast<uint64_t>(std::llround(static_cast<double>(t.processed_bytes) / seconds));

    // Every option that changes what the run does, with the version that did it, so a report read later says how
    // it came about. The top-level copies of the first few are the report's earlier layout, kept for its readers.
    const json in_force = {{"dry_run", options.dry_run},
                           {"reencode", options.reencode},
                           {"encoder", encoder_label(options)},
                           {"include_bc1", options.include_bc1},
                           {"include_bc4", options.include_bc4},
                           {"include_bc5", options.include_bc5},
                           {"include_bc6h", options.include_bc6h},
                           {"include_normal_maps", options.include_normal_maps},
                           {"include_uncompressed", options.include_uncompressed},
                           {"exact_only", options.lossless},
                           {"min_psnr_db", options.min_psnr},
                           {"backup_folder", options.backup_dir.empty() ? json(nullptr) : json(options.backup_dir)},
                           {"output_folder", options.output_dir.empty() ? json(nullptr) : json(options.output_dir)},
                           {"overwrite", options.overwrite},
                           {"force", options.force},
                           {"break_hard_links", options.break_hard_links},
                           {"remove_leftovers", options.remove_leftovers},
                           {"fail_fast", options.fail_fast},
                           {"jobs", options.jobs},
                           {"max_size", max_size_json(options)},
                           {"keep_format", options.keep_format},
                           {"exclude", options.exclude},
                           {"html_report", options.report_path.empty() ? json(nullptr) : json(options.report_path)}};
    const json document = {{"tool", "reconvert"},
                           {"version", CONVERTER_VERSION},
                           {"options", in_force},
                           {"dry_run", options.dry_run},
                           {"lossless", !options.reencode},
                           {"reencode", options.reencode},
                           {"encoder", encoder_label(options)},
                           {"include_bc1", options.include_bc1},
                           {"include_bc4", options.include_bc4},
                           {"include_bc5", options.include_bc5},
                           {"include_bc6h", options.include_bc6h},
                           {"jobs", options.jobs},
                           {"interrupted", run.interrupt_signal != 0},
                           {"stopped_early", run.stopped_early},
                           {"files", nullptr},  // streamed in its place below
                           {"totals", std::move(totals)}};
    // One line per top-level key, per file and for the totals, so that a report of many files stays short and can
    // be searched line by line; the files written one line at a time as each is described: a report of any
    // number of files never exists whole in memory.
    for (auto it = document.begin(); it != document.end(); ++it) {
        write(it == document.begin() ? "{\n  " : ",\n  ");
        write(text(it.key()) + ": ");
        if (it.key() != "files") {
            write(it.value().is_object() ? one_line(it.value()) : text(it.value()));
            continue;
        }
        if (entries.empty()) {
            write("[]");
            continue;
        }
        write("[");
        write_file_lines(entries, options.jobs, write);
        write("\n  ]");
    }
    write("\n}\n");
}

std::string json_report(const std::vector<FileEntry>& entries, const Totals& totals, const BatchRun& run,
                        const Options& options) {
    std::string out;
    write_json_report(entries, totals, run, options, [&](std::string_view piece) { out += piece; });
    return out;
}

}  // namespace converter::cli
