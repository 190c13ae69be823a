#include "platform/file.h"

#include "support/dds_file.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace converter {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

TEST(PlatformFile, ReadsReturnEverythingAskedForUntilTheEndThenLess) {
    const std::string name = test::fresh_test_folder("platform_") + "/ten.bin";
    ASSERT_TRUE(test::write_file(name, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    FileHandle file;
    ASSERT_EQ(open_file_for_reading(test::u16(name).c_str(), file), 0u);
    uint64_t length = 0;
    ASSERT_EQ(get_file_length(file, length), 0u);
    EXPECT_EQ(length, 10u);
    uint8_t buffer[16] = {};
    uint32_t got = 0;
    ASSERT_EQ(read_file(file, buffer, 4, got), 0u);
    EXPECT_EQ(got, 4u);
    ASSERT_EQ(read_file(file, buffer, 16, got), 0u);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(buffer[0], 4);
    ASSERT_EQ(read_file(file, buffer, 16, got), 0u);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(seek_file(file, 9), 0u);
    ASSERT_EQ(read_file(file, buffer, 16, got), 0u);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(close_file(file), 0u);
    EXPECT_EQ(close_file(file), 0u);  // closing twice is harmless
}

TEST(PlatformFile, ReadsAtAnOffsetTakeTheirOffsetAndStopAtTheEnd) {
    const std::string name = test::fresh_test_folder("platform_") + "/ten.bin";
    ASSERT_TRUE(test::write_file(name, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    FileHandle file;
    ASSERT_EQ(open_file_for_reading(test::u16(name).c_str(), file), 0u);
    uint8_t buffer[16] = {};
    uint32_t got = 0;
    ASSERT_EQ(read_file_at(file, 7, buffer, 2, got), 0u);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(buffer[1], 8);
    ASSERT_EQ(read_file_at(file, 6, buffer, 16, got), 0u);  // past the end: what there is
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buffer[3], 9);
    ASSERT_EQ(read_file_at(file, 10, buffer, 16, got), 0u);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(read_file_at(file, uint64_t(1) << 40, buffer, 16, got), 0u);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(seek_file(file, 0), 0u);
    ASSERT_EQ(read_file(file, buffer, 3, got), 0u);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[2], 2);
    EXPECT_EQ(close_file(file), 0u);
}

TEST(PlatformFile, CreationIsExclusiveAndAMarkedFileVanishesOnClose) {
    const std::string folder = test::fresh_test_folder("platform_");
    const std::u16string existing = test::u16(folder + "/existing.bin");
    ASSERT_TRUE(test::write_file(folder + "/existing.bin", Bytes{7, 7}));
    FileHandle file;
    EXPECT_EQ(create_file_new(existing.c_str(), file), file_error_file_exists);
    EXPECT_EQ(test::read_file(folder + "/existing.bin"), (Bytes{7, 7}));

    const std::u16string doomed = test::u16(folder + "/doomed.bin");
    ASSERT_EQ(create_file_new(doomed.c_str(), file), 0u);
    uint32_t written = 0;
    ASSERT_EQ(write_file(file, "abc", 3, written), 0u);
    EXPECT_EQ(written, 3u);
    ASSERT_EQ(mark_file_for_deletion(file), 0u);
    close_file(file);
    EXPECT_FALSE(fs::exists(folder + "/doomed.bin"));
}

TEST(PlatformFile, ReplaceSwapsInTheNewFileButNeverAFolder) {
    const std::string folder = test::fresh_test_folder("platform_");
    ASSERT_TRUE(test::write_file(folder + "/new.bin", Bytes{1}));
    ASSERT_TRUE(test::write_file(folder + "/old.bin", Bytes{2, 2}));
    EXPECT_EQ(replace_file(test::u16(folder + "/new.bin").c_str(), test::u16(folder + "/old.bin").c_str()), 0u);
    EXPECT_EQ(test::read_file(folder + "/old.bin"), Bytes{1});
    EXPECT_FALSE(fs::exists(folder + "/new.bin"));

    ASSERT_TRUE(test::write_file(folder + "/new.bin", Bytes{3}));
    fs::create_directories(folder + "/dir");
    EXPECT_EQ(replace_file(test::u16(folder + "/new.bin").c_str(), test::u16(folder + "/dir").c_str()), 5u);
    EXPECT_TRUE(fs::is_directory(folder + "/dir"));
    EXPECT_EQ(delete_file(test::u16(folder + "/new.bin").c_str()), 0u);
    EXPECT_EQ(delete_file(test::u16(folder + "/new.bin").c_str()), 2u);
}

// The file a job converts is held open from its load to the replace: others may read it meanwhile, and on Windows
// nobody may write it. The replace then goes ahead only if the file at the path is still the one that was opened:
// not when another file was renamed over it, not when it was removed (which it must not undo).
TEST(PlatformFile, ASourceKeepsWritersOutAndItsReplaceChecksThatItIsStillTheSameFile) {
    const std::string folder = test::fresh_test_folder("platform_");
    const std::string name = folder + "/texture.bin";
    const std::u16string path = test::u16(name);
    ASSERT_TRUE(test::write_file(name, Bytes{1, 2, 3}));
    FileHandle held;
    char16_t* target = nullptr;
    ASSERT_EQ(open_source_file(path.c_str(), held, target), 0u);
    EXPECT_EQ(target, nullptr);  // not a link
    FileIdentity loaded, now;
    ASSERT_EQ(get_file_identity(held, loaded), 0u);
    ASSERT_EQ(get_path_identity(path.c_str(), now), 0u);
    EXPECT_TRUE(same_file_state(loaded, now));
    EXPECT_EQ(loaded.size, 3u);
    EXPECT_EQ(loaded.links, 1u);
    EXPECT_FALSE(loaded.read_only);
    EXPECT_EQ(test::read_file(name), (Bytes{1, 2, 3}));  // readers are let in
#if defined(_WIN32)
    EXPECT_EQ(std::fopen(name.c_str(), "r+b"), nullptr) << "a writer was let in";
#endif
    close_file(held);

    struct Case {
        const char* what;
        void (*change)(const std::string& name);
        uint32_t expected;
        Bytes after;  // empty: no file
    } const cases[] = {
        {"unchanged", [](const std::string&) {}, 0, {9, 9}},
        {"another file renamed over it",
         [](const std::string& n) {
             ASSERT_TRUE(test::write_file(n + ".other", Bytes{7, 7, 7}));
             fs::rename(n + ".other", n);
         },
         file_error_changed, {7, 7, 7}},
        {"removed", [](const std::string& n) { fs::remove(n); }, file_error_changed, {}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(test::write_file(name, Bytes{1, 2, 3}));
        ASSERT_EQ(open_source_file(path.c_str(), held, target), 0u);
        ASSERT_EQ(get_file_identity(held, loaded), 0u);
        close_file(held);
        c.change(name);
        ASSERT_TRUE(test::write_file(folder + "/new.bin", Bytes{9, 9}));
        EXPECT_EQ(replace_file(test::u16(folder + "/new.bin").c_str(), path.c_str(), &loaded), c.expected) << c.what;
        if (c.after.empty())
            EXPECT_FALSE(fs::exists(name)) << c.what;
        else
            EXPECT_EQ(test::read_file(name), c.after) << c.what;
        EXPECT_EQ(fs::exists(folder + "/new.bin"), c.expected != 0) << c.what;  // a refused temporary stays for its maker
        fs::remove(folder + "/new.bin");
    }
}

// A rename that never replaces: the backups' last step.
TEST(PlatformFile, ARenameToANewNameNeverReplacesAnExistingFile) {
    const std::string folder = test::fresh_test_folder("platform_");
    ASSERT_TRUE(test::write_file(folder + "/a.bin", Bytes{1}));
    ASSERT_TRUE(test::write_file(folder + "/b.bin", Bytes{2}));
    EXPECT_EQ(rename_file_new(test::u16(folder + "/a.bin").c_str(), test::u16(folder + "/b.bin").c_str()),
              file_error_file_exists);
    EXPECT_EQ(test::read_file(folder + "/a.bin"), Bytes{1});
    EXPECT_EQ(test::read_file(folder + "/b.bin"), Bytes{2});
    EXPECT_EQ(rename_file_new(test::u16(folder + "/a.bin").c_str(), test::u16(folder + "/c.bin").c_str()), 0u);
    EXPECT_FALSE(fs::exists(folder + "/a.bin"));
    EXPECT_EQ(test::read_file(folder + "/c.bin"), Bytes{1});
    EXPECT_EQ(flush_folder(test::u16(folder).c_str()), 0u);
}

#if !defined(_WIN32)
// The checked replace swaps the new file in and looks at the one swapped out: something that passes the check by
// its path alone (a link put in the file's place, leading to the file that was read) is not the file, and goes back.
TEST(PlatformFile, AReplacedEntryThatIsNotTheFileThatWasReadIsSwappedBack) {
    const std::string folder = test::fresh_test_folder("platform_");
    const std::string real = folder + "/real.bin";
    const std::string name = folder + "/texture.bin";
    ASSERT_TRUE(test::write_file(real, Bytes{1, 2, 3}));
    FileIdentity loaded;
    ASSERT_EQ(get_path_identity(test::u16(real).c_str(), loaded), 0u);
    std::error_code ec;
    fs::create_symlink("real.bin", name, ec);
    if (ec) GTEST_SKIP() << "symbolic links cannot be made here (" << ec.message() << ")";
    ASSERT_TRUE(test::write_file(folder + "/new.bin", Bytes{9}));
    EXPECT_EQ(replace_file(test::u16(folder + "/new.bin").c_str(), test::u16(name).c_str(), &loaded),
              file_error_changed);
    EXPECT_TRUE(fs::is_symlink(name));
    EXPECT_EQ(test::read_file(name), (Bytes{1, 2, 3}));
    EXPECT_EQ(test::read_file(folder + "/new.bin"), Bytes{9});
}
#endif

// A replace is one step for everyone else: a program opening the path while it is replaced again and again finds the
// old file or the new one, always whole, and never no file at all. On Windows it may find the file busy for a moment
// (32 or 5); the replace in turn may be refused while the reader has it open.
TEST(PlatformFile, AReaderOpeningThePathDuringReplacesAlwaysFindsAWholeFile) {
    const std::string folder = test::fresh_test_folder("platform_");
    const std::string name = folder + "/texture.bin";
    const Bytes versions[2] = {Bytes(3000, 0xA5), Bytes(5000, 0x5A)};
    ASSERT_TRUE(test::write_file(name, versions[0]));
    std::atomic<bool> done{false};
    std::atomic<int> replaced{0};
    // On Windows a replace is refused while the reader has the file open, and is tried again for about 0.4 s before
    // it gives up, so most rounds there fail slowly: a few replaces made are enough (seconds under wine, not minutes).
#if defined(_WIN32)
    constexpr int enough = 6;
#else
    constexpr int enough = 400;
#endif
    std::thread replacer([&] {
        const std::u16string from = test::u16(folder + "/new.bin"), to = test::u16(name);
        for (int k = 0; k < 400 && replaced < enough; ++k) {
            if (!test::write_file(folder + "/new.bin", versions[(k + 1) % 2])) break;
            if (replace_file(from.c_str(), to.c_str()) == 0)
                ++replaced;
            else
                fs::remove(folder + "/new.bin");
        }
        done = true;
    });
    const std::u16string path = test::u16(name);
    int opened = 0, missing = 0, other_error = 0, torn = 0;
    uint32_t first_error = 0;
    while (!done) {
        FileHandle file;
        if (const uint32_t error = open_file_for_reading(path.c_str(), file)) {
#if defined(_WIN32)
            if (error == 32 || error == 5) continue;
#endif
            if (first_error == 0) first_error = error;
            ++(error == 2 ? missing : other_error);
            continue;
        }
        ++opened;
        Bytes seen(6000);
        uint32_t got = 0, total = 0;
        while (read_file(file, seen.data() + total, uint32_t(seen.size()) - total, got) == 0 && got > 0) total += got;
        close_file(file);
        seen.resize(total);
        if (seen != versions[0] && seen != versions[1]) ++torn;
    }
    replacer.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(other_error, 0) << "first error " << first_error;
    EXPECT_EQ(torn, 0);
    EXPECT_GT(replaced.load(), 0);
    EXPECT_GT(opened, 0);
    EXPECT_FALSE(fs::exists(folder + "/new.bin"));
}

TEST(PlatformFile, FaultsMapToTheWin32NumbersOfWindows) {
    const std::string folder = test::fresh_test_folder("platform_");
    ASSERT_TRUE(test::write_file(folder + "/plain.bin", Bytes{1}));
    FileHandle file;
    struct Case {
        const char* what;
        std::u16string path;
        uint32_t expected;
    };
    const Case cases[] = {
        {"missing file", test::u16(folder + "/missing.bin"), 2},
        {"missing folder", test::u16(folder + "/missing/x.bin"), 3},
        {"a file used as a folder", test::u16(folder + "/plain.bin/x.bin"), 3},
        {"a folder", test::u16(folder), 5},
#if !defined(_WIN32)
        // (Under wine the host's answer to an overlong name is lost on the way.)
        {"a name longer than any file system allows", test::u16(folder + "/" + std::string(300, 'n')), 206},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(open_file_for_reading(c.path.c_str(), file), c.expected) << c.what;
    EXPECT_EQ(file.native, -1);
}

#if !defined(_WIN32)

TEST(PlatformFile, UnpairedSurrogatesAreRefusedAsInvalidNames) {
    const std::string folder = test::fresh_test_folder("platform_");
    const std::u16string base = test::u16(folder + "/");
    const std::u16string names[] = {
        base + u"a\xD800" u"b.dds",      // high surrogate followed by a plain unit
        base + u"a\xDC00" u"b.dds",      // low surrogate on its own
        base + u"ab.dds\xD83D",          // high surrogate at the end
        base + u"\xDE00\xD83D" u".dds",  // a pair in the wrong order
    };
    for (const std::u16string& name : names) {
        FileHandle file;
        EXPECT_EQ(create_file_new(name.c_str(), file), file_error_invalid_name);
        EXPECT_EQ(open_file_for_reading(name.c_str(), file), file_error_invalid_name);
    }
    EXPECT_TRUE(fs::is_empty(folder));  // nothing was created under a mangled name

    // A proper pair becomes one four-byte UTF-8 sequence.
    const std::u16string smile = base + u"\U0001F600.bin";
    FileHandle file;
    ASSERT_EQ(create_file_new(smile.c_str(), file), 0u);
    close_file(file);
    EXPECT_TRUE(fs::exists(folder + "/\xF0\x9F\x98\x80.bin"));
}

TEST(PlatformFile, OpeningAFifoDoesNotWaitForAWriter) {
    const std::string name = test::fresh_test_folder("platform_") + "/pipe";
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    FileHandle file;
    ASSERT_EQ(open_file_for_reading(test::u16(name).c_str(), file), 0u);
    uint64_t length = 1;
    EXPECT_EQ(get_file_length(file, length), 0u);
    EXPECT_EQ(length, 0u);  // so a loader refuses it as too short
    close_file(file);
}

#endif

}  // namespace
}  // namespace converter
