// The tool as a Windows user meets it: reconvert.exe started with a command line as cmd.exe hands it over (wildcards
// unexpanded), in folders deeper than a plain path allows, with UTF-16 names, its output going to files.
#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace converter {
namespace {

using test::Bytes;

std::wstring widen(const std::string& utf8) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    return wide;
}

// The folder of this program, where reconvert.exe is built too.
std::wstring program_folder() {
    std::wstring name(512, L'\0');
    for (;;) {
        const DWORD got = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (got < name.size()) {
            name.resize(got);
            break;
        }
        name.resize(name.size() * 2);
    }
    return name.substr(0, name.find_last_of(L'\\'));
}

std::wstring current_folder() {
    std::wstring text(GetCurrentDirectoryW(0, nullptr), L'\0');
    text.resize(GetCurrentDirectoryW(static_cast<DWORD>(text.size()), text.data()));
    return text;
}

bool make_folders(const std::wstring& path) {
    for (size_t at = path.find(L'\\', 3); ; at = path.find(L'\\', at + 1)) {
        const std::wstring part = path.substr(0, at);
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
        if (at == std::wstring::npos) return true;
    }
}

bool write_wide(const std::wstring& path, const Bytes& bytes) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
    CloseHandle(h);
    return ok;
}

Bytes read_wide(const std::wstring& path) {
    Bytes bytes;
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    uint8_t buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    CloseHandle(h);
    return bytes;
}

// An opaque 8x8 DXT3 texture: the tool converts it to DXT1.
Bytes opaque_dxt3() {
    test::DdsFront front;
    front.width = front.height = 8;
    front.pf_fourcc = test::fourcc("DXT3");
    Bytes file = test::dds_front(front);
    for (int b = 0; b < 4; ++b) test::append(file, test::bc2_block_uniform(15, test::color_block(0xF800, 0x001F, 1)));
    return file;
}

// The FourCC of a DDS file, from its first 88 bytes only.
std::string fourcc_of(const std::wstring& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "none";
    char head[88] = {};
    DWORD got = 0;
    const bool read = ReadFile(h, head, sizeof head, &got, nullptr) && got == sizeof head;
    CloseHandle(h);
    return read ? std::string(head + 84, 4) : "none";
}

struct ToolRun {
    DWORD status = 0xFFFFFFFF;
    std::string out;  // standard output and standard error, both to files
    std::string err;
};

// Starts reconvert.exe with `arguments` as typed after the program's name, in `folder`, standard output and error to
// files and no input.
struct Started {
    PROCESS_INFORMATION process{};
    HANDLE files[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
    std::wstring out_name, err_name;
    bool ok = false;
};

// `console`: 0 none, 1 this program's, 2 a new one made for the tool alone (as Explorer makes).
Started start_tool(const std::wstring& arguments, const std::wstring& folder, int console = 0) {
    Started started;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    started.out_name = current_folder() + L"\\tool-stdout.txt";
    started.err_name = current_folder() + L"\\tool-stderr.txt";
    const std::wstring& out_name = started.out_name;
    const std::wstring& err_name = started.err_name;
    // Shared every way: a console host the system starts beside the program may hold the handles a moment longer.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE out = CreateFileW(out_name.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
    const HANDLE err = CreateFileW(err_name.c_str(), GENERIC_WRITE, share, &inherit, CREATE_ALWAYS, 0, nullptr);
    const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;

    const std::wstring program = program_folder() + L"\\reconvert.exe";
    std::wstring command = L"\"" + program + L"\" " + arguments;
    const DWORD flags = console == 0 ? CREATE_NO_WINDOW : console == 1 ? 0 : CREATE_NEW_CONSOLE;
    started.ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                folder.c_str(), &startup, &started.process) != 0;
    started.files[0] = in;
    started.files[1] = out;
    started.files[2] = err;
    return started;
}

// Waits for a started tool to end and collects what it wrote.
ToolRun finish_tool(Started& started) {
    ToolRun run;
    if (started.ok) {
        WaitForSingleObject(started.process.hProcess, INFINITE);
        GetExitCodeProcess(started.process.hProcess, &run.status);
        CloseHandle(started.process.hThread);
        CloseHandle(started.process.hProcess);
    }
    for (HANDLE h : started.files) CloseHandle(h);
    const Bytes out_bytes = read_wide(started.out_name);
    const Bytes err_bytes = read_wide(started.err_name);
    run.out.assign(out_bytes.begin(), out_bytes.end());
    run.err.assign(err_bytes.begin(), err_bytes.end());
    // Output to files is never decorated with the progress bar ("\r[####....]  40% 2/5 files, 1.2 KiB saved").
    EXPECT_EQ(run.err.find("\r["), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(" saved"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("\x1b["), std::string::npos) << run.err;
    return run;
}

ToolRun run_tool(const std::wstring& arguments, const std::wstring& folder) {
    Started started = start_tool(arguments, folder);
    return finish_tool(started);
}

// Removes a folder and everything below it, with the system's own calls (wine has no MAX_PATH limit for them).
void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                remove_tree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// A fresh scratch folder of the test's own, full path.
std::wstring fresh_folder(const char* name) {
    const std::wstring folder = current_folder() + L"\\" + widen(name);
    remove_tree(folder);
    EXPECT_TRUE(make_folders(folder));
    return folder;
}

TEST(ToolOnWindows, ExpandsWildcardsInTheLastComponentWithoutRegardToCase) {
    const std::wstring top = fresh_folder("tool_wildcards");
    const std::wstring textures = top + L"\\textures";
    ASSERT_TRUE(make_folders(textures));
    const wchar_t* names[] = {L"rock_d.dds", L"rock_n.dds", L"GRASS_D.DDS", L"\u00e9t\u00e9_d.dds"};
    for (const wchar_t* name : names) ASSERT_TRUE(write_wide(textures + L"\\" + name, opaque_dxt3()));
    ASSERT_TRUE(write_wide(textures + L"\\notes_d.txt", Bytes{'h', 'i'}));

    // The pattern as cmd.exe passes it on: unexpanded, relative to the current folder.
    ToolRun run = run_tool(L"-v textures\\*_D.dds", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(fourcc_of(textures + L"\\rock_d.dds"), "DXT1");
    EXPECT_EQ(fourcc_of(textures + L"\\GRASS_D.DDS"), "DXT1");
    EXPECT_EQ(fourcc_of(textures + L"\\\u00e9t\u00e9_d.dds"), "DXT1");
    EXPECT_EQ(fourcc_of(textures + L"\\rock_n.dds"), "DXT3");
    // Every match is reported as the user typed its folder; output to a file is UTF-8.
    EXPECT_NE(run.out.find("textures\\rock_d.dds"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("textures\\\xc3\xa9t\xc3\xa9_d.dds"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("notes_d.txt"), std::string::npos) << run.out;

    // *.DDS from inside the folder: the last one.
    run = run_tool(L"-v *.DDS", textures);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(fourcc_of(textures + L"\\rock_n.dds"), "DXT1");

    // A pattern that matches nothing is an error for that argument alone; the others go on. A name without
    // wildcards is taken as it stands.
    // The arguments arrive as UTF-16, whatever the code pages: a name in other scripts is found as typed.
    const std::wstring typed = L"\u6f22\u5b57-\U0001F600.dds";
    ASSERT_TRUE(write_wide(textures + L"\\again.dds", opaque_dxt3()));
    ASSERT_TRUE(write_wide(textures + L"\\" + typed, opaque_dxt3()));
    run = run_tool(L"-v textures\\*.png \"textures\\again.dds\" nothere\\*.dds textures\\" + typed, top);
    EXPECT_EQ(run.status, 1u) << run.out << run.err;
    EXPECT_NE(run.out.find("no file matches textures\\*.png"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("nothere\\*.dds"), std::string::npos) << run.out;
    EXPECT_EQ(fourcc_of(textures + L"\\again.dds"), "DXT1");
    EXPECT_EQ(fourcc_of(textures + L"\\" + typed), "DXT1");
    EXPECT_NE(run.out.find("textures\\\xe6\xbc\xa2\xe5\xad\x97-\xf0\x9f\x98\x80.dds"), std::string::npos) << run.out;
}

// "/?" asks for the help, as of every Windows program: never a wildcard over the root of the drive, whose folders
// with one-letter names (C:\G, D:\X) would be converted in place.
TEST(ToolOnWindows, SlashQuestionMarkShowsTheHelp) {
    const std::wstring top = fresh_folder("tool_slash_help");
    const ToolRun run = run_tool(L"/?", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("Usage: reconvert [OPTION]... PATH...", 0), 0u) << run.out << run.err;
}

// Windows names are without regard to case: a file typed as ROCK.DDS, found as Rock.dds in the folder given too,
// or typed once more in another case, is one file, converted once and listed once (not "converted meanwhile by
// another program"), written once to an output folder (not "a file is already at ...") and replaced there by a
// later run.
TEST(ToolOnWindows, AFileNamedAgainInAnotherCaseIsOneFile) {
    const std::wstring top = fresh_folder("tool_name_case");
    const std::wstring textures = top + L"\\textures";
    ASSERT_TRUE(make_folders(textures));
    const std::wstring rock = textures + L"\\Rock.dds";
    ASSERT_TRUE(write_wide(rock, opaque_dxt3()));

    ToolRun run = run_tool(L"-v textures textures\\ROCK.DDS TEXTURES\\rock.dds", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(fourcc_of(rock), "DXT1");
    EXPECT_EQ(run.out.find("meanwhile"), std::string::npos) << run.out;
    const size_t first = run.out.find(": BC2_UNORM 8x8");  // a line of the listing
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(": BC2_UNORM 8x8", first + 1), std::string::npos) << run.out;
    EXPECT_NE((run.out + run.err).find("1 files in"), std::string::npos) << run.out << run.err;

    ASSERT_TRUE(write_wide(rock, opaque_dxt3()));
    run = run_tool(L"-v --output out textures\\Rock.dds textures\\ROCK.DDS", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(run.out.find("already at"), std::string::npos) << run.out;
    EXPECT_EQ(fourcc_of(top + L"\\out\\Rock.dds"), "DXT1");
    EXPECT_EQ(fourcc_of(rock), "DXT3");
    // Run again, typed in another case: the output is the one the first run wrote for this source, so it is
    // replaced, not left as another program's file.
    run = run_tool(L"-v --output out textures\\rock.dds", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(run.out.find("already at"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(lossless) -> out\\Rock.dds"), std::string::npos) << run.out;
}

// --backup then --restore on Windows: every byte comes back, and the backup is named as Windows names paths, with
// backslashes throughout, as the conversion's listing names it (the manifest keeps "/" between names).
TEST(ToolOnWindows, ARestoreGivesBackEveryByteAndNamesItsBackupsWithBackslashes) {
    const std::wstring top = fresh_folder("tool_restore");
    const std::wstring sub = top + L"\\mod\\armor";
    ASSERT_TRUE(make_folders(sub));
    const Bytes original = opaque_dxt3();
    ASSERT_TRUE(write_wide(sub + L"\\helm.dds", original));

    ToolRun run = run_tool(L"-v --backup backups mod", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(fourcc_of(sub + L"\\helm.dds"), "DXT1");
    run = run_tool(L"-v --restore backups", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(read_wide(sub + L"\\helm.dds"), original);
    EXPECT_NE(run.out.find("from backups\\armor\\helm.dds"), std::string::npos) << run.out;
}

TEST(ToolOnWindows, WalksAndConvertsFoldersDeeperThanAPlainPathAllows) {
    const std::wstring top = fresh_folder("tool_deep");
    std::wstring folder = top;
    for (int level = 0; level < 6; ++level)
        folder += L"\\mods-" + std::to_wstring(level) + L"-" + std::wstring(50, static_cast<wchar_t>(L'a' + level));
    ASSERT_TRUE(make_folders(folder));
    const std::wstring deep = folder + L"\\deep.dds";
    ASSERT_GT(deep.size(), 347u);
    const std::wstring long_name = top + L"\\" + std::wstring(246, L'n') + L".dds";  // a name of 250 characters
    ASSERT_TRUE(write_wide(deep, opaque_dxt3()));
    ASSERT_TRUE(write_wide(long_name, opaque_dxt3()));

    // Found by the folder walk.
    ToolRun run = run_tool(L"-v \"" + top + L"\"", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(fourcc_of(deep), "DXT1");
    EXPECT_EQ(fourcc_of(long_name), "DXT1");
    EXPECT_NE(run.out.find("deep.dds"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 files"), std::string::npos) << run.out;

    // Named directly, and by a pattern in the deep folder.
    ASSERT_TRUE(write_wide(deep, opaque_dxt3()));
    run = run_tool(L"\"" + deep + L"\"", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(fourcc_of(deep), "DXT1");
    ASSERT_TRUE(write_wide(deep, opaque_dxt3()));
    run = run_tool(L"\"" + folder + L"\\d*.dds\"", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(fourcc_of(deep), "DXT1");

    // Backups of deep files land as deep in the backup folder, which is then never searched; a JSON report with a
    // long name is written.
    ASSERT_TRUE(write_wide(deep, opaque_dxt3()));
    const std::wstring mods = deep.substr(0, deep.find(L'\\', top.size() + 1));  // the first level below top
    const std::wstring backups = folder + L"\\backups";
    const std::wstring report = folder + L"\\" + std::wstring(200, L'r') + L".json";
    run = run_tool(L"--backup \"" + backups + L"\" --json \"" + report + L"\" \"" + mods + L"\"", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(fourcc_of(deep), "DXT1");
    const std::wstring kept = backups + deep.substr(mods.size());
    ASSERT_GT(kept.size(), 600u);
    EXPECT_EQ(read_wide(kept), opaque_dxt3());
    EXPECT_FALSE(read_wide(backups + L"\\.reconvert-backup").empty());
    const Bytes json = read_wide(report);
    EXPECT_NE(std::string(json.begin(), json.end()).find("\"converted\""), std::string::npos);

    // Into an output folder, as deep: the output lands at the same depth below it and the source stays as it was.
    ASSERT_TRUE(write_wide(deep, opaque_dxt3()));
    const std::wstring output = folder + L"\\optimised";
    run = run_tool(L"--output \"" + output + L"\" \"" + mods + L"\"", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(read_wide(deep), opaque_dxt3());
    EXPECT_EQ(fourcc_of(output + deep.substr(mods.size())), "DXT1");
}

// A larger opaque DXT3 texture, slow enough that an interrupt lands while a run is busy.
Bytes large_dxt3(uint32_t size, uint32_t seed) {
    test::DdsFront front;
    front.width = front.height = size;
    front.pf_fourcc = test::fourcc("DXT3");
    Bytes file = test::dds_front(front);
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t b = 0; b < (size / 4) * (size / 4); ++b) {
        state = state * 1664525u + 1013904223u;
        test::append(file, test::bc2_block_uniform(15, test::color_block(static_cast<uint16_t>(state >> 16),
                                                                         static_cast<uint16_t>(state), 2)));
    }
    return file;
}

BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

// Ctrl-C and Ctrl-Break stop handing out files; the files in progress finish, the summary and the JSON report say so,
// and the exit status is 128 + the signal, as for SIGINT on POSIX. Every file is then its original or fully converted.
TEST(ToolOnWindows, CtrlCAndCtrlBreakStopTheRunSafelyAndTheSummaryIsPrinted) {
    // A console of this program's own (wine gives a test program only a stand-in without one), shared by the tool.
    if (!AllocConsole() && !(FreeConsole() && AllocConsole())) GTEST_SKIP() << "no console to send events through";
    SetConsoleCtrlHandler(ignore_console_event, TRUE);  // the events go to every program of the console: not this one
    const struct {
        DWORD event;
        DWORD status;
    } cases[] = {{CTRL_C_EVENT, 128 + 2}, {CTRL_BREAK_EVENT, 128 + 21}};  // SIGINT, SIGBREAK
    const Bytes original = large_dxt3(512, 1);
    constexpr int count = 400;
    for (const auto& c : cases) {
        const std::wstring top = fresh_folder("tool_interrupt");
        const auto name = [&](int i) { return top + L"\\t" + std::to_wstring(i) + L".dds"; };
        for (int i = 0; i < count; ++i) ASSERT_TRUE(write_wide(name(i), original));

        Started started = start_tool(L"-j 2 --json report.json .", top, 1);
        ASSERT_TRUE(started.ok);
        // Sent once the run is under way: when a first file has been converted.
        bool busy = false;
        for (int i = 0; i < 6000 && !busy; ++i) {  // files go in name order: t0, t1, t10, t100, ...
            busy = fourcc_of(name(0)) == "DXT1" || fourcc_of(name(1)) == "DXT1";
            if (!busy) Sleep(5);
        }
        ASSERT_TRUE(busy);
        if (!GenerateConsoleCtrlEvent(c.event, 0)) {
            const DWORD error = GetLastError();
            TerminateProcess(started.process.hProcess, 1);
            finish_tool(started);
            // wine 8 sends Ctrl-C to a console's programs, but not Ctrl-Break.
            EXPECT_EQ(c.event, static_cast<DWORD>(CTRL_BREAK_EVENT)) << "error " << error;
            std::printf("note: console event %lu cannot be sent here (error %lu); not checked\n", c.event, error);
            break;
        }
        const ToolRun run = finish_tool(started);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find("interrupted: the files in progress were finished"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("reconvert: interrupted; finishing the files in progress"), std::string::npos)
            << run.err;

        int converted = 0, untouched = 0;
        for (int i = 0; i < count; ++i) {
            const Bytes now = read_wide(name(i));
            if (now == original)
                ++untouched;
            else if (now.size() == 128 + (512 / 4) * (512 / 4) * 8u && fourcc_of(name(i)) == "DXT1")
                ++converted;
        }
        EXPECT_EQ(converted + untouched, count);
        EXPECT_GT(untouched, 0);
        EXPECT_GT(converted, 0);
        const Bytes report = read_wide(top + L"\\report.json");
        EXPECT_NE(std::string(report.begin(), report.end()).find("\"interrupted\": true"), std::string::npos);
    }
    SetConsoleCtrlHandler(ignore_console_event, FALSE);
    FreeConsole();
}

// A live folder under Windows' own rules: a file with the read-only attribute is left and said so (--force converts
// it and it keeps the attribute); a file with two names is left (--break-hard-links converts it under the name it was
// found by); temporaries left by an interrupted run are reported, and removed with --remove-leftovers only once they
// are old, while names that merely look like them stay.
TEST(ToolOnWindows, ReadOnlyFilesHardLinksAndLeftoversFollowTheirRules) {
    const std::wstring top = fresh_folder("live");
    const Bytes original = opaque_dxt3();
    const std::wstring locked = top + L"\\locked.dds", one = top + L"\\one.dds", two = top + L"\\two.dds";
    ASSERT_TRUE(write_wide(locked, original));
    ASSERT_TRUE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(write_wide(one, original));
    ASSERT_TRUE(CreateHardLinkW(two.c_str(), one.c_str(), nullptr));
    const std::wstring old_leftover = top + L"\\~rcv00000000000000aa.tmp";
    const std::wstring young_leftover = top + L"\\~rcv00000000000000bb.tmp";
    const std::wstring decoy = top + L"\\~rcv00000000000000cc.tmp.old";  // only looks like one
    for (const std::wstring& name : {old_leftover, young_leftover, decoy}) ASSERT_TRUE(write_wide(name, {1, 2, 3}));
    {
        const HANDLE h = CreateFileW(old_leftover.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{};
        t.LowPart = now.dwLowDateTime;
        t.HighPart = now.dwHighDateTime;
        t.QuadPart -= 600ull * 10000000;  // ten minutes ago
        const FILETIME old{t.LowPart, t.HighPart};
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
        CloseHandle(h);
    }

    ToolRun run = run_tool(L"-v \"" + top + L"\"", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("locked.dds: read-only; left as it is (--force converts it and keeps it read-only)"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("one.dds: has 2 names (hard links); converting would split them"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("~rcv00000000000000aa.tmp: leftover from an interrupted run (--remove-leftovers removes"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("~rcv00000000000000bb.tmp: leftover from an interrupted run, or a file of a run still"),
              std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("00cc.tmp"), std::string::npos) << run.out;
    for (const std::wstring& name : {locked, one, two}) EXPECT_EQ(read_wide(name), original);

    run = run_tool(L"--force --break-hard-links --remove-leftovers \"" + top + L"\"", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(fourcc_of(locked), "DXT1");
    EXPECT_NE(GetFileAttributesW(locked.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << "the read-only attribute was lost";
    EXPECT_EQ(fourcc_of(one), "DXT1");
    EXPECT_EQ(fourcc_of(two), "DXT1");  // once split from `one`, a file of its own: converted too
    EXPECT_EQ(GetFileAttributesW(old_leftover.c_str()), INVALID_FILE_ATTRIBUTES) << run.out;
    EXPECT_EQ(read_wide(young_leftover), (Bytes{1, 2, 3}));
    EXPECT_EQ(read_wide(decoy), (Bytes{1, 2, 3}));
    SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Files dropped onto reconvert.exe in Explorer run in a console made for the tool alone, which closes when it ends:
// the tool then waits for a key. With its input elsewhere (a script, a test, CI) it never waits, even in a console
// of its own. (wine's new consoles are never keyboard input, so the waiting itself is not seen here.)
TEST(ToolOnWindows, AConsoleOfItsOwnNeverWaitsWhenTheToolDoesNotReadTheKeyboard) {
    const std::wstring top = fresh_folder("tool_pause");
    ASSERT_TRUE(write_wide(top + L"\\a.dds", opaque_dxt3()));
    Started started = start_tool(L"a.dds", top, 2);  // input from NUL
    ASSERT_TRUE(started.ok);
    const DWORD waited = WaitForSingleObject(started.process.hProcess, 120000);  // a guard against a hang only
    if (waited != WAIT_OBJECT_0) TerminateProcess(started.process.hProcess, 99);
    const ToolRun run = finish_tool(started);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the tool waited with its input on NUL";
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_EQ(fourcc_of(top + L"\\a.dds"), "DXT1");
}

// The HTML report on Windows: for a texture with a non-ASCII name in a folder deeper than a plain path allows, the
// page holds the name escaped, its four pictures inline as PNG, and the PSNR that the JSON report of the run gives.
TEST(ToolOnWindows, HtmlReportHoldsTheNameThePicturesAndThePsnrOfTheJsonReport) {
    const std::wstring top = fresh_folder("tool_html_report");
    const std::wstring textures = top + L"\\" + std::wstring(150, L'd') + L"\\" + std::wstring(150, L'e');
    ASSERT_TRUE(make_folders(textures));
    ASSERT_TRUE(write_wide(textures + L"\\\u00e9t\u00e9 & 'q'.dds", large_dxt3(64, 7)));
    const std::wstring page = textures + L"\\report.html";
    const std::wstring json_name = textures + L"\\report.json";
    // Re-encoded (the default transcodes DXT3 exactly): the page then has a PSNR and a crop that changed.
    ToolRun run =
        run_tool(L"--reencode --report \"" + page + L"\" --json \"" + json_name + L"\" \"" + top + L"\"", top);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;

    const Bytes json_bytes = read_wide(json_name);
    const std::string json(json_bytes.begin(), json_bytes.end());
    const size_t field = json.find("\"rgb_psnr_db\": ");
    ASSERT_NE(field, std::string::npos) << json;
    const double psnr = std::strtod(json.c_str() + field + 15, nullptr);
    EXPECT_GT(psnr, 10.0) << json;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.2f dB", psnr);

    const Bytes html_bytes = read_wide(page);
    const std::string html(html_bytes.begin(), html_bytes.end());
    EXPECT_NE(html.find("\xC3\xA9t\xC3\xA9 &amp; &#39;q&#39;.dds</td>"), std::string::npos);
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    size_t pictures = 0;
    for (size_t at = html.find("src=\"data:image/png;base64,iVBORw0KGgo"); at != std::string::npos;
         at = html.find("src=\"data:image/png;base64,iVBORw0KGgo", at + 1))
        ++pictures;  // "iVBORw0KGgo" is the PNG signature in base64
    EXPECT_EQ(pictures, 4u);
    remove_tree(top);
}

}  // namespace
}  // namespace converter
