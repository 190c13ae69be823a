// The walk that finds a batch's files: the same entries, in the same order, on one thread or many, with and without
// the files' sizes.
#include "cli/walk.h"

#include "cli/text.h"

#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace converter::cli {
namespace {

void write_file(const fs::path& path, size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// A tree with what the walk must tell apart: folders deep and wide, names that sort around the separator
// ("a-b" before "a/", "tex.dds" before "tex/"), other files, a leftover, a link, the markers of a backup folder and
// of an output folder, and a folder and files the patterns exclude.
// Whether the system let the test make a symbolic link (Windows may not).
bool made_link = false;

std::string make_tree() {
    const fs::path root = converter::test::fresh_test_folder("walk-");
    size_t bytes = 1;
    for (int mod = 0; mod < 12; ++mod)
        for (const char* folder : {"textures/armor", "textures/landscape/rocks", "textures/plants", "interface"})
            for (int file = 0; file < 6; ++file) {
                std::string name = std::to_string(file);
                name += ".dds";
                write_file(root / fs::path("mod" + std::to_string(mod)) / folder / name, bytes++);
            }
    write_file(root / "a-b" / "x.dds", 7);
    write_file(root / "a" / "x.DDS", 8);
    write_file(root / "tex.dds", 9);
    write_file(root / "tex" / "inner.dds", 10);
    write_file(root / "tex" / "readme.txt", 11);
    write_file(root / "tex" / "~rcv0123456789abcdef.tmp", 12);
    write_file(root / "kept" / ".reconvert-backup", 0);
    write_file(root / "kept" / "x.dds", 13);
    write_file(root / "out" / ".reconvert-output", 0);
    write_file(root / "out" / "x.dds", 14);
    write_file(root / "skip" / "x.dds", 15);
    write_file(root / "mod3" / "interface" / "skipme.dds", 16);
    std::error_code ec;
    fs::create_symlink("../tex.dds", root / "tex" / "link.dds", ec);
    made_link = !ec;
    return root.string();
}

void expect_same(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b, bool sizes) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].display);
        EXPECT_EQ(a[i].display, b[i].display);
        EXPECT_EQ(a[i].path, b[i].path);
        EXPECT_EQ(a[i].relative, b[i].relative);
        EXPECT_EQ(a[i].decided, b[i].decided);
        EXPECT_EQ(a[i].outcome, b[i].outcome);
        EXPECT_EQ(a[i].reason, b[i].reason);
        if (sizes) {
            EXPECT_EQ(a[i].size_before, b[i].size_before);
        }
    }
}

TEST(Walk, ManyThreadsFindWhatOneFindsInTheSameOrder) {
    const std::string root = make_tree();
    const std::vector<std::string> patterns = {"skip/", "*skipme*"};
    // Named twice over: the folder, a file inside it named first, and the folder again.
    const std::vector<std::string> arguments = {root + "/tex.dds", root, root + "/mod1"};
    const auto walk = [&](unsigned threads, bool sizes) {
        return find_files(arguments, {}, patterns, {}, threads, sizes, std::chrono::microseconds(0));
    };
    const std::vector<FileEntry> one = walk(1, true);
    for (size_t i = 1; i < one.size(); ++i) EXPECT_LT(one[i - 1].display, one[i].display);
    // Every .dds file once (tex.dds as it was first named: on its own), the leftover, the link, both marked
    // folders and both exclusions; nothing else.
    EXPECT_EQ(one.size(), 12u * 4 * 6 + 4 + 1 + (made_link ? 1 : 0) + 2 + 2);
    [[maybe_unused]] const std::string named = display_path(fs::path(root) / "tex.dds");
    size_t taken = 0;
    for (const FileEntry& e : one) {
        if (e.decided) continue;
        ++taken;
        EXPECT_EQ(e.size_before, fs::file_size(fs::path(e.path))) << e.display;
    }
    EXPECT_EQ(taken, 12u * 4 * 6 + 4);
    for (int round = 0; round < 5; ++round) expect_same(one, walk(8, true), true);
    // Without sizes the same entries; the files found inside folders leave their size to the batch (except on
    // Windows, where the listing gives it).
    const std::vector<FileEntry> unsized = walk(8, false);
    expect_same(one, unsized, false);
    for (const FileEntry& e : unsized) {
        if (e.decided) continue;
#ifdef _WIN32
        EXPECT_EQ(e.size_before, fs::file_size(fs::path(e.path))) << e.display;
#else
        // tex.dds as named on its own (its size taken then), not as found in the folder named after it.
        EXPECT_EQ(e.size_before, e.display == named ? 9u : 0u) << e.display;
#endif
    }
}

TEST(Walk, ToolFoldersAreReportedOnceAndNotSearched) {
    const std::string root = make_tree();
    for (const unsigned threads : {1u, 8u}) {
        const std::vector<FileEntry> found =
            find_files({root}, {}, {}, {}, threads, true, std::chrono::microseconds(0));
        size_t marked = 0;
        const std::string kept = display_path(fs::path("kept") / "x"), out = display_path(fs::path("out") / "x");
        for (const FileEntry& e : found) {
            EXPECT_EQ(e.display.find(kept), std::string::npos) << e.display;
            EXPECT_EQ(e.display.find(out), std::string::npos) << e.display;
            if (e.outcome == Outcome::skipped_backup) ++marked;
        }
        EXPECT_EQ(marked, 2u);
    }
}

// A batch that starts with the walk is handed every file to process exactly once, and each record stays where it was
// handed on until the walk is told it is done; with several PATH arguments, which may meet, once merged.
TEST(Walk, TheFeedHandsOnEveryFileOnceWhileItsRecordStays) {
    const std::string root = make_tree();
    const std::vector<std::vector<std::string>> argument_sets = {{root}, {root + "/tex.dds", root, root + "/mod1"}};
    for (const auto& arguments : argument_sets) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(testing::Message() << arguments.size() << " arguments, " << threads << " threads");
            std::mutex mutex;
            std::vector<std::pair<FileEntry*, fs::path::string_type>> handed;  // the record and its path then
            bool done = false, handed_after_done = false, moved = false;
            const WalkFeed feed{[&](const std::vector<FileEntry*>& files) {
                                    std::lock_guard<std::mutex> lock(mutex);
                                    handed_after_done = handed_after_done || done;
                                    for (FileEntry* e : files) handed.emplace_back(e, e->path);
                                },
                                [&] {
                                    std::lock_guard<std::mutex> lock(mutex);
                                    done = true;
                                    for (const auto& [e, path] : handed) moved = moved || e->path != path;
                                }};
            const std::vector<FileEntry> found =
                find_files(arguments, {}, {}, {}, threads, false, std::chrono::microseconds(0), &feed);
            EXPECT_TRUE(done);
            EXPECT_FALSE(handed_after_done);
            EXPECT_FALSE(moved);
            std::multiset<fs::path::string_type> fed, undecided;
            for (const auto& item : handed) fed.insert(item.second);
            for (const FileEntry& e : found)
                if (!e.decided) undecided.insert(e.path);
            EXPECT_EQ(fed, undecided);
            EXPECT_EQ(fed.size(), 12u * 4 * 6 + 4 + 2);  // no patterns here; the marked folders are not searched
        }
    }
}

}  // namespace
}  // namespace converter::cli
