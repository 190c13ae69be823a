// The job on a live folder, where other names and other programs meet the file: a path that is a symbolic link, a
// file with several names (hard links), a read-only file, the metadata the new file keeps, and several jobs on the
// same files at once. Every case checks the bytes of every file afterwards and that no temporary is left.
#include "converter/job.h"
#include "converter/with_options.h"
#include "dds/dds.h"
#include "platform/file.h"
#include "support/dds_file.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace converter {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// An opaque DXT3 texture with mips whose colours depend on `seed`.
Bytes opaque_dxt3(uint32_t side, uint32_t seed) {
    test::DdsFront f;
    f.pf_fourcc = test::fourcc("DXT3");
    f.width = side;
    f.height = side;
    uint32_t mips = 1;
    while ((side >> mips) > 0) ++mips;
    f.mips = mips;
    Bytes file = test::dds_front(f);
    std::mt19937 rng(seed);
    for (uint32_t m = 0; m < mips; ++m) {
        const uint32_t s = std::max(1u, side >> m), blocks = ((s + 3) / 4) * ((s + 3) / 4);
        for (uint32_t b = 0; b < blocks; ++b) {
            const uint16_t c0 = uint16_t(0x8000 | rng()), c1 = uint16_t(rng() & 0x7FFF);
            test::append(file, test::bc2_block_uniform(15, test::color_block(c0, c1, uint8_t(rng() & 3))));
        }
    }
    return file;
}

int32_t convert(const fs::path& path, bool replace_read_only = false) {
    JobOptions options;
    options.replace_read_only = replace_read_only;
    return run_job(path.u16string().c_str(), options, nullptr);
}

// What converting `original` gives, from a plain copy.
Bytes converted_form(const Bytes& original, const std::string& folder) {
    const std::string scratch = folder + "/reference.dds";
    EXPECT_TRUE(test::write_file(scratch, original));
    EXPECT_EQ(convert(scratch), status_done);
    const Bytes after = test::read_file(scratch);
    fs::remove(scratch);
    EXPECT_NE(after, original);
    return after;
}

bool is_read_only(const fs::path& path) {
    return (fs::status(path).permissions() & (fs::perms::owner_write | fs::perms::group_write |
                                              fs::perms::others_write)) == fs::perms::none;
}

// A symbolic link given as the path: the file it leads to is converted beside itself, and the link stays the same
// link. Links of every kind: relative in the same folder, absolute from another folder, a chain of two, and one into a
// folder reached through a linked folder. A link to nothing fails to load and stays.
TEST(ReliabilityLive, ALinkGivenAsThePathConvertsTheFileItLeadsToAndStaysALink) {
    const std::string folder = test::fresh_test_folder("live_");
    fs::create_directories(folder + "/store/deep");
    fs::create_directories(folder + "/mods");
    std::error_code ec;
    fs::create_symlink("store/deep/probe.dds", folder + "/probe.link", ec);
    if (ec || !fs::is_symlink(folder + "/probe.link"))
        GTEST_SKIP() << "symbolic links cannot be made here (" << ec.message() << ")";
    fs::create_directory_symlink(fs::absolute(folder + "/store"), folder + "/mods/store", ec);
    ASSERT_FALSE(ec);

    struct Case {
        const char* what;
        std::string link;    // made from `folder`
        std::string target;  // what the link holds
        std::string file;    // the file it leads to
    } const cases[] = {
        {"relative, same folder", "store/deep/near.dds", "a.dds", "store/deep/a.dds"},
        {"absolute, from another folder", "mods/far.dds", fs::absolute(folder + "/store/deep/b.dds").string(),
         "store/deep/b.dds"},
        {"a link to a link", "mods/chain.dds", "far.dds", "store/deep/b.dds"},
        {"through a linked folder", "mods/through.dds", "store/deep/c.dds", "store/deep/c.dds"},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        const Bytes original = opaque_dxt3(32, seed++);
        const Bytes expected = converted_form(original, folder);
        ASSERT_TRUE(test::write_file(folder + "/" + c.file, original)) << c.what;
        const fs::path link = folder + "/" + c.link;
        if (!fs::is_symlink(link)) fs::create_symlink(c.target, link);
        ASSERT_EQ(convert(link), status_done) << c.what;
        EXPECT_TRUE(fs::is_symlink(link)) << c.what << ": the link was replaced";
        EXPECT_EQ(fs::read_symlink(link).string(), c.target) << c.what;
        EXPECT_TRUE(test::read_file(folder + "/" + c.file) == expected) << c.what << ": the file it leads to";
        EXPECT_TRUE(test::temporaries_in(link.parent_path()).empty()) << c.what;
        EXPECT_TRUE(test::temporaries_in(folder + "/store/deep").empty()) << c.what;
    }

    fs::create_symlink("nothing.dds", folder + "/mods/dangling.dds");
    EXPECT_EQ(convert(folder + "/mods/dangling.dds"), status_load_failed);
    EXPECT_TRUE(fs::is_symlink(folder + "/mods/dangling.dds"));
    EXPECT_FALSE(fs::exists(folder + "/mods/nothing.dds"));
    EXPECT_TRUE(test::temporaries_in(folder + "/mods").empty());
}

// A link the host system made, met through it by a program that cannot make one itself (under wine a Unix link is a
// plain file to Windows programs): CONVERTER_HOST_LINKS names a folder holding mods/link.dds -> ../store/a.dds, made by
// tests/windows/host_links_test.sh, which then checks that the link is still a link. Skipped without it.
TEST(ReliabilityLive, ALinkMadeByTheHostSystemConvertsTheFileItLeadsTo) {
    const char* made = std::getenv("CONVERTER_HOST_LINKS");
    if (made == nullptr || *made == 0) GTEST_SKIP() << "no links made by the host system (CONVERTER_HOST_LINKS)";
    const std::string folder = made;
    const Bytes original = opaque_dxt3(32, 21);
    const Bytes expected = converted_form(original, folder);
    ASSERT_TRUE(test::write_file(folder + "/store/a.dds", original));
    ASSERT_EQ(convert(folder + "/mods/link.dds"), status_done);
    EXPECT_TRUE(test::read_file(folder + "/store/a.dds") == expected);
    EXPECT_TRUE(test::temporaries_in(folder + "/store").empty());
    EXPECT_TRUE(test::temporaries_in(folder + "/mods").empty());
}

// The library replaces the path it is given: a file with two names gets the new file under that name, and the other
// name keeps the old contents (the tool is the one that declines such files by default).
TEST(ReliabilityLive, AHardLinkedFileIsReplacedUnderTheNameGivenOnly) {
    const std::string folder = test::fresh_test_folder("live_");
    const Bytes original = opaque_dxt3(16, 7);
    const Bytes expected = converted_form(original, folder);
    ASSERT_TRUE(test::write_file(folder + "/a.dds", original));
    std::error_code ec;
    fs::create_hard_link(folder + "/a.dds", folder + "/b.dds", ec);
    if (ec) {
        GTEST_SKIP() << "hard links cannot be made here (" << ec.message() << ")";
    }
    FileIdentity identity;
    ASSERT_EQ(get_path_identity(test::u16(folder + "/a.dds").c_str(), identity), 0u);
    EXPECT_EQ(identity.links, 2u);

    ASSERT_EQ(convert(folder + "/a.dds"), status_done);
    EXPECT_TRUE(test::read_file(folder + "/a.dds") == expected);
    EXPECT_TRUE(test::read_file(folder + "/b.dds") == original);
    ASSERT_EQ(get_path_identity(test::u16(folder + "/b.dds").c_str(), identity), 0u);
    EXPECT_EQ(identity.links, 1u);
    EXPECT_TRUE(test::temporaries_in(folder).empty());
}

// A read-only file (no write permission for anyone on POSIX, for the administrator too; the attribute on Windows) is
// refused with access denied and left byte for byte; asked to, the job converts it and the new file is read-only too.
TEST(ReliabilityLive, AReadOnlyFileIsLeftUnlessAskedAndStaysReadOnlyWhenConverted) {
    const std::string folder = test::fresh_test_folder("live_");
    const Bytes original = opaque_dxt3(16, 11);
    const Bytes expected = converted_form(original, folder);
    const fs::perms modes[] = {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                               fs::perms::owner_read,
                               fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read};
    int index = 0;
    for (const fs::perms mode : modes) {
        const std::string name = folder + "/locked" + std::to_string(index++) + ".dds";
        ASSERT_TRUE(test::write_file(name, original));
        fs::permissions(name, mode);
        ASSERT_TRUE(is_read_only(name));
        JobReport report;
        EXPECT_EQ(run_job(test::u16(name).c_str(), JobOptions{}, &report), status_save_failed) << name;
        EXPECT_EQ(report.result, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << name;
        EXPECT_TRUE(test::read_file(name) == original) << name;
        EXPECT_TRUE(is_read_only(name)) << name;

        EXPECT_EQ(convert(name, true), status_done) << name;
        EXPECT_TRUE(test::read_file(name) == expected) << name;
        EXPECT_TRUE(is_read_only(name)) << name << ": the converted file lost its read-only state";
#if !defined(_WIN32)
        EXPECT_EQ(fs::status(name).permissions(), mode) << name;
#endif
        EXPECT_TRUE(test::temporaries_in(folder).empty()) << name;
        fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
    }

    // The same through the options export, whose flag asks for it.
    const std::string name = folder + "/options.dds";
    ASSERT_TRUE(test::write_file(name, original));
    fs::permissions(name, modes[0]);
    reconvert_report report{};
    report.size = sizeof report;
    reconvert_options options{};
    options.size = sizeof options;
    options.flags = RECONVERT_REENCODE;
    options.report = &report;
    EXPECT_EQ(reconvert_with(test::u16(name).c_str(), &options), RECONVERT_STATUS_SAVE_FAILED);
    EXPECT_EQ(static_cast<uint32_t>(report.hresult), 0x80070005u);
    EXPECT_TRUE(test::read_file(name) == original);
    options.flags = RECONVERT_REENCODE | RECONVERT_FORCE_READ_ONLY;
    EXPECT_EQ(reconvert_with(test::u16(name).c_str(), &options), RECONVERT_STATUS_DONE);
    EXPECT_TRUE(test::read_file(name) == expected);
    EXPECT_TRUE(is_read_only(name));
    fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(test::temporaries_in(folder).empty());
}

#if defined(_WIN32)
extern "C" __declspec(dllimport) unsigned long __stdcall GetFileAttributesW(const wchar_t* name);
extern "C" __declspec(dllimport) int __stdcall SetFileAttributesW(const wchar_t* name, unsigned long attributes);
constexpr unsigned long attribute_hidden = 0x2, attribute_archive = 0x20, attribute_not_indexed = 0x2000;
#endif

// The new file keeps the original's permission bits (and, for an administrator converting another user's file, its
// owner and group; on Windows its attributes), while its modification time is the conversion's own.
TEST(ReliabilityLive, TheNewFileKeepsPermissionsOwnerAndAttributesButNotTheOldTime) {
    const std::string folder = test::fresh_test_folder("live_");
    const Bytes original = opaque_dxt3(16, 13);
    const Bytes expected = converted_form(original, folder);
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 3);
#if !defined(_WIN32)
    const unsigned modes[] = {0600, 0640, 0604, 0755, 02770, 0660};
    for (const unsigned mode : modes) {
        const std::string name = folder + "/mode" + std::to_string(mode) + ".dds";
        ASSERT_TRUE(test::write_file(name, original));
        ASSERT_EQ(::chmod(name.c_str(), mode), 0);
        if (::geteuid() == 0) {  // another user's file
            ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(name.c_str(), &before), 0);
        fs::last_write_time(name, old_time);
        const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(2);
        ASSERT_EQ(convert(name), status_done) << name;
        struct stat after {};
        ASSERT_EQ(::stat(name.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << name << ": not replaced";
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << name;
        EXPECT_EQ(after.st_uid, before.st_uid) << name;
        EXPECT_EQ(after.st_gid, before.st_gid) << name;
        EXPECT_GE(fs::last_write_time(name), started) << name;
        EXPECT_TRUE(test::read_file(name) == expected) << name;
    }
#else
    const unsigned long sets[] = {attribute_hidden, attribute_hidden | attribute_archive,
                                  attribute_not_indexed | attribute_hidden};
    int index = 0;
    for (const unsigned long attributes : sets) {
        const std::string name = folder + "/attributes" + std::to_string(index++) + ".dds";
        ASSERT_TRUE(test::write_file(name, original));
        const std::wstring wide = fs::absolute(name).wstring();
        ASSERT_NE(SetFileAttributesW(wide.c_str(), attributes), 0);
        const unsigned long kept = attribute_hidden | attribute_not_indexed;
        const unsigned long had = GetFileAttributesW(wide.c_str()) & kept;  // what this file system holds of them
        EXPECT_NE(had, 0u);
        fs::last_write_time(name, old_time);
        const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(2);
        ASSERT_EQ(convert(name), status_done) << name;
        EXPECT_EQ(GetFileAttributesW(wide.c_str()) & kept, had) << name;
        EXPECT_GE(fs::last_write_time(name), started) << name;
        EXPECT_TRUE(test::read_file(name) == expected) << name;
        SetFileAttributesW(wide.c_str(), attribute_archive);
    }
#endif
    EXPECT_TRUE(test::temporaries_in(folder).empty());
}

// Windows: a file that another job is replacing at that moment cannot be opened (it is in use); such a job fails to
// load, reports why and changes nothing. POSIX has no such moment.
bool busy(HRESULT result) {
#if defined(_WIN32)
    return result == HRESULT_FROM_WIN32(32) || result == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
#else
    (void)result;
    return false;
#endif
}

// Several jobs on the same files at the same moment (as a host and the tool, or two runs, would): whichever replaces
// a file first wins, a job that loaded the old file meanwhile answers 4 (the file changed, or on Windows could not be
// replaced while another held it) and replaces nothing, and every file ends whole: the converted texture, with no
// temporary left. On Windows a job may also find the file busy (open elsewhere) and not load it; it never finds it
// missing, since a replace is one rename. Converting a BC1 result again gives the same bytes, so "converted" is one
// state.
TEST(ReliabilityLive, SeveralJobsOnTheSameFilesAtOnceLeaveEveryFileWhole) {
    const std::string folder = test::fresh_test_folder("live_");
    constexpr int files = 24, threads = 6, rounds = 3;
    std::vector<Bytes> originals, expected;
    for (int i = 0; i < files; ++i) {
        originals.push_back(opaque_dxt3(i % 3 == 0 ? 64 : 16, 100 + i));
        expected.push_back(converted_form(originals.back(), folder));
    }
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < files; ++i)
            ASSERT_TRUE(test::write_file(folder + "/t" + std::to_string(i) + ".dds", originals[i]));
        std::atomic<int> other_status{0}, changed{0};
        std::atomic<uint64_t> first_other{0};  // status and HRESULT of the first unexpected answer
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int k = 0; k < files; ++k) {
                    const int i = (k + t * 5) % files;  // each thread starts elsewhere, so they meet mid-way
                    JobReport report;
                    const std::string name = folder + "/t" + std::to_string(i) + ".dds";
                    const int32_t status = run_job(test::u16(name).c_str(), JobOptions{}, &report);
                    if (status == status_save_failed)
                        ++changed;
                    else if (status == status_load_failed && busy(report.result))
                        ++changed;
                    else if (status != status_done && other_status++ == 0)
                        first_other = uint64_t(uint32_t(status)) << 32 | uint32_t(report.result);
                }
            });
        for (std::thread& t : pool) t.join();
        EXPECT_EQ(other_status.load(), 0) << "first: status " << (first_other >> 32) << ", HRESULT 0x" << std::hex
                                          << (first_other & 0xFFFFFFFFu);
        refused += changed.load();
        for (int i = 0; i < files; ++i)
            EXPECT_TRUE(test::read_file(folder + "/t" + std::to_string(i) + ".dds") == expected[i]) << i;
        EXPECT_TRUE(test::temporaries_in(folder).empty());
    }
    std::printf("%d jobs over %d files in %d rounds; %d found their file changed and left it\n", threads * files * rounds,
                files, rounds, refused);
}

}  // namespace
}  // namespace converter
