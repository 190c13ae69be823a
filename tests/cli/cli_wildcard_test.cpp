/*
 * Checks how file name wildcards on the command line are understood, in UTF-16 and by the rules of
 * dir. A typed path is first split into a folder and a last component, that component is asked
 * whether it holds wildcards, and names are then matched against it. The three steps are tested as
 * separate functions on plain strings, so no files are needed.
 */
#include "cli/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace converter::cli {
namespace {

std::string narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

TEST(Wildcards, NamesMatchAsDirMatchesThem) {
    struct Case {
        std::u16string_view pattern;
        std::u16string_view name;
        bool matches;
    };
    const Case cases[] = {
        // * for any run, ? for exactly one character.
        {u"*.dds", u"rock.dds", true},
        {u"*.dds", u".dds", true},
        {u"*.dds", u"rock.dds.bak", false},
        {u"*.dds", u"rock.ddsx", false},
        {u"*_d.dds", u"rock_d.dds", true},
        {u"*_d.dds", u"rock_n.dds", false},
        {u"*_d.dds", u"rock_d_d.dds", true},
        {u"r?ck.dds", u"rock.dds", true},
        {u"r?ck.dds", u"rck.dds", false},
        {u"r?ck.dds", u"roock.dds", false},
        {u"*a*b*c", u"xxaxxbxxcxx", false},
        {u"*a*b*c", u"aabbcc", true},
        {u"****", u"anything", true},
        {u"rock.dds", u"rock.dds", true},
        // Without regard to case, beyond ASCII too.
        {u"*.DDS", u"rock.dds", true},
        {u"ROCK_*", u"rock_d.Dds", true},
        {u"\u00c9t\u00c9.dds", u"\u00e9t\u00e9.dds", true},
        {u"\u0414\u0423\u0411*", u"\u0434\u0443\u0431.dds", true},
        {u"\u0141\u00d3D\u0179*", u"\u0142\u00f3d\u017a.dds", true},
        {u"\u00c9*", u"e.dds", false},
        // A surrogate pair is one character to ?.
        {u"?.dds", u"\U0001F600.dds", true},
        {u"??.dds", u"\U0001F600.dds", false},
        {u"*\U0001F600*", u"a\U0001F600b", true},
        // dir's extension rules: ".*" also matches no extension, a trailing "." only names without one.
        {u"*.*", u"README", true},
        {u"*.*", u"rock.dds", true},
        {u"notes.*", u"notes", true},
        {u"notes.*", u"notes.txt", true},
        {u"notes.*", u"notesx", false},
        {u"*.", u"README", true},
        {u"*.", u"rock.dds", false},
        {u"rock.", u"rock", true},
        {u"...", u"rock", false},
        // A name is never empty.
        {u"*", u"", false},
    };
    // The comparison uses the original UTF-16 strings; only the message goes through narrow.
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_matches(c.pattern, c.name), c.matches)
            << "pattern " << narrow(c.pattern) << ", name " << narrow(c.name);
}

// The folder keeps its separator, or the colon of "C:", so folder and last component joined give
// back the typed path.
TEST(Wildcards, OnlyTheLastComponentIsAPatternAndTheFolderStaysAsTyped) {
    struct Case {
        std::u16string_view path, folder, last;
        bool wild;
    };
    const Case cases[] = {
        {u"textures\\*_d.dds", u"textures\\", u"*_d.dds", true},
        {u"*.DDS", u"", u"*.DDS", true},
        {u"C:*.dds", u"C:", u"*.dds", true},
        {u"C:\\mods\\a b\\?.dds", u"C:\\mods\\a b\\", u"?.dds", true},
        {u"mods/tex/*.dds", u"mods/tex/", u"*.dds", true},
        {u"\\\\server\\share\\*", u"\\\\server\\share\\", u"*", true},
        {u"textures\\rock.dds", u"textures\\", u"rock.dds", false},
        {u"textures\\", u"textures\\", u"", false},
    };
    for (const Case& c : cases) {
        std::u16string_view folder, last;
        split_last_component(c.path, folder, last);
        // Comparing the narrowed text loses nothing here, since these paths are all ASCII.
        EXPECT_EQ(narrow(folder), narrow(c.folder)) << narrow(c.path);
        EXPECT_EQ(narrow(last), narrow(c.last)) << narrow(c.path);
        EXPECT_EQ(has_wildcards(last), c.wild) << narrow(c.path);
    }
    // The whole string passed in is searched, folders included, so the path must be split first
    // when only the last component matters.
    EXPECT_TRUE(has_wildcards(u"a*\\b.dds"));
}

}  // namespace
}  // namespace converter::cli
