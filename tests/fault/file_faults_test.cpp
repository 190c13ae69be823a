// Faults of the file layer that the operating system cannot be made to produce on demand, planned through the
// faulty layer of this build: for every call a whole job makes, the job is run again with that one call failing
// (and, for reads and writes, moving fewer bytes than asked for). Whatever fails, the job gives the status and the
// result of the step that failed, the texture on disk keeps its exact bytes, and no temporary file stays behind.
// The build runs under AddressSanitizer, so every such path is also checked for leaks.
#include "cli/batch.h"
#include "cli/options.h"
#include "cli/restore.h"
#include "cli/text.h"
#include "cli/walk.h"
#include "converter/job.h"
#include "dds/dds.h"
#include "faulty_file.h"
#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace converter {
namespace {

namespace fs = std::filesystem;
using faults::Call;
using faults::Fault;
using test::Bytes;

// An opaque DXT3 texture with a mip chain: the legacy header (the load seeks back to 128) and eight writes.
Bytes dxt3_with_mips() {
    test::DdsFront f;
    f.pf_fourcc = test::fourcc("DXT3");
    f.width = 64;
    f.height = 64;
    f.mips = 7;
    Bytes file = test::dds_front(f);
    for (uint32_t m = 0; m < 7; ++m) {
        const uint32_t side = std::max(1u, 64u >> m), blocks = std::max(1u, side / 4) * std::max(1u, side / 4);
        for (uint32_t b = 0; b < blocks; ++b)
            test::append(file, test::bc2_block_uniform(15, test::color_block(uint16_t(0x9000 + 13 * b), 0x1082, 2)));
    }
    return file;
}

// A BC5 array of three through the DX10 header: no seek, and the DX10 header again on the way out.
Bytes bc5_array() {
    test::DdsFront f;
    f.pf_fourcc = test::fourcc("DX10");
    f.dxgi_format = 83;
    f.width = 16;
    f.height = 8;
    f.mips = 2;
    f.array_size = 3;
    Bytes file = test::dds_front(f);
    const size_t blocks = 3 * (4 * 2 + 2 * 1);
    for (size_t i = 0; i < blocks * 16; ++i) file.push_back(uint8_t(i * 37 + (i >> 4)));
    return file;
}

// An opaque 8-bit palettized texture: the palette read and the widening read; not block-compressed, so never saved.
Bytes palettized() {
    test::DdsFront f;
    f.pf_flags = 0x20;
    f.pf_fourcc = 0;
    f.pf_bits = 8;
    f.width = 8;
    f.height = 8;
    f.mips = 2;
    Bytes file = test::dds_front(f);
    for (int i = 0; i < 1024; ++i) file.push_back(i % 4 == 3 ? 0xFF : uint8_t(i * 11));  // opaque entries
    for (int i = 0; i < 64 + 16; ++i) file.push_back(uint8_t(i * 7));
    return file;
}

// The Win32 error each kind of call fails with.
uint32_t error_for(Call call) {
    switch (call) {
    case Call::open_for_reading: return 32;   // ERROR_SHARING_VIOLATION: another program holds the file
    case Call::file_length: return 6;         // ERROR_INVALID_HANDLE
    case Call::read: return 30;               // ERROR_READ_FAULT
    case Call::seek: return 25;               // ERROR_SEEK
    case Call::create: return 112;            // ERROR_DISK_FULL
    case Call::copy_permissions: return 5;    // ERROR_ACCESS_DENIED
    case Call::write: return 112;             // ERROR_DISK_FULL
    case Call::flush: return 29;              // ERROR_WRITE_FAULT
    case Call::mark_for_deletion: return 5;
    case Call::close_read: return 30;
    case Call::close_written: return 29;      // a deferred write error reported by close, as on network shares
    case Call::replace: return 32;            // a reader holds the target
    case Call::remove: return 5;
    case Call::open_source: return 32;      // another program holds the file
    case Call::identity: return 6;
    case Call::path_identity: return 30;
    case Call::rename_new:
    case Call::flush_folder: break;  // ERROR_GEN_FAILURE, below
    }
    return 31;
}

bool is_load_call(Call call) {
    return call == Call::open_for_reading || call == Call::open_source || call == Call::identity ||
           call == Call::file_length || call == Call::read || call == Call::seek;
}

struct Folder {
    std::string path;
    explicit Folder(const std::string& name) : path("faults_" + name) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    std::string texture() const { return path + "/texture.dds"; }
    // Everything in the folder but the texture.
    std::vector<std::string> others() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(path))
            if (e.path().filename() != "texture.dds") found.push_back(e.path().filename().string());
        return found;
    }
};

struct Outcome {
    int32_t status;
    HRESULT result;
    Bytes after;
};

Outcome run_with(const Folder& folder, const Bytes& original, const std::vector<Fault>& plan,
             std::vector<Call>* trace = nullptr) {
    EXPECT_TRUE(test::write_file(folder.texture(), original));
    faults::plan(plan.data(), plan.size());
    JobReport report;
    const int32_t status = run_job(test::u16(folder.texture()).c_str(), JobOptions{}, &report);
    if (trace != nullptr)
        for (size_t i = 0; i < faults::trace_length(); ++i) trace->push_back(faults::trace_at(i));
    faults::plan_none();
    return Outcome{status, report.result, test::read_file(folder.texture())};
}

std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
    return text;
}

struct Original {
    const char* what;
    Bytes bytes;
    int32_t clean_status;
};

TEST(FileFaults, EveryFailingCallOfAJobKeepsTheTextureAndLeavesNothingBehind) {
    const Original originals[] = {
        {"legacy DXT3 with mips", dxt3_with_mips(), status_done},
        {"DX10 BC5 array", bc5_array(), status_done},
        {"8-bit palettized", palettized(), status_decompress_failed},
    };
    std::map<std::string, int> injected;  // "call: outcome" -> how often
    for (const Original& o : originals) {
        Folder folder("sweep");
        std::vector<Call> trace;
        const Outcome clean = run_with(folder, o.bytes, {}, &trace);
        ASSERT_EQ(clean.status, o.clean_status) << o.what;
        ASSERT_GT(trace.size(), 4u) << o.what;

        uint32_t seen[faults::call_kinds] = {};
        for (const Call call : trace) {
            const uint32_t nth = ++seen[static_cast<size_t>(call)];
            const bool transfer = call == Call::read || call == Call::write;
            for (const bool short_transfer : {false, true}) {
                if (short_transfer && !transfer) continue;
                const uint32_t error = short_transfer ? 0 : error_for(call);
                const Outcome run = run_with(folder, o.bytes, {Fault{call, nth, error}});
                std::string what = std::string(o.what) + ": " + faults::call_name(call) + " #" + std::to_string(nth) +
                                   (short_transfer ? " moves fewer bytes" : " fails with " + std::to_string(error));
                EXPECT_TRUE(folder.others().empty()) << what << " left " << folder.others().front();

                if (call == Call::close_read) {
                    // Nothing can be lost when closing a file that was only read: the job goes on.
                    EXPECT_EQ(run.status, clean.status) << what;
                    EXPECT_EQ(run.after, clean.after) << what;
                    ++injected[std::string(faults::call_name(call)) + ": ignored, job completes"];
                    continue;
                }
                const int32_t expected_status = is_load_call(call) ? status_load_failed : status_save_failed;
                HRESULT expected = HRESULT_FROM_WIN32(error);
                if (short_transfer)  // the front cut below 128 bytes is a header too short to decode
                    expected = call == Call::read && nth == 1 ? HRESULT_FROM_WIN32(ERROR_INVALID_DATA) : E_FAIL;
                EXPECT_EQ(run.status, expected_status) << what;
                EXPECT_EQ(hex(run.result), hex(expected)) << what;
                EXPECT_TRUE(run.after == o.bytes) << what << ": the texture changed";
                ++injected[std::string(faults::call_name(call)) + (short_transfer ? " short" : " fails") +
                           ": status " + std::to_string(expected_status) + ", " + hex(expected) + ", intact"];
            }
        }
    }
    for (const auto& [outcome, count] : injected) std::printf("%3d x %s\n", count, outcome.c_str());
}

TEST(FileFaults, ATemporaryNameAlreadyTakenIsPassedOver) {
    Folder folder("taken");
    const Bytes original = dxt3_with_mips();
    const Outcome clean = run_with(folder, original, {});
    const Outcome run = run_with(folder, original, {Fault{Call::create, 1, 80}, Fault{Call::create, 2, 80}});
    EXPECT_EQ(run.status, status_done);
    EXPECT_EQ(run.after, clean.after);
    EXPECT_TRUE(folder.others().empty());
}

// Three faults in a row: a write fails, the temporary cannot be marked for deletion and then cannot be deleted by
// name either. The texture is still intact, and what is left carries a name that no tool takes for a texture.
TEST(FileFaults, ATemporaryThatCannotBeRemovedIsNamedAsOne) {
    Folder folder("stuck");
    const Bytes original = dxt3_with_mips();
    const Outcome run = run_with(folder, original,
                             {Fault{Call::write, 3, 112}, Fault{Call::mark_for_deletion, 1, 5}, Fault{Call::remove, 1, 5}});
    EXPECT_EQ(run.status, status_save_failed);
    EXPECT_TRUE(run.after == original);
    const std::vector<std::string> left = folder.others();
    ASSERT_EQ(left.size(), 1u);
    const std::string& name = left[0];
    ASSERT_EQ(name.size(), 24u) << name;
    EXPECT_EQ(name.substr(0, 4), "~rcv") << name;
    EXPECT_EQ(name.substr(20), ".tmp") << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 4), 20u) << name;
    EXPECT_TRUE(is_temporary_name(name.data(), name.size())) << name;
}


// Another program's change to the texture, made at one chosen call of the job.
struct Change {
    std::string texture;
    Bytes bytes;                         // what the other program writes
    enum Kind { rename_over, rewrite_in_place, append, touch, remove, same_stamp_rename } kind;
};

void shift_modification_time(const std::string& name, long seconds) {
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

void copy_modification_time(const std::string& from, const std::string& to) {
    struct stat st {};
    ASSERT_EQ(::stat(from.c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

void make_change(void* context) {
    auto& c = *static_cast<Change*>(context);
    const std::string side = c.texture + ".other";
    switch (c.kind) {
    case Change::rename_over:  // as editors save: a new file renamed over the old one
        ASSERT_TRUE(test::write_file(side, c.bytes));
        ASSERT_EQ(std::rename(side.c_str(), c.texture.c_str()), 0);
        break;
    case Change::same_stamp_rename:  // another file of the same size and time: only its identity differs
        ASSERT_TRUE(test::write_file(side, c.bytes));
        copy_modification_time(c.texture, side);
        ASSERT_EQ(std::rename(side.c_str(), c.texture.c_str()), 0);
        break;
    case Change::rewrite_in_place: {  // same size, written through the old file; its time moves on by a second
        FILE* f = std::fopen(c.texture.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), f), c.bytes.size());
        std::fclose(f);
        shift_modification_time(c.texture, 1);
        break;
    }
    case Change::append: {  // grown, with its old time put back: only the size tells
        struct stat st {};
        ASSERT_EQ(::stat(c.texture.c_str(), &st), 0);
        FILE* f = std::fopen(c.texture.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), f), c.bytes.size());
        std::fclose(f);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, c.texture.c_str(), times, 0), 0);
        break;
    }
    case Change::touch: shift_modification_time(c.texture, 1); break;
    case Change::remove: ASSERT_EQ(std::remove(c.texture.c_str()), 0); break;
    }
}

// Into an output path, the source is only read, and must still be the file that was read when the output is moved
// into place: changed just before that, nothing is written.
TEST(FileFaults, AnOutputIsNotWrittenWhenItsSourceChangedMeanwhile) {
    const Bytes original = dxt3_with_mips();
    const Bytes other = {'e', 'd', 'i', 't', 'e', 'd'};
    Folder folder("output");
    const std::string output = folder.path + "/out.dds";
    const std::u16string output16 = test::u16(output);
    for (const bool change : {false, true}) {
        ASSERT_TRUE(test::write_file(folder.texture(), original));
        fs::remove(output);
        Change edit{folder.texture(), other, Change::rename_over};
        faults::plan_none();
        if (change) faults::plan_action(Call::path_identity, 1, make_change, &edit);  // the check before the move
        JobOptions options;
        options.output_path = output16.c_str();
        JobReport report;
        const int32_t status = run_job(test::u16(folder.texture()).c_str(), options, &report);
        faults::plan_none();
        if (change) {
            EXPECT_EQ(status, status_save_failed);
            EXPECT_EQ(hex(report.result), hex(HRESULT_FROM_WIN32(ERROR_FILE_INVALID)));
            EXPECT_FALSE(fs::exists(output));
            EXPECT_TRUE(test::read_file(folder.texture()) == other);
        } else {
            EXPECT_EQ(status, status_done);
            EXPECT_TRUE(test::read_file(folder.texture()) == original);
            EXPECT_TRUE(fs::exists(output));
        }
        std::vector<std::string> left = folder.others();
        left.erase(std::remove(left.begin(), left.end(), "out.dds"), left.end());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// What the header settles is settled on the header: a texture the policy leaves alone, or one that is not
// block-compressed, is read no further than its front.
TEST(FileFaults, ATextureLeftByItsHeaderIsReadNoFurtherThanItsFront) {
    test::DdsFront bc1;
    bc1.pf_fourcc = test::fourcc("DXT1");
    bc1.width = bc1.height = 64;
    Bytes bc1_file = test::dds_front(bc1);
    bc1_file.resize(bc1_file.size() + 16 * 16 * 8, 0x5A);
    test::DdsFront rgba;
    rgba.pf_flags = 0x41;  // RGB with alpha
    rgba.pf_bits = 32;
    rgba.r_mask = 0xFF;
    rgba.g_mask = 0xFF00;
    rgba.b_mask = 0xFF0000;
    rgba.a_mask = 0xFF000000u;
    rgba.width = rgba.height = 64;
    Bytes rgba_file = test::dds_front(rgba);
    rgba_file.resize(rgba_file.size() + 64 * 64 * 4, 0x10);
    for (const Bytes& original : {bc1_file, rgba_file}) {
        Folder folder("header");
        ASSERT_TRUE(test::write_file(folder.texture(), original));
        faults::plan_none();
        JobOptions options;
        options.skip_bc1 = true;
        options.header_first = true;
        JobReport report;
        run_job(test::u16(folder.texture()).c_str(), options, &report);
        size_t reads = 0;
        for (size_t i = 0; i < faults::trace_length(); ++i) reads += faults::trace_at(i) == Call::read;
        faults::plan_none();
        EXPECT_TRUE(report.outcome == JobOutcome::skipped_bc1 || report.outcome == JobOutcome::skipped_not_compressed);
        EXPECT_EQ(reads, 1u) << "only the front is read";
        EXPECT_TRUE(test::read_file(folder.texture()) == original);
    }
}

// The window between reading a texture and replacing it, opened at a chosen call: whatever another program did to
// the file meanwhile (an editor saving over it, a write in place, a delete), the job replaces nothing, answers
// status 4 with "altered externally", leaves the other program's file exactly as that program left it and no
// temporary behind. A change before the read starts is simply what gets converted.
TEST(FileFaults, AFileChangedWhileItIsConvertedIsLeftAsTheOtherProgramMadeIt) {
    const Bytes original = dxt3_with_mips();
    Bytes edited = original;  // the same size, other colours
    for (size_t i = 128; i < edited.size(); i += 16) edited[i + 8] ^= 0x5A;
    const Bytes tail = {'m', 'o', 'r', 'e'};
    Bytes grown = original;
    grown.insert(grown.end(), tail.begin(), tail.end());
    const Bytes other = {'n', 'o', 't', ' ', 'a', ' ', 't', 'e', 'x', 't', 'u', 'r', 'e'};

    struct Case {
        const char* what;
        Change::Kind kind;
        Call call;  // the change is made just before this call
        uint32_t nth;
        Bytes bytes;
        Bytes expected;  // the file afterwards; empty: no file
    } const cases[] = {
        {"saved over by an editor (rename) before the replace", Change::rename_over, Call::replace, 1, other, other},
        {"saved over by an editor while the new file is written", Change::rename_over, Call::write, 2, other, other},
        {"another file of the same size and time renamed over it", Change::same_stamp_rename, Call::replace, 1,
         edited, edited},
        {"rewritten in place, same size", Change::rewrite_in_place, Call::replace, 1, edited, edited},
        {"rewritten in place during the read", Change::rewrite_in_place, Call::read, 2, edited, edited},
        {"grown in place, its time put back", Change::append, Call::replace, 1, tail, grown},
        {"only its modification time changed", Change::touch, Call::replace, 1, {}, original},
        {"deleted", Change::remove, Call::replace, 1, {}, {}},
    };
    for (const Case& c : cases) {
        Folder folder("changed");
        Change change{folder.texture(), c.bytes, c.kind};
        ASSERT_TRUE(test::write_file(folder.texture(), original));
        faults::plan_none();
        faults::plan_action(c.call, c.nth, make_change, &change);
        JobReport report;
        const int32_t status = run_job(test::u16(folder.texture()).c_str(), JobOptions{}, &report);
        faults::plan_none();
        EXPECT_EQ(status, status_save_failed) << c.what;
        EXPECT_EQ(hex(report.result), hex(HRESULT_FROM_WIN32(ERROR_FILE_INVALID))) << c.what;
        EXPECT_EQ(std::string(describe_result(report.result)),
                  "changed by another program while it was being converted; left as it is")
            << c.what;
        if (c.expected.empty())
            EXPECT_FALSE(fs::exists(folder.texture())) << c.what << ": the deleted file came back";
        else
            EXPECT_TRUE(test::read_file(folder.texture()) == c.expected) << c.what;
        EXPECT_TRUE(folder.others().empty()) << c.what << " left " << folder.others().front();
    }

    // Changed before the job opens it: the new contents are what is converted; read by another program meanwhile:
    // nothing changed, so it is converted.
    Folder folder("unchanged");
    const Outcome clean = run_with(folder, original, {});
    ASSERT_EQ(clean.status, status_done);
    for (const Call call : {Call::open_source, Call::replace}) {
        ASSERT_TRUE(test::write_file(folder.texture(), original));
        struct Reader {
            std::string name;
            Bytes seen;
        } reader{folder.texture(), {}};
        faults::plan_none();
        const auto read_it = [](void* context) {
            auto& r = *static_cast<Reader*>(context);
            r.seen = test::read_file(r.name);
        };
        faults::plan_action(call, 1, read_it, &reader);
        EXPECT_EQ(run_job(test::u16(folder.texture()).c_str(), JobOptions{}, nullptr), status_done)
            << faults::call_name(call);
        faults::plan_none();
        EXPECT_TRUE(reader.seen == original);
        EXPECT_TRUE(test::read_file(folder.texture()) == clean.after) << faults::call_name(call);
    }

    // Another run converted it meanwhile, to exactly the bytes this job writes: nothing is replaced and nothing
    // failed; a conversion to other bytes (the same texture re-encoded) is still a change.
    Bytes reencoded = clean.after;
    reencoded.back() ^= 1;
    for (const Bytes& bytes : {clean.after, reencoded}) {
        const bool same = bytes == clean.after;
        ASSERT_TRUE(test::write_file(folder.texture(), original));
        Change change{folder.texture(), bytes, Change::rename_over};
        faults::plan_none();
        faults::plan_action(Call::replace, 1, make_change, &change);
        JobReport report;
        const int32_t status = run_job(test::u16(folder.texture()).c_str(), JobOptions{}, &report);
        faults::plan_none();
        EXPECT_EQ(status, same ? status_done : status_save_failed);
        EXPECT_EQ(report.outcome, same ? JobOutcome::converted_meanwhile : JobOutcome::failed);
        EXPECT_TRUE(test::read_file(folder.texture()) == bytes);
        EXPECT_TRUE(folder.others().empty());
    }
}
// The tool with --backup, one file, changed by another program after its backup was copied and before the
// conversion opened it (here as the backup is moved into place): a backup of the bytes before the change, with the
// changed file converted, would make --restore put back an older file than the one converted. The file is taken
// again as it now is: an editor's save is converted with a backup of its own bytes, so undoing the run gives back
// the edit; a conversion by another run is already BC1 and left, with no backup kept.
TEST(FileFaults, AFileChangedWhileItsBackupIsMadeIsTakenAgainAsItNowIs) {
    const Bytes original = dxt3_with_mips();
    Bytes edited = original;  // opaque still, other colours
    for (size_t i = 128; i < edited.size(); i += 16) edited[i + 8] ^= 0x5A;
    Folder folder("backup_window");
    const std::string backups = folder.path + "/backups";
    const auto run_tool = [&](const std::vector<std::string>& args) {
        cli::Options options;
        std::string error;
        EXPECT_EQ(cli::parse_arguments(args, options, error), cli::ParseResult::run) << error;
        std::vector<cli::FileEntry> entries = cli::find_files(options.paths, cli::path_from_utf8(options.backup_dir));
        cli::ProgressBar bar;
        cli::run_batch(entries, options, bar);
        return entries;
    };
    const std::vector<std::string> convert = {"-q", "-j", "1", "--backup", backups, folder.texture()};

    // A clean run: what it writes, and its calls. The change goes in just before the last move into place that comes
    // before the conversion's own open of the file (its second; the first is the look that decides it would be
    // converted).
    ASSERT_TRUE(test::write_file(folder.texture(), original));
    faults::plan_none();
    ASSERT_EQ(run_tool(convert).at(0).outcome, cli::Outcome::converted);
    uint32_t renames = 0, opens = 0;
    for (size_t i = 0; i < faults::trace_length() && opens < 2; ++i) {
        renames += faults::trace_at(i) == Call::rename_new;
        opens += faults::trace_at(i) == Call::open_source;
    }
    faults::plan_none();
    ASSERT_EQ(opens, 2u);
    ASSERT_GE(renames, 1u);
    const Bytes converted = test::read_file(folder.texture());

    for (const bool by_editor : {true, false}) {
        fs::remove_all(backups);
        ASSERT_TRUE(test::write_file(folder.texture(), original));
        const Bytes& other = by_editor ? edited : converted;
        Change change{folder.texture(), other, Change::rename_over};
        faults::plan_none();
        faults::plan_action(Call::rename_new, renames, make_change, &change);
        const std::vector<cli::FileEntry> entries = run_tool(convert);
        faults::plan_none();
        ASSERT_EQ(entries.size(), 1u);
        if (by_editor) {
            EXPECT_EQ(entries[0].outcome, cli::Outcome::converted) << entries[0].reason;
            EXPECT_TRUE(test::read_file(backups + "/texture.dds") == edited)
                << "the backup is not of the bytes converted";
            cli::Options restore;
            std::string error;
            ASSERT_EQ(cli::parse_arguments({"-q", "--restore", backups}, restore, error), cli::ParseResult::run);
            EXPECT_EQ(cli::run_restore(restore), 0);
        } else {
            EXPECT_EQ(entries[0].outcome, cli::Outcome::skipped_bc1) << entries[0].reason;
            EXPECT_FALSE(fs::exists(backups + "/texture.dds")) << "a backup of no conversion stays";
        }
        EXPECT_TRUE(test::read_file(folder.texture()) == other) << (by_editor ? "the edit is lost" : "changed");
        std::vector<std::string> left = folder.others();
        left.erase(std::remove(left.begin(), left.end(), "backups"), left.end());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}
}  // namespace
}  // namespace converter
