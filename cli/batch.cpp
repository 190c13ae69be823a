#include "cli/batch.h"

#include "cli/backup.h"
#include "cli/files.h"
#include "cli/memory_budget.h"
#include "cli/output_folder.h"
#include "cli/rules.h"
#include "cli/system.h"
#include "cli/text.h"
#include "converter/job.h"
#include "dds/dds.h"
#include "platform/file.h"
#include "reconvert.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

bool starts_with_dds_magic(const fs::path& path, bool& readable) {
    std::ifstream in(open_path(path), std::ios::binary);
    readable = static_cast<bool>(in);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && std::memcmp(magic, "DDS ", 4) == 0;
}

std::string failure_reason(const FileEntry& entry, int32_t status, HRESULT result) {
    const std::string words = describe_result(result);
    switch (status) {
    case status_load_failed: {
        bool readable = false;
        if (!starts_with_dds_magic(entry.path, readable) && readable)
            return "not a DDS file (it does not start with the DDS signature)";
        return "could not be loaded: " + words;
    }
    case status_decompress_failed: return "could not be decoded: " + words;
    case status_compress_failed: return "could not be encoded as BC1: " + words;
    case status_save_failed:
        if (result == HRESULT_FROM_WIN32(ERROR_FILE_INVALID)) return words;  // changed by another program
        return "could not be written (the original is kept): " + words;
    default: return describe_status(status);
    }
}

Outcome outcome_of(JobOutcome outcome) {
    switch (outcome) {
    case JobOutcome::converted: return Outcome::converted;
    case JobOutcome::would_convert: return Outcome::would_convert;
    case JobOutcome::skipped_alpha: return Outcome::skipped_alpha;
    case JobOutcome::skipped_empty: return Outcome::skipped_empty;
    case JobOutcome::skipped_bc1: return Outcome::skipped_bc1;
    case JobOutcome::skipped_not_compressed: return Outcome::skipped_not_compressed;
    case JobOutcome::skipped_bc4: return Outcome::skipped_bc4;
    case JobOutcome::skipped_bc5: return Outcome::skipped_bc5;
    case JobOutcome::skipped_bc6h: return Outcome::skipped_bc6h;
    case JobOutcome::failed: return Outcome::failed;
    case JobOutcome::converted_meanwhile: return Outcome::skipped_converted_meanwhile;
    // Dropping levels rewrites the file as a conversion does: it is one, to the same format.
    case JobOutcome::resized: return Outcome::converted;
    case JobOutcome::would_resize: return Outcome::would_convert;
    case JobOutcome::size_not_reached: return Outcome::skipped_size_not_reached;
    case JobOutcome::skipped_format_kept: return Outcome::skipped_format_kept;
    case JobOutcome::skipped_normal_map: return Outcome::skipped_normal_map;
    case JobOutcome::skipped_not_exact: return Outcome::skipped_not_exact;
    case JobOutcome::skipped_low_quality: return Outcome::skipped_low_quality;
    case JobOutcome::skipped_unaligned: return Outcome::skipped_unaligned;
    }
    return Outcome::failed;
}

JobOutcome job_outcome(uint32_t detail) {
    switch (detail) {
    case RECONVERT_DETAIL_CONVERTED: return JobOutcome::converted;
    case RECONVERT_DETAIL_WOULD_CONVERT: return JobOutcome::would_convert;
    case RECONVERT_DETAIL_ALPHA: return JobOutcome::skipped_alpha;
    case RECONVERT_DETAIL_EMPTY: return JobOutcome::skipped_empty;
    case RECONVERT_DETAIL_ALREADY_BC1: return JobOutcome::skipped_bc1;
    case RECONVERT_DETAIL_NOT_COMPRESSED: return JobOutcome::skipped_not_compressed;
    case RECONVERT_DETAIL_POLICY_BC4: return JobOutcome::skipped_bc4;
    case RECONVERT_DETAIL_POLICY_BC5: return JobOutcome::skipped_bc5;
    case RECONVERT_DETAIL_POLICY_BC6H: return JobOutcome::skipped_bc6h;
    case RECONVERT_DETAIL_CONVERTED_MEANWHILE: return JobOutcome::converted_meanwhile;
    case RECONVERT_DETAIL_RESIZED: return JobOutcome::resized;
    case RECONVERT_DETAIL_WOULD_RESIZE: return JobOutcome::would_resize;
    case RECONVERT_DETAIL_SIZE_NOT_REACHED: return JobOutcome::size_not_reached;
    case RECONVERT_DETAIL_FORMAT_KEPT: return JobOutcome::skipped_format_kept;
    case RECONVERT_DETAIL_NORMAL_MAP: return JobOutcome::skipped_normal_map;
    case RECONVERT_DETAIL_NOT_EXACT: return JobOutcome::skipped_not_exact;
    case RECONVERT_DETAIL_QUALITY_FLOOR: return JobOutcome::skipped_low_quality;
    case RECONVERT_DETAIL_UNALIGNED: return JobOutcome::skipped_unaligned;
    default: return JobOutcome::failed;
    }
}

// One call of the library's options export, the very code host programs run, with its report read back.
int32_t run_export(const std::u16string& name, uint32_t flags, uint32_t encoder, uint32_t threads, uint32_t max_size,
                   float min_psnr, JobReport& report, const char16_t* output = nullptr) {
    reconvert_report out{};
    out.size = sizeof out;
    reconvert_options options{};
    options.size = sizeof options;
    options.flags = flags;
    options.encoder = encoder;
    options.threads = threads;
    options.report = &out;
    options.max_size = max_size;
    options.output_path = output;
    options.min_psnr_db = min_psnr;
    const int32_t status = reconvert_with_options(name.c_str(), &options);
    // The texture before and after share their kind (dimension, array size, cube flag); the report gives each its
    // format and top level.
    const auto shape = [&](uint32_t format, uint32_t width, uint32_t height, uint32_t depth, uint32_t mips) {
        TextureInfo info{};
        info.format = format;
        info.width = width;
        info.height = height;
        info.depth = depth;
        info.mip_levels = mips;
        info.array_size = out.array_size;
        info.dimension = out.dimension;
        info.misc_flags = out.misc_flags;
        return info;
    };
    report = JobReport{};
    report.outcome = job_outcome(out.detail);
    report.result = out.hresult;
    report.source = shape(out.source_format, out.width, out.height, out.depth, out.mip_levels);
    report.target = out.target_format;
    report.lossless = out.exact != 0;
    report.limit_verdict = out.size_limit;
    report.levels_dropped = out.levels_dropped;
    report.after = shape(out.target_format, out.width_after, out.height_after, out.depth_after, out.mip_levels_after);
    report.size_after = out.size_after;
    report.psnr_measured = out.rgb_psnr_db != 0.0f;
    report.rgb_psnr_db = out.rgb_psnr_db;
    return status;
}

// The export's quality floor for the tool's: --min-psnr 0 (no floor) is a negative value there, where 0 is the
// default.
float export_floor(const Options& options) {
    return options.min_psnr > 0 ? static_cast<float>(options.min_psnr) : -1.0f;
}

// The export's flags for the tool's options.
uint32_t export_flags(const Options& options) {
    uint32_t flags = 0;
    if (options.reencode) flags |= RECONVERT_REENCODE;
    if (options.include_bc1) flags |= RECONVERT_INCLUDE_BC1;
    if (options.include_bc4) flags |= RECONVERT_INCLUDE_BC4;
    if (options.include_bc5) flags |= RECONVERT_INCLUDE_BC5;
    if (options.include_bc6h) flags |= RECONVERT_INCLUDE_BC6H;
    if (options.include_normal_maps) flags |= RECONVERT_INCLUDE_NORMAL_MAPS;
    if (options.include_uncompressed) flags |= RECONVERT_INCLUDE_UNCOMPRESSED;
    if (options.lossless) flags |= RECONVERT_EXACT_ONLY;
    if (options.dry_run) flags |= RECONVERT_DRY_RUN;
    if (options.force) flags |= RECONVERT_FORCE_READ_ONLY;
    if (options.keep_format) flags |= RECONVERT_KEEP_FORMAT;
    return flags;
}

// Decibels as people read them: "31.8", "38".
std::string decibels(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    std::string out = text;
    if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
    return out;
}

std::string size_words(uint64_t width, uint64_t height) {
    return concat({std::to_string(width), "x", std::to_string(height)});
}

// Why a size limit could not be reached, in words: "4096x4096 is above 2048 but has no smaller mip levels".
std::string limit_reason(const FileEntry& entry) {
    const TextureInfo& s = entry.source;
    const uint64_t height = s.dimension == texture_1d ? 1 : s.height;
    std::string why = concat({size_words(s.width, height), " is above ", std::to_string(entry.size_limit), " but "});
    switch (entry.limit_result) {
    case RECONVERT_LIMIT_NO_MIPS: return why + "has no smaller mip levels";
    case RECONVERT_LIMIT_CHAIN_TOO_SHORT: {
        const uint64_t last = s.mip_levels > 0 ? s.mip_levels - 1 : 0;
        return why + concat({"its smallest mip level, ", size_words(std::max<uint64_t>(1, s.width >> last),
                                                                    std::max<uint64_t>(1, height >> last)),
                             ", is too"});
    }
    case RECONVERT_LIMIT_MISALIGNED:
        return why + concat({"its next mip level, ", size_words(std::max<uint64_t>(1, s.width >> 1),
                                                                std::max<uint64_t>(1, height >> 1)),
                             ", is not a multiple of 4 (Direct3D refuses such block-compressed textures)"});
    default: return why + "its mip levels cannot be dropped (this layout is not supported)";
    }
}

void record(FileEntry& entry, int32_t status, const JobReport& report) {
    entry.status = status;
    entry.result = report.result;
    entry.source = report.source;
    entry.target = report.target;
    entry.outcome = outcome_of(report.outcome);
    entry.lossless = report.lossless && (entry.outcome == Outcome::converted || entry.outcome == Outcome::would_convert);
    entry.limit_result = report.limit_verdict;
    entry.levels_dropped = report.levels_dropped;
    entry.after = report.after;
    if (entry.outcome == Outcome::failed)
        entry.reason = failure_reason(entry, status, report.result);
    else if (entry.outcome == Outcome::skipped_size_not_reached)
        entry.reason = limit_reason(entry);
    else if (entry.outcome == Outcome::skipped_unaligned)
        entry.reason = concat({"its top level, ", size_words(entry.source.width, entry.source.height),
                               ", is not a multiple of 4 (Direct3D refuses such block-compressed textures)"});
    else if (entry.outcome == Outcome::skipped_low_quality)
        entry.reason = concat({"BC1 would keep only ", decibels(report.rgb_psnr_db), " dB; the floor is ",
                               decibels(entry.min_psnr), " (--min-psnr)"});
    else
        entry.reason = skip_reason(entry.outcome);
}

void fail(FileEntry& entry, HRESULT result, std::string reason) {
    entry.outcome = Outcome::failed;
    entry.result = result;
    entry.reason = std::move(reason);
}

// --output: the converted texture goes to DIR at the file's relative path; the source is only read, so the rules
// that protect it (hard links, read-only) do not apply. A file already there is replaced only when it is what an
// earlier run wrote for this source (or with --overwrite); any other is left and reported.
void process_to_output(FileEntry& entry, const Options& options, OutputFolder& output, const std::u16string& name,
                       uint32_t threads, Admission& held, uint64_t full) {
    const fs::path target = output.root / fs::path(entry.relative);
    std::u16string target_name;
    if (!library_path(target, target_name)) {
        fail(entry, HRESULT_FROM_WIN32(123), "the output's name is not valid UTF-8");
        return;
    }
    const std::string relative = display_path(fs::path(entry.relative));
    const std::string source = display_path(identity_of(entry.path));
    uint32_t flags = export_flags(options);
    const bool exists = status_of(target, false).kind != Kind::missing;
    if (exists && (options.overwrite || written_for(output, relative, source, target))) flags |= RECONVERT_REPLACE_OUTPUT;
    if (!options.dry_run) {
        std::string error;
        if (!make_output_folders(output, target, error)) {
            fail(entry, E_FAIL, "the output folder " + display_path(target.parent_path()) + " could not be made: " + error);
            return;
        }
    }
    JobReport report;
    if (!options.dry_run) held.change_to(full);
    const int32_t status = run_export(name, flags, options.encoder, threads, entry.size_limit, export_floor(options), report,
                                      target_name.c_str());
    record(entry, status, report);
    if (entry.outcome == Outcome::failed && report.result == HRESULT_FROM_WIN32(80)) {
        entry.outcome = Outcome::skipped_output_exists;
        entry.reason = "a file is already at " + display_path(target) +
                       " that this tool did not write for this texture; left as it is (--overwrite replaces it)";
        return;
    }
    if (entry.outcome == Outcome::converted) {
        entry.output = display_path(target);
        entry.size_after = status_of(target, false).size;
        record_output(output, relative, source, target);
    } else if (entry.outcome == Outcome::would_convert) {
        entry.output = display_path(target);
        entry.size_after = report.size_after;
        if (exists && (flags & RECONVERT_REPLACE_OUTPUT) == 0) {
            entry.outcome = Outcome::skipped_output_exists;
            entry.reason = "a file is already at " + display_path(target) +
                           " that this tool did not write for this texture; it would be left (--overwrite replaces it)";
        }
    }
}

// The rule by which the report's original is taken: only of textures the job may convert.
CaptureRule capture_rule(const Options& options, const FileEntry& entry, const std::u16string& name) {
    CaptureRule rule;
    rule.include_bc1 = options.include_bc1;
    rule.include_bc4 = options.include_bc4;
    rule.include_bc5 = options.include_bc5;
    rule.include_bc6h = options.include_bc6h;
    rule.include_uncompressed = options.include_uncompressed;
    rule.keep_format = options.keep_format;
    rule.reencode = options.reencode;
    rule.pixels_left =
        options.lossless || (!options.include_normal_maps && !options.reencode && named_as_normal_map(name.c_str()));
    rule.max_size = entry.size_limit;
    return rule;
}

// A job's estimate once its texture's header is known (`source`, zero when not): an uncompressed texture goes by what
// it loads as, which for legacy layouts is more than its file's size.
uint64_t estimate_for(const TextureInfo& source, uint64_t full, bool measured) {
    if (source.format == 0 || is_compressed(source.format)) return full;
    return std::max(full, uncompressed_job_memory_estimate(loaded_set_bytes(source), measured));
}

// The file's name for the library, and its size, names and attributes in one look, taken before its job is admitted
// (the walk leaves the size to this look unless a progress bar needs it beforehand).
struct FileLook {
    std::u16string name;
    bool named = false;
    FileIdentity facts;
    bool known = false;
};

FileLook look_at(FileEntry& entry) {
    FileLook look;
    look.named = library_path(entry.path, look.name);
    look.known = look.named && get_path_identity(look.name.c_str(), look.facts) == 0;
    if (look.known)
        entry.size_before = look.facts.size;
    else if (entry.size_before == 0)
        entry.size_before = status_of(entry.path, false).size;
    entry.size_after = entry.size_before;  // until a conversion changes it
    return look;
}

// `original` (null when no report measures) receives the original's top-level image of a file about to be
// converted in place. `held` is what the job holds of the memory budget, raised to `full` before a conversion.
// `again`: a file changed while its backup was made is taken once more.
void process(FileEntry& entry, const FileLook& look, const Options& options, BackupFolder* backup,
             OutputFolder* output, uint32_t threads, OriginalImage* original, Admission& held, uint64_t full,
             bool again = true) {
    const std::u16string& name = look.name;
    const bool named = look.named;
    const FileIdentity& facts = look.facts;
    const bool known = look.known;
    if (!named) {
        fail(entry, HRESULT_FROM_WIN32(123), "the file name is not valid UTF-8, so it cannot be handed to the library");
        return;
    }
    if (output != nullptr) {
        process_to_output(entry, options, *output, name, threads, held, full);
        return;
    }
    const uint32_t flags = export_flags(options);
    JobReport report;

    // A file with several names is left alone unless asked (converting gives the name it was found under a file of
    // its own, splitting it from the others), and so is a read-only file; a backup is made only of a file that will
    // be converted, and so is a report's copy of the original. All four need to know first whether the job would
    // convert it: a look that, for a file it leaves, is the whole of the work. Where something else asks for that
    // look, whether the file is read-only is asked only of a file that would be converted.
    const bool shared_names = known && facts.links > 1 && !options.break_hard_links;
    const bool look_first = shared_names || (!options.dry_run && (backup != nullptr || original != nullptr));
    const auto is_read_only = [&] {
        return !options.force && ((known && facts.read_only) || !is_writable(entry.path));
    };
    const bool read_only_now = !look_first && is_read_only();
    Backup backup_made;
    if (look_first || read_only_now) {
        const int32_t status = run_export(name, flags | RECONVERT_DRY_RUN, options.encoder, threads, entry.size_limit, export_floor(options), report);
        // Converted or resized, the file would be written.
        if (!writes_texture(report.outcome)) {
            record(entry, status, report);
            return;
        }
        entry.source = report.source;
        entry.target = report.target;
        if (shared_names) {
            entry.outcome = Outcome::skipped_hard_links;
            entry.reason = concat({"has ", std::to_string(facts.links),
                                   " names (hard links); converting would split them (--break-hard-links converts it)"});
            return;
        }
        if (read_only_now || (look_first && is_read_only())) {
            entry.outcome = Outcome::skipped_read_only;
            entry.reason = skip_reason(entry.outcome);
            return;
        }
        full = estimate_for(report.source, full, original != nullptr);
        if (!options.dry_run) held.change_to(full);
        if (original != nullptr) capture_original(fs::path(entry.path), capture_rule(options, entry, name), *original);
        if (!options.dry_run && backup != nullptr) {
            std::string error;
            if (!make_backup(*backup, entry, backup_made, error)) {
                fail(entry, E_FAIL, error);
                return;
            }
            // The backup is of the file as it was looked at. One that another program changed since (saved over it
            // while the backup was copied or moved into place, or converted it) would be converted from bytes the
            // backup does not keep, and --restore would put back an older file than the one converted: the file is
            // taken again as it now is, once; changed again, it is left, as the job leaves a file changed under it.
            FileIdentity now;
            if (known && (get_path_identity(name.c_str(), now) != 0 || !same_file_state(now, facts))) {
                if (!backup_made.reused) remove_file(backup_made.path);
                if (again) {
                    process(entry, look_at(entry), options, backup, output, threads, original, held, full, false);
                    return;
                }
                const HRESULT changed = HRESULT_FROM_WIN32(ERROR_FILE_INVALID);
                entry.status = status_save_failed;
                fail(entry, changed, failure_reason(entry, status_save_failed, changed));
                return;
            }
        }
    }

    if (!options.dry_run) held.change_to(full);
    const int32_t status = run_export(name, flags, options.encoder, threads, entry.size_limit, export_floor(options), report);
    record(entry, status, report);
    if (!backup_made.path.empty()) {
        // Kept with the file converted (by this run or, to the same bytes, by another); one that was there before
        // this run is never removed.
        if (entry.outcome == Outcome::converted || entry.outcome == Outcome::skipped_converted_meanwhile)
            entry.backup = display_path(backup_made.path);
        else if (!backup_made.reused)
            remove_file(backup_made.path);
        // A file this run converted goes into the manifest, from which --restore puts the original back.
        std::string error;
        if (entry.outcome == Outcome::converted && !record_conversion(*backup, entry, backup_made, error))
            fail(entry, E_FAIL, "converted, but not recorded in the backup folder's manifest, so --restore will not "
                                "put it back (its backup is " + entry.backup + "): " + error);
    }
    if (entry.outcome == Outcome::converted || entry.outcome == Outcome::skipped_converted_meanwhile) {
        entry.size_after = status_of(entry.path, false).size;
    } else if (entry.outcome == Outcome::would_convert) {
        entry.size_after = report.size_after;
    }
}

struct Shared {
    // Guarded by `mutex`: the files handed in so far (they stay where they are until the batch is drained), the next
    // to start, whether more may come, and the workers started and not yet ended.
    std::vector<FileEntry*> work;
    size_t next = 0;
    bool closed = false;
    unsigned started = 0;
    unsigned running = 0;
    unsigned idle = 0;  // workers waiting for a file
    std::atomic<bool> heavy{false};  // a file was converted: the walk's share of the machine goes to the files
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> files_done{0};
    std::atomic<uint64_t> bytes_done{0};
    std::atomic<uint64_t> bytes_saved{0};
    unsigned workers = 0;     // files converted at once at most
    uint32_t processors = 1;  // of the machine, shared among the files in progress
    bool threads_from_environment = false;
    std::mutex mutex;
    std::condition_variable arrived;   // a file handed in, or no more to come
    std::condition_variable finished;  // a worker ended
    PictureBudget pictures;
    MemoryBudget memory;             // the files in flight, by their estimated memory
    OutputFolder* output = nullptr;  // --output, or null: in place
};

bool measures(const Options& options) {
    return (!options.json_path.empty() || !options.report_path.empty()) && !options.dry_run;
}

// A report's figures need the original's top-level image, taken before the job replaces the file (in place) or
// after it (--output, where the source is only read), and the new file's after it; only of files converted. A dry
// run writes nothing, so it has nothing to compare.
void process_measured(Shared& shared, FileEntry& entry, const FileLook& look, const Options& options,
                      BackupFolder* backup, uint32_t threads, Admission& held) {
    const bool measure = measures(options);
    entry.size_limit = size_limit_for(options, entry.relative);
    entry.min_psnr = options.min_psnr;
    OriginalImage original;
    process(entry, look, options, backup, shared.output, threads, measure && shared.output == nullptr ? &original : nullptr,
            held, job_memory_estimate(entry.size_before, measure));
    if (!measure || entry.outcome != Outcome::converted) return;
    fs::path written = fs::path(entry.path);
    if (shared.output != nullptr) {
        std::u16string name;
        // Taken after the job, within what it held; an uncompressed original may need more.
        held.change_to(estimate_for(entry.source, job_memory_estimate(entry.size_before, true), true));
        if (library_path(entry.path, name))
            capture_original(written, capture_rule(options, entry, name), original);
        written = shared.output->root / fs::path(entry.relative);
    }
    compare_with_file(original, written, options.report_path.empty() ? nullptr : &shared.pictures, entry.display,
                      entry.comparison);
}

// The machine is divided between the files in progress and the threads inside each: while many files are left,
// each runs on its own thread; towards the end the last ones share the processors, and one big file alone uses them
// all. (Small textures stay on their calling thread whatever they are given.) CONVERTER_THREADS, when set, decides
// inside the library instead. Files too large for many of them to fit in the memory budget at once share the
// processors among as many as fit.
uint32_t threads_for_next_file(const Shared& shared, uint64_t estimate, size_t unfinished) {
    if (shared.threads_from_environment) return 0;
    const uint64_t fit = std::max<uint64_t>(1, shared.memory.limit / std::max<uint64_t>(1, estimate));
    return threads_per_file(shared.processors, std::min<uint64_t>(shared.workers, fit), unfinished);
}

// The files handed in and not finished (started or waiting); `shared.mutex` held.
size_t unfinished_files(const Shared& shared) {
    return shared.work.size() - std::min<size_t>(shared.work.size(), shared.files_done.load());
}

// The next file for a worker, or null once there are none and none will come (or the run stops). A file is started
// only once its share of the processors is settled: while the walk may still hand in more, that is when at least
// as many files are unfinished as run at once; otherwise when the walk is over.
FileEntry* next_file(Shared& shared, size_t& unfinished) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    const auto ready = [&] {
        return shared.stop.load() || interrupt_signal() != 0 ||
               (shared.next < shared.work.size() && (shared.closed || unfinished_files(shared) >= shared.workers)) ||
               (shared.closed && shared.next >= shared.work.size());
    };
    if (!ready()) {
        ++shared.idle;
        shared.arrived.wait(lock, ready);
        --shared.idle;
    }
    if (shared.stop.load() || interrupt_signal() != 0 || shared.next >= shared.work.size()) return nullptr;
    unfinished = unfinished_files(shared);
    return shared.work[shared.next++];
}

// `own_thread`: on a thread of the pool, which leaves interrupts to the calling thread.
void worker(Shared& shared, const Options& options, BackupFolder* backup, bool own_thread = true) {
    if (own_thread) keep_interrupts_away_from_this_thread();
    size_t unfinished = 0;
    while (FileEntry* next = next_file(shared, unfinished)) {
        FileEntry& entry = *next;
        const FileLook look = look_at(entry);
        {
            // Read only once the files in flight leave room for it, and converted only once they leave room for
            // that (most files are settled by a look at their header); a file whose turn comes after an interrupt
            // (or a failure with --fail-fast) is not started.
            Admission held(shared.memory, look_memory_estimate(entry.size_before));
            if (shared.stop.load() || interrupt_signal() != 0) break;
            const uint64_t estimate = job_memory_estimate(entry.size_before, measures(options));
            process_measured(shared, entry, look, options, backup, threads_for_next_file(shared, estimate, unfinished),
                             held);
        }
        // A file converted is work for every worker; one settled by its header is not.
        if (entry.outcome == Outcome::converted || entry.outcome == Outcome::would_convert) shared.heavy = true;
        shared.bytes_done += entry.size_before;
        if (entry.size_after < entry.size_before) shared.bytes_saved += entry.size_before - entry.size_after;
        ++shared.files_done;
        if (options.fail_fast && entry.outcome == Outcome::failed) {
            shared.stop = true;
            shared.arrived.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    --shared.running;
    shared.finished.notify_all();
}

// Temporaries found by the walk, looked at once this run's own files are done: one that has gone meanwhile was a
// file of another run in progress, and is dropped from the report; the others are leftovers of interrupted runs,
// described, and with --remove-leftovers removed once they are old enough that no run still in progress can be
// writing them. Nothing but a name of the temporaries' own form is ever removed.
void settle_leftovers(std::vector<FileEntry>& entries, const Options& options) {
    const int64_t now = file_time_now();
    for (FileEntry& entry : entries) {
        if (entry.outcome != Outcome::leftover) continue;
        entry.reason = "leftover from an interrupted run";
        std::u16string name;
        FileIdentity facts;
        const auto file_name = fs::path(entry.path).filename().native();
        const uint32_t error = library_path(entry.path, name) ? get_path_identity(name.c_str(), facts) : 123;
        if (error == 2 || error == 3) {
            entry.outcome = Outcome::not_processed;  // gone: dropped below
            continue;
        }
        if (error != 0 || !is_temporary_name(file_name.data(), file_name.size())) {
            if (options.remove_leftovers) entry.reason += "; it could not be examined, so it is kept";
            continue;
        }
        entry.size_before = entry.size_after = facts.size;
        const int64_t age = (now - facts.modified) / file_time_units_per_second;
        if (age < leftover_age_seconds) {
            entry.reason += concat({", or a file of a run still in progress (written ", std::to_string(age < 0 ? 0 : age),
                                    " s ago); kept"});
        } else if (!options.remove_leftovers) {
            entry.reason += " (--remove-leftovers removes it)";
        } else if (options.dry_run) {
            entry.reason += "; would be removed";
        } else if (const uint32_t error = delete_file(name.c_str()); error == 2 || error == 3) {
            entry.outcome = Outcome::not_processed;  // removed meanwhile by another run: dropped below
        } else if (error != 0) {
            entry.outcome = Outcome::failed;
            entry.result = HRESULT_FROM_WIN32(error);
            entry.reason += "; could not be removed: " + std::string(describe_result(entry.result));
        } else {
            entry.outcome = Outcome::leftover_removed;
            entry.reason += "; removed";
            entry.size_after = 0;
        }
    }
}

}  // namespace

uint32_t threads_per_file(uint32_t processors, size_t workers, size_t unfinished) {
    const size_t at_once = std::max<size_t>(1, std::min(workers, unfinished));
    return std::max<uint32_t>(1, static_cast<uint32_t>(processors / at_once));
}

struct BatchState {
    Shared shared;
    const Options* options = nullptr;
    ProgressBar* bar = nullptr;
    ProgressState progress;
    BackupFolder backup;
    BackupFolder* backup_use = nullptr;
    OutputFolder output;
    std::mutex pool_mutex;  // the pool, grown by the threads that hand files in
    std::vector<std::thread> pool;
    std::chrono::steady_clock::time_point start;
    bool drained = false;
};

BatchState* start_batch(const Options& options, ProgressBar& bar) {
    BatchState* batch = new (std::nothrow) BatchState;
    if (batch == nullptr) return nullptr;
    batch->start = std::chrono::steady_clock::now();
    batch->options = &options;
    batch->bar = &bar;
    Shared& shared = batch->shared;
    shared.pictures.limit = report_picture_limit;
    shared.memory.limit = memory_budget_for(options.jobs, physical_memory());
    shared.workers = std::max(1u, options.jobs);
    shared.processors = job_processors();
    shared.threads_from_environment = job_threads_from_environment() != 0;
    batch->backup.root = path_from_utf8(options.backup_dir);
    batch->backup_use = options.backup_dir.empty() || options.dry_run ? nullptr : &batch->backup;
    if (!options.output_dir.empty()) {
        batch->output.root = path_from_utf8(options.output_dir);
        load_output_journal(batch->output);
        shared.output = &batch->output;
    }
    return batch;
}

void add_to_batch(BatchState& batch, const std::vector<FileEntry*>& files) {
    Shared& shared = batch.shared;
    unsigned start_workers = 0;
    size_t wake = 0;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        for (FileEntry* entry : files) {
            shared.work.push_back(entry);
            batch.progress.bytes_total += entry->size_before;
        }
        batch.progress.files_total = shared.work.size();
        // Files may start once they are known to be at least as many as run at once, or once the walk is over
        // (next_file). Then a worker for each file waiting that no idle worker will take, up to the -j count; while
        // the walk goes on, up to half of it until a file is converted, so that a run settled by headers leaves the
        // walk's threads the rest of the machine, and one that converts has every worker.
        const bool may_start = shared.closed || unfinished_files(shared) >= shared.workers;
        const unsigned limit =
            shared.closed || shared.heavy.load() ? shared.workers : std::max(1u, shared.workers / 2);
        const size_t waiting = shared.work.size() - shared.next;
        if (may_start && shared.started < limit && waiting > shared.idle) {
            start_workers = static_cast<unsigned>(std::min<size_t>(limit - shared.started, waiting - shared.idle));
            shared.started += start_workers;
            shared.running += start_workers;
        }
        if (may_start) wake = std::min(files.size(), size_t{shared.idle});
    }
    for (size_t n = 0; n < wake; ++n) shared.arrived.notify_one();
    if (start_workers == 0) return;
    std::lock_guard<std::mutex> lock(batch.pool_mutex);
    for (unsigned n = 0; n < start_workers; ++n) {
        try {
            batch.pool.emplace_back(worker, std::ref(shared), std::cref(*batch.options), batch.backup_use, true);
        } catch (const std::system_error&) {
            // The system refuses a thread: those started do the work (the drain runs one on its own thread if none).
            std::lock_guard<std::mutex> guard(shared.mutex);
            shared.started -= start_workers - n;
            shared.running -= start_workers - n;
            shared.finished.notify_all();
            break;
        }
    }
}

void drain_batch(BatchState& batch) {
    if (batch.drained) return;
    batch.drained = true;
    Shared& shared = batch.shared;
    bool none_started = false;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.closed = true;
    }
    add_to_batch(batch, {});  // the workers held back while the walk went on
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.started == 0 && !shared.work.empty()) {
            none_started = true;
            ++shared.started;
            ++shared.running;
        }
    }
    shared.arrived.notify_all();
    if (none_started) worker(shared, *batch.options, batch.backup_use, false);
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - batch.start).count();
    };
    bool announced = false;
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        while (shared.running > 0) {
            shared.finished.wait_for(lock, std::chrono::milliseconds(100));
            if (interrupt_signal() != 0 && !announced) {
                announced = true;
                shared.arrived.notify_all();  // workers waiting for files stop waiting
                clear_progress(*batch.bar);
                write_text(stderr, "reconvert: interrupted; finishing the files in progress "
                                   "(interrupt again to stop at once)\n");
            }
            batch.progress.files_done = shared.files_done.load();
            batch.progress.bytes_done = shared.bytes_done.load();
            batch.progress.bytes_saved = shared.bytes_saved.load();
            batch.progress.seconds = elapsed();
            draw_progress(*batch.bar, batch.progress);
        }
    }
    std::lock_guard<std::mutex> lock(batch.pool_mutex);
    for (std::thread& t : batch.pool) t.join();
    batch.pool.clear();
}

BatchRun finish_batch(BatchState* batch, std::vector<FileEntry>& entries) {
    drain_batch(*batch);
    const Options& options = *batch->options;
    // Files whose turn never came keep the size the walk would have given them.
    for (FileEntry& entry : entries)
        if (!entry.decided && entry.outcome == Outcome::not_processed && entry.size_before == 0)
            entry.size_before = status_of(entry.path, false).size;
    note_files_settled();
    clear_progress(*batch->bar);
    settle_leftovers(entries, options);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const FileEntry& e) { return e.decided && e.outcome == Outcome::not_processed; }),
                  entries.end());
    if (batch->shared.output != nullptr) tidy_output_folders(batch->output);
    if (batch->backup_use != nullptr) tidy_backup_folders(batch->backup);

    BatchRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - batch->start).count();
    run.interrupt_signal = interrupt_signal();
    run.stopped_early = batch->shared.stop.load();
    delete batch;
    return run;
}

BatchRun run_batch(std::vector<FileEntry>& entries, const Options& options, ProgressBar& bar) {
    BatchState* batch = start_batch(options, bar);
    if (batch == nullptr) {
        for (FileEntry& entry : entries)
            if (!entry.decided) fail(entry, E_OUTOFMEMORY, "not enough memory to start the batch");
        return BatchRun{};
    }
    {
        std::lock_guard<std::mutex> lock(batch->shared.mutex);
        batch->shared.closed = true;  // every file is known: the workers start at once
    }
    std::vector<FileEntry*> files;
    for (FileEntry& entry : entries)
        if (!entry.decided) files.push_back(&entry);
    add_to_batch(*batch, files);
    return finish_batch(batch, entries);
}

}  // namespace converter::cli
