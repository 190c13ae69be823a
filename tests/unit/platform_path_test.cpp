#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace converter {
namespace {

std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The form, or "error N".
std::string form_of(const std::u16string& path, const PathContext& context) {
    WidePath out;
    const uint32_t error = extended_path_form(path.c_str(), context, out);
    if (error != 0) return "error " + std::to_string(error);
    std::string text = narrow(std::u16string(out.text, out.length));
    release_path(out);
    return text;
}

TEST(ExtendedPath, EveryKindOfPathReachesTheFormTheSystemTakesAsItStands) {
    struct Case {
        const char* path;
        const char* current;  // the current directory
        const char* expected;
    };
    // Drive D: has a current directory of its own (D:\maps); E: has none, so its root counts.
    const Case cases[] = {
        // Full drive paths: separators turned, repeats folded, "." and ".." resolved, never above the root.
        {"C:\\a\\b.dds", "C:\\w", "\\\\?\\C:\\a\\b.dds"},
        {"c:/a/b.dds", "C:\\w", "\\\\?\\C:\\a\\b.dds"},
        {"C:\\a\\\\b//c", "C:\\w", "\\\\?\\C:\\a\\b\\c"},
        {"C:\\a\\.\\b\\..\\c", "C:\\w", "\\\\?\\C:\\a\\c"},
        {"C:\\..\\..\\a", "C:\\w", "\\\\?\\C:\\a"},
        {"C:\\", "C:\\w", "\\\\?\\C:\\"},
        {"C:\\a\\..", "C:\\w", "\\\\?\\C:\\"},
        {"C:\\a\\", "C:\\w", "\\\\?\\C:\\a\\"},
        // Names lose trailing dots and spaces as the Win32 layer drops them: one dot of an inner name, all of the
        // last name's; "..." inside a path is a name.
        {"C:\\a.\\b. . ", "C:\\w", "\\\\?\\C:\\a\\b"},
        {"C:\\...\\b", "C:\\w", "\\\\?\\C:\\...\\b"},
        {"C:\\a\\b...", "C:\\w", "\\\\?\\C:\\a\\b"},
        // Relative paths: from the current directory.
        {"textures\\a.dds", "C:\\w", "\\\\?\\C:\\w\\textures\\a.dds"},
        {"a.dds", "C:\\w\\", "\\\\?\\C:\\w\\a.dds"},
        {"..\\..\\..\\a.dds", "C:\\w\\x", "\\\\?\\C:\\a.dds"},
        {".", "C:\\w", "\\\\?\\C:\\w"},
        {"a/./b/../c.dds", "\\\\server\\share\\w", "\\\\?\\UNC\\server\\share\\w\\a\\c.dds"},
        {"a.dds", "\\\\?\\C:\\long", "\\\\?\\C:\\long\\a.dds"},
        {"a.dds", "\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share\\a.dds"},
        // Rooted paths: from the root of the current directory's drive or share.
        {"\\a\\b.dds", "C:\\w\\x", "\\\\?\\C:\\a\\b.dds"},
        {"/a", "\\\\server\\share\\w", "\\\\?\\UNC\\server\\share\\a"},
        // Drive-relative paths: the current directory on its own drive, else the drive's own, else its root.
        {"C:a.dds", "C:\\w", "\\\\?\\C:\\w\\a.dds"},
        {"c:", "C:\\w", "\\\\?\\C:\\w"},
        {"D:a.dds", "C:\\w", "\\\\?\\D:\\maps\\a.dds"},
        {"d:..\\a.dds", "C:\\w", "\\\\?\\D:\\a.dds"},
        {"E:a.dds", "C:\\w", "\\\\?\\E:\\a.dds"},
        {"E:", "\\\\server\\share", "\\\\?\\E:\\"},
        // Shares: \\?\UNC\, and ".." stops at the share.
        {"\\\\server\\share\\a\\b.dds", "C:\\w", "\\\\?\\UNC\\server\\share\\a\\b.dds"},
        {"//server/share/../a", "C:\\w", "\\\\?\\UNC\\server\\share\\a"},
        {"\\\\server\\share", "C:\\w", "\\\\?\\UNC\\server\\share"},
        {"\\\\server\\share\\", "C:\\w", "\\\\?\\UNC\\server\\share\\"},
        // Forms the system takes as they stand: left alone, whatever they hold; the device forms with / only have
        // their separators turned.
        {"\\\\?\\C:\\a\\..\\b", "C:\\w", "\\\\?\\C:\\a\\..\\b"},
        {"\\\\?\\UNC\\server\\share\\x", "C:\\w", "\\\\?\\UNC\\server\\share\\x"},
        {"\\\\.\\PhysicalDrive0", "C:\\w", "\\\\.\\PhysicalDrive0"},
        {"\\??\\C:\\a", "C:\\w", "\\??\\C:\\a"},
        {"//./pipe/x", "C:\\w", "\\\\.\\pipe\\x"},
        // Nothing to make a path from.
        {"", "C:\\w", "error 123"},
        {"\\\\", "C:\\w", "error 123"},
        {"a.dds", "w", "error 123"},
    };
    PathContext context;
    const std::u16string maps = u"D:\\maps";
    context.drive_directories['D' - 'A'] = maps.c_str();
    for (const Case& c : cases) {
        const std::u16string current = widen(c.current);
        context.current_directory = current.c_str();
        EXPECT_EQ(form_of(widen(c.path), context), c.expected) << "path " << c.path << ", current " << c.current;
    }
    context.current_directory = nullptr;
    EXPECT_EQ(form_of(u"a.dds", context), "error 123");
    EXPECT_EQ(form_of(u"C:\\a.dds", context), "\\\\?\\C:\\a.dds");  // a full path needs no current directory
    WidePath out;
    EXPECT_EQ(extended_path_form(nullptr, context, out), path_error_invalid_parameter);
    EXPECT_EQ(out.text, nullptr);
}

TEST(ExtendedPath, HoldsPathsUpToTheSystemLimitAndRefusesLongerOnes) {
    PathContext context;
    const std::u16string current = u"C:\\w";
    context.current_directory = current.c_str();
    // Names of 250 units, as deep as the limit allows: the form keeps every unit.
    const std::u16string name(250, u'n');
    std::u16string deep = u"C:";
    while (deep.size() + 1 + name.size() + 4 <= longest_path) deep += u"\\" + name;
    WidePath out;
    ASSERT_EQ(extended_path_form(deep.c_str(), context, out), 0u);
    EXPECT_EQ(out.length, deep.size() + 4);
    EXPECT_EQ(std::u16string(out.text, out.length), u"\\\\?\\" + deep);
    release_path(out);

    const std::u16string at_limit = deep + u"\\" + std::u16string(longest_path - 4 - deep.size() - 1, u'x');
    ASSERT_EQ(extended_path_form(at_limit.c_str(), context, out), 0u);
    EXPECT_EQ(out.length, longest_path);
    release_path(out);
    const std::u16string over = at_limit + u"x";
    EXPECT_EQ(extended_path_form(over.c_str(), context, out), path_error_too_long);
    EXPECT_EQ(out.text, nullptr);
    // A relative path that only the current directory takes over the limit.
    const std::u16string relative(longest_path - 6, u'r');
    EXPECT_EQ(extended_path_form(relative.c_str(), context, out), path_error_too_long);
    // ".." can bring a long spelling back under it.
    const std::u16string folded = std::u16string(u"C:\\") + std::u16string(longest_path, u'z') + u"\\..\\a";
    EXPECT_EQ(extended_path_form(folded.c_str(), context, out), path_error_too_long);  // over before folding
}

#if defined(_WIN32)
std::u16string current_directory() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring text(size, L'\0');
    text.resize(GetCurrentDirectoryW(size, text.data()));
    return std::u16string(text.begin(), text.end());
}

// The system's own full path and the pure step agree on what a path names.
TEST(ExtendedPath, TheSystemsFullPathAndThePureStepAgree) {
    const std::u16string current = current_directory();
    PathContext context;
    context.current_directory = current.c_str();
    const std::u16string long_name(300, u'L');
    const char16_t* paths[] = {u"a.dds", u"x\\..\\a.dds", u"./sub/./a.dds", u"\\top\\a.dds", u"C:\\a\\b\\..\\c",
                               u"\\\\?\\C:\\kept\\..\\as\\is", u"sub\\\\a.dds", u"in.\\out. . "};
    for (const char16_t* path : paths) {
        WidePath system;
        ASSERT_EQ(extended_path(path, system), 0u) << narrow(path);
        EXPECT_EQ(narrow(std::u16string(system.text, system.length)), form_of(path, context)) << narrow(path);
        release_path(system);
    }
    const std::u16string deep = u"deep\\" + long_name + u"\\" + long_name + u"\\a.dds";
    WidePath system;
    ASSERT_EQ(extended_path(deep.c_str(), system), 0u);
    EXPECT_EQ(narrow(std::u16string(system.text, system.length)), form_of(deep, context));
    EXPECT_GT(system.length, 600u);
    release_path(system);
}
#endif

}  // namespace
}  // namespace converter
