// The version resources of converter.dll and reconvert.exe, read back the way Explorer and installers read them
// (version.dll), under wine: product name, file version and description come from the build's one version number.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The folder of this test program, where the DLL and the tool are built too.
std::wstring own_folder() {
    // 32768 characters is the longest path Windows allows, so the name fits and n is its length
    // without the terminator.
    std::vector<wchar_t> path(32768);
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring text(path.data(), n);
    // The + 1 keeps the trailing separator, so a file name can be appended directly.
    return text.substr(0, text.find_last_of(L"\\/") + 1);
}

// Anything outside ASCII becomes '?', so an unexpected character shows up as a mismatch in the
// comparisons below.
std::string narrow(const wchar_t* text) {
    std::string out;
    for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

TEST(VersionResource, DllAndToolCarryTheProductVersionAndDescription) {
    const struct {
        const wchar_t* file;
        DWORD type;
        const char* description_start;
    } cases[] = {{L"converter.dll", VFT_DLL, "converter: "}, {L"reconvert.exe", VFT_APP, "reconvert: "}};
    for (const auto& c : cases) {
        const std::wstring path = own_folder() + c.file;
        const std::string name = narrow(c.file);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        // The ASSERT checks leave the whole test, so a failure on the DLL means the tool is not
        // examined.
        ASSERT_GT(size, 0u) << name << ": no version resource";
        std::vector<unsigned char> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data())) << name;

        // VerQueryValueW hands back a pointer into info, which must stay alive and unresized while
        // fixed is read.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) << name;
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO)) << name;
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu) << name;
        // Major sits in the high 16 bits and minor in the low: 2.5 would be 0x00020005.
        EXPECT_EQ(fixed->dwFileVersionMS, (CONVERTER_VERSION_MAJOR << 16) | CONVERTER_VERSION_MINOR) << name;
        // Patch takes the high half and the low half must be zero: patch 3 gives 0x00030000.
        EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(CONVERTER_VERSION_PATCH) << 16) << name;
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS) << name;
        EXPECT_EQ(fixed->dwFileType, c.type) << name;

        const auto text = [&](const wchar_t* key) {
            wchar_t* value = nullptr;
            UINT chars = 0;
            // The block name is language 0x0409 (US English) followed by code page 0x04B0 (1200,
            // Unicode), both in hex.
            const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
            if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) || chars == 0)
                return std::string("(none)");
            return narrow(value);
        };
        EXPECT_EQ(text(L"ProductName"), "converter") << name;
        EXPECT_EQ(text(L"FileVersion"), CONVERTER_VERSION) << name;
        EXPECT_EQ(text(L"ProductVersion"), CONVERTER_VERSION) << name;
        EXPECT_EQ(text(L"OriginalFilename"), name) << name;
        const std::string description = text(L"FileDescription");
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(description.rfind(c.description_start, 0), 0u) << name << ": " << description;
        // Both prefixes are 11 characters long, so at least 10 more must follow.
        EXPECT_GT(description.size(), 20u) << name << ": " << description;
    }
}

}  // namespace
