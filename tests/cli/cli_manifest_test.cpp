// The backup folder's manifest: SHA-256 against the published test vectors, however the bytes are fed, and the
// JSON Lines reader, which keeps every complete line of a run that was stopped and ignores a last line cut short.
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace converter::cli {
namespace {

struct Vector {
    std::string message;
    const char* digest;
};

// FIPS 180-4's examples (one block, two blocks) and the NIST vectors for the empty message and a million 'a's.
const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // 55, 56 and 64 bytes (digests from Python's hashlib): the padding just fits, spills into a second block, and
    // takes a block of its own.
    {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
    {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
    {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
};

// Hashes each message in one call, then again through a Sha256 fed piece by piece; both must give
// the same expected text. For the empty message the feeding loop never runs, so sha256_finish also
// has to work on a state that was given nothing.
TEST(Sha256, PublishedVectorsWholeAndFedInUnevenPieces) {
    for (const Vector& v : vectors) {
        EXPECT_EQ(sha256_hex(sha256_of(v.message)), v.digest) << v.message.size() << " bytes";
        // Pieces of 64 end on a block edge, those of 63 and 65 drift across it, and 1000 spans
        // many blocks in one call. The variable is a size_t because std::min below needs both
        // arguments of one type. With 56 bytes in pieces of 3, the last call starts at 54 and adds
        // 2.
        for (size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
            Sha256 hash;
            for (size_t at = 0; at < v.message.size(); at += piece)
                sha256_add(hash, v.message.data() + at, std::min(piece, v.message.size() - at));
            EXPECT_EQ(sha256_hex(sha256_finish(hash)), v.digest) << v.message.size() << " bytes in pieces of " << piece;
        }
    }
}

TEST(Sha256, EveryLengthAroundTheBlockEdgesHashesAlikeWholeAndSplit) {
    // Lengths where the padding's length field fits or spills over: whole, and split at every point, alike.
    std::string message;
    // The alphabet's period of 26 does not divide 64, so the blocks differ: byte 0 is 'a' and byte
    // 64 is 'm' (64 % 26 = 12). Hashing one block in place of another therefore changes the
    // digest.
    for (int i = 0; i < 130; ++i) message += static_cast<char>('a' + i % 26);
    // 130 bytes reach past the second block's end at 128, so the padding edges at 55/56 and at
    // 119/120 are both covered.
    for (size_t length = 0; length <= message.size(); ++length) {
        const std::string part = message.substr(0, length);
        const Sha256Digest whole = sha256_of(part);
        // Splits go up in steps of 7. Split 0 makes the first sha256_add an empty one, and where
        // the length is a multiple of 7 the last split makes the second one empty; neither may
        // disturb the hash.
        for (size_t split = 0; split <= length; split += 7) {
            Sha256 hash;
            sha256_add(hash, part.data(), split);
            sha256_add(hash, part.data() + split, length - split);
            ASSERT_EQ(sha256_finish(hash), whole) << length << " split at " << split;
        }
    }
}

TEST(Sha256, HexRoundTripsAndRefusesOtherForms) {
    const Sha256Digest digest = sha256_of("abc");
    Sha256Digest back{};
    ASSERT_TRUE(sha256_from_hex(sha256_hex(digest), back));
    EXPECT_EQ(back, digest);
    // In order: empty, too short, the right length in capitals, 63 digits, 65 characters, and 64
    // with a first character that is no hexadecimal digit.
    for (const char* bad : {"", "ba7816bf", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a",
                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015adz",
                            "ga7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})
        EXPECT_FALSE(sha256_from_hex(bad, back)) << bad;
}

// Builds an entry without touching a file. Both digests come from texts that contain the source
// path, so entries of different sources differ, and a reader that swapped the two digests would be
// noticed. The damaged-line test searches for the original size 349680 as text, so the two must
// change together.
ManifestEntry entry(const std::string& source, const std::string& backup) {
    ManifestEntry e;
    e.source = source;
    e.backup = backup;
    e.original_sha256 = sha256_of("original " + source);
    e.original_size = 349680;
    e.converted_sha256 = sha256_of("converted " + source);
    e.converted_size = 174904;
    return e;
}

void expect_same(const ManifestEntry& a, const ManifestEntry& b) {
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.backup, b.backup);
    EXPECT_EQ(a.original_sha256, b.original_sha256);
    EXPECT_EQ(a.original_size, b.original_size);
    EXPECT_EQ(a.converted_sha256, b.converted_sha256);
    EXPECT_EQ(a.converted_size, b.converted_size);
}

TEST(Manifest, LinesReadBackAsWrittenNamesOfEveryKindIncluded) {
    const ManifestEntry written[] = {entry("/mods/Data/textures/a.dds", "textures/a.dds"),
                                     entry("/mods/texturé 漢字 😀/\"quoted\"\\b.dds", "texturé 漢字 😀/\"quoted\"\\b.dds"),
                                     entry("C:\\Mods\\x.dds", "x.dds")};
    // The lines are joined with nothing between them, so each must bring its own line feed. The
    // header has to be recognised and not counted, since three entries are expected from four
    // lines.
    std::string text = manifest_header_line(1738324800);
    for (const ManifestEntry& e : written) text += manifest_line(e);
    const ManifestContents read = parse_manifest(text);
    EXPECT_TRUE(read.problems.empty()) << read.problems.front();
    EXPECT_FALSE(read.cut_short);
    ASSERT_EQ(read.entries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) expect_same(read.entries[i], written[i]);
    EXPECT_NE(manifest_header_line(1738324800).find("\"started\":\"2025-01-31T12:00:00Z\""), std::string::npos);
}

TEST(Manifest, ALastLineCutShortAtAnyByteIsIgnoredAndTheCompleteLinesKept) {
    std::string text = manifest_header_line(0);
    text += manifest_line(entry("/a.dds", "a.dds"));
    const size_t complete = text.size();
    const std::string last = manifest_line(entry("/b.dds", "b.dds"));
    // Tries each shorter length. Cut 0 leaves no partial line, so cut_short stays false; the
    // longest cut lacks just the closing line feed and still counts as unfinished, even though its
    // JSON is whole.
    for (size_t cut = 0; cut < last.size(); ++cut) {
        const ManifestContents read = parse_manifest(text + last.substr(0, cut));
        ASSERT_TRUE(read.problems.empty()) << "cut at " << cut << ": " << read.problems.front();
        ASSERT_EQ(read.entries.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(read.entries[0].source, "/a.dds");
        EXPECT_EQ(read.cut_short, cut > 0) << "cut at " << cut;
    }
    // What a power cut can leave on some file systems: the last write's room, zero-filled.
    const ManifestContents zeros = parse_manifest(text.substr(0, complete) + std::string(40, '\0'));
    // The forty zero bytes hold no line feed, so they are handled as an unfinished last line and
    // not reported as a damaged one.
    EXPECT_EQ(zeros.entries.size(), 1u);
    EXPECT_TRUE(zeros.problems.empty());
    EXPECT_TRUE(zeros.cut_short);
}

TEST(Manifest, DamagedCompleteLinesAreNamedAndTheOthersKept) {
    const std::string good = manifest_line(entry("/a.dds", "a.dds"));
    std::string no_hash = good;
    no_hash.replace(no_hash.find("original_sha256"), 15, "original_sha999");
    std::string negative = good;
    negative.replace(negative.find("349680"), 6, "-34968");
    const struct {
        std::string line;
        const char* problem;
    } cases[] = {
        {"{\"source\": \"/a.dds\", \"backup\"\n", "line 2: not a JSON object"},
        {"[1, 2]\n", "line 2: not a JSON object"},
        {"{\"backup\": \"a.dds\"}\n", "line 2: no \"source\" path"},
        {no_hash, "line 2: no hashes and sizes of the original and the converted file"},
        {negative, "line 2: no hashes and sizes of the original and the converted file"},
        {"{\"reconvert_manifest\": 2}\n", "line 2: a manifest of a format this version does not know (2)"},
    };
    for (const auto& c : cases) {
        const ManifestContents read = parse_manifest(good + c.line + "\n" + good);
        ASSERT_EQ(read.problems.size(), 1u) << c.line;
        EXPECT_EQ(read.problems[0], c.problem);
        EXPECT_EQ(read.entries.size(), 2u) << c.line;  // an empty line is no problem
    }
}

TEST(Manifest, ABackupPathMustStayInsideTheFolder) {
    // Dots inside a name are allowed; it is a whole component of . or .. that is refused.
    for (const char* ok : {"a.dds", "textures/a.dds", "..a/b..dds", "x/.hidden.dds"}) EXPECT_TRUE(is_safe_backup_path(ok)) << ok;
    for (const char* bad : {"", "/etc/passwd", "\\\\server\\x", "C:/x.dds", "../x.dds", "a/../../x.dds", "a//b.dds",
                            "./a.dds", "a/", "a\\..\\..\\x.dds"})
        EXPECT_FALSE(is_safe_backup_path(bad)) << bad;
    std::string line = manifest_line(entry("/a.dds", "../a.dds"));
    const ManifestContents read = parse_manifest(line);
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_EQ(read.problems[0], "line 1: no \"backup\" path inside the backup folder");
}

TEST(Manifest, NamesAreUniquePerRunAndRecognised) {
    // The second argument is written as 16 hexadecimal digits, its leading zero kept, after the
    // time in UTC.
    const std::string name = manifest_name(1738324800, 0x0123456789abcdefull);
    EXPECT_EQ(name, "reconvert-manifest-20250131T120000Z-0123456789abcdef.jsonl");
    EXPECT_TRUE(is_manifest_name(name));
    EXPECT_TRUE(is_manifest_name("reconvert-manifest.jsonl"));
    for (const char* other : {"reconvert-manifest-1.json", "a.jsonl", ".reconvert-backup", "reconvert-manifest"})
        EXPECT_FALSE(is_manifest_name(other)) << other;
}

TEST(RestoreCommandLine, TakesOnlyTheOptionsThatSayHowToReport) {
    Options options;
    std::string error;
    ASSERT_EQ(parse_arguments({"--restore", "backups", "-n", "-v", "-j", "2", "--json", "r.json", "--no-progress"},
                              options, error),
              ParseResult::run)
        << error;
    EXPECT_EQ(options.restore_dir, "backups");
    EXPECT_TRUE(options.dry_run && options.verbose);
    EXPECT_EQ(options.jobs, 2u);
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--restore", "backups", "Data"}, "--restore takes no PATH (it puts back the files its manifests list)"},
        {{"--restore", "backups", "--backup", "other"}, "--restore cannot be combined with --backup"},
        {{"--restore", "backups", "--reencode"}, "--restore cannot be combined with --reencode"},
        {{"--restore", "backups", "--demo"}, "--restore cannot be combined with --demo"},
        {{"--restore="}, "option '--restore' needs a folder"},
        {{"--restore"}, "option '--restore' needs a value"},
    };
    // The same options object, already filled above, serves all cases, so only the result and the
    // message are examined here. An empty value (--restore=) and a missing one (--restore) have
    // different messages.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_arguments(c.args, options, error), ParseResult::usage) << c.args.back();
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace converter::cli
