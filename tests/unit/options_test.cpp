// reconvert_with_options (its body, converter::reconvert_with): the format policy, exact transcoding, sRGB kept,
// re-encoding to reconvert_dxt3's bytes, dry runs, and records read and written only as far as their size.
#include "converter/with_options.h"

#include "bc/bc1_encoder.h"
#include "bc/bc1_hq_encoder.h"
#include "dds/dds.h"
#include "ops/transcode.h"
#include "support/dds_file.h"
#include "support/reference_walks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <tuple>
#include <string>

namespace converter {
namespace {

using test::Bytes;

// RECONVERT_INCLUDE_UNCOMPRESSED is left out on purpose: the rgba8 texture has to stay
// RECONVERT_STATUS_NOT_COMPRESSED even under these flags, and the uncompressed sources have tests
// of their own below.
constexpr uint32_t include_all =
    RECONVERT_INCLUDE_BC1 | RECONVERT_INCLUDE_BC4 | RECONVERT_INCLUDE_BC5 | RECONVERT_INCLUDE_BC6H;

// A 12x8 texture with two mip levels: 6 + 2 blocks, the second level's blocks partly outside it.
constexpr uint32_t width = 12, height = 8, mips = 2, blocks = 8;

// The numeric value seeds the generator in texture_data, so inserting or reordering enumerators
// changes the bytes of the textures after that point.
enum class Content { bc1, bc1_transparent, bc2, bc3, bc3_alpha, random, bc7_opaque, rgba8 };

// One row of the texture table. When `fourcc` is set the file carries only that legacy code, but
// `format` must still be the DXGI format it stands for, because check_run compares it with the
// report's source_format.
struct Texture {
    const char* name;
    uint32_t format;      // DXGI format in the DX10 header
    const char* fourcc;   // a legacy FourCC instead, or null
    // Rows with the same content get the same pixel bytes; this is what lets bc7 and bc7_srgb, or
    // bc1 and bc1_srgb, be compared block for block.
    Content content;
};

// policy_cases refers to these rows by name. A texture added here alone is picked up by the tests
// that loop over this array but gets no policy check until it has a row there as well.
const Texture textures[] = {
    {"bc1", DXGI_FORMAT_BC1_UNORM, "DXT1", Content::bc1},
    {"bc1_transparent", DXGI_FORMAT_BC1_UNORM, "DXT1", Content::bc1_transparent},
    {"bc1_srgb", DXGI_FORMAT_BC1_UNORM_SRGB, nullptr, Content::bc1},
    {"bc1_typeless", DXGI_FORMAT_BC1_TYPELESS, nullptr, Content::bc1},
    {"bc2", DXGI_FORMAT_BC2_UNORM, "DXT3", Content::bc2},
    {"bc3", DXGI_FORMAT_BC3_UNORM, "DXT5", Content::bc3},
    {"bc3_typeless", DXGI_FORMAT_BC3_TYPELESS, nullptr, Content::bc3},
    {"bc3_srgb", DXGI_FORMAT_BC3_UNORM_SRGB, nullptr, Content::bc3},
    {"bc3_alpha", DXGI_FORMAT_BC3_UNORM, "DXT5", Content::bc3_alpha},
    {"bc4", DXGI_FORMAT_BC4_UNORM, "ATI1", Content::random},
    {"bc4_snorm", DXGI_FORMAT_BC4_SNORM, nullptr, Content::random},
    {"bc5", DXGI_FORMAT_BC5_UNORM, "ATI2", Content::random},
    {"bc5_snorm", DXGI_FORMAT_BC5_SNORM, nullptr, Content::random},
    {"bc6h", DXGI_FORMAT_BC6H_UF16, nullptr, Content::random},
    {"bc6h_signed", DXGI_FORMAT_BC6H_SF16, nullptr, Content::random},
    {"bc7", DXGI_FORMAT_BC7_UNORM, nullptr, Content::bc7_opaque},
    {"bc7_srgb", DXGI_FORMAT_BC7_UNORM_SRGB, nullptr, Content::bc7_opaque},
    {"rgba8", DXGI_FORMAT_R8G8B8A8_UNORM, nullptr, Content::rgba8},
};

// The texture's pixel data, the same for every format that shares a content, so that sRGB and UNORM twins can be
// compared.
Bytes texture_data(const Texture& t) {
    // The seed depends on the content alone, never on the format: bc3, bc3_typeless and bc3_srgb
    // all start from 3 * 977 + 5 = 2936. Each call starts a new generator, so a texture can be
    // rebuilt at any time with identical bytes.
    std::mt19937 rng(static_cast<uint32_t>(t.content) * 977 + 5);
    // Each call uses up one draw. Inside a braced list the draws happen from left to right, so the
    // bytes are the same with every compiler.
    const auto byte = [&]() { return static_cast<uint8_t>(rng()); };
    // Colour half of a BC2 or BC3 block. Those formats always read four colours, while BC1 reads
    // c0 <= c1 as three colours and a transparent index, so the order of the endpoints decides
    // whether a block could simply be copied to BC1.
    const auto colour = [&](int b) {
        // Every endpoint order: c0 > c1, c0 < c1 and c0 = c1.
        uint16_t c0 = static_cast<uint16_t>(rng()), c1 = static_cast<uint16_t>(rng());
        if (b % 3 == 1) std::swap(c0, c1);
        // Blocks 2 and 5 get equal endpoints for certain, a case that random draws would almost
        // never produce.
        if (b % 3 == 2) c1 = c0;
        Bytes block = {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), byte(), byte(), byte(), byte()};
        return block;
    };
    Bytes data;
    // Raw texels instead of blocks: 12 * 8 + 6 * 4 = 120 of them, 480 bytes for both levels, all
    // with alpha 255.
    if (t.content == Content::rgba8) {
        for (uint32_t i = 0; i < width * height + (width / 2) * (height / 2); ++i)
            test::append(data, Bytes{byte(), byte(), byte(), 255});
        return data;
    }
    // Blocks 0 to 5 are the top level (3 across, 2 down); 6 and 7 are the 6x4 second level, where
    // block 7 has only its first two columns inside the image.
    for (uint32_t b = 0; b < blocks; ++b) {
        switch (t.content) {
        case Content::bc1: {
            // Setting the top bit of c0 and clearing that of c1 forces c0 >= 0x8000 > c1. The
            // block is then in four-colour mode and has no transparent index, so alpha can't keep
            // this texture from being re-encoded when BC1 is included.
            uint16_t c0 = static_cast<uint16_t>(rng() | 0x8000), c1 = static_cast<uint16_t>(rng() & 0x7FFF);
            test::append(data, Bytes{uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), byte(), byte(),
                                     byte(), byte()});
            break;
        }
        case Content::bc1_transparent:  // three-colour blocks whose index 3 is transparent black
            // 0x001F < 0xF800 selects the three-colour mode. The last argument runs from 0 to 3
            // and is 3 for blocks 3 and 7, one in each mip level.
            test::append(data, test::color_block(0x001F, 0xF800, uint8_t(b % 4)));
            break;
        // Eight bytes of 0xFF set each 4-bit alpha to 15, fully opaque, so the alpha check lets
        // the texture through to exact transcoding.
        case Content::bc2: test::append(data, Bytes(8, 0xFF)), test::append(data, colour(b)); break;
        // The two contents differ in one byte: the first alpha endpoint of block 7 is 200 for
        // bc3_alpha and 255 otherwise. As that block is the last of the last mip level, an alpha
        // scan that stops early or looks at the top level only would miss it.
        case Content::bc3:
        case Content::bc3_alpha:
            // Codes 0 select the first alpha endpoint.
            test::append(data, Bytes{uint8_t(t.content == Content::bc3_alpha && b == blocks - 1 ? 200 : 255), 255, 0,
                                     0, 0, 0, 0, 0});
            test::append(data, colour(b));
            break;
        // BC4 blocks take 8 bytes, BC5 and BC6H blocks 16. The comparison works because the rows
        // with this content start at BC4 and the DXGI values of BC5 and BC6H lie above BC4_SNORM.
        case Content::random:
            for (int i = 0; i < (t.format <= DXGI_FORMAT_BC4_SNORM ? 8 : 16); ++i) data.push_back(byte());
            break;
        // BC7 gives its mode by the position of the lowest set bit. The mask clears the two low
        // bits and 0x02 sets bit 1: a draw of 0xB7 becomes 0xB4, then 0xB6, which is mode 1. Mode
        // 1 decodes as opaque, so alpha never keeps these textures.
        case Content::bc7_opaque:  // mode 1: no alpha
            data.push_back(static_cast<uint8_t>(0x02 | (rng() & 0xFC)));
            for (int i = 1; i < 16; ++i) data.push_back(byte());
            break;
        // Not reached, as these texels were returned above; the case keeps the switch complete
        // over the enumeration.
        case Content::rgba8: break;
        }
    }
    return data;
}

// The same bytes come out on every call, so the tests call this again after a run to get the
// untouched source instead of keeping a copy.
Bytes texture_file(const Texture& t) {
    test::DdsFront front;
    front.width = width;
    front.height = height;
    front.mips = mips;
    if (t.fourcc != nullptr) {
        front.pf_fourcc = test::fourcc("DXT1");
        // Exactly four characters are copied, without the terminator. They land in memory order,
        // which is the order they have in the file on a little-endian machine.
        std::memcpy(&front.pf_fourcc, t.fourcc, 4);
    } else {
        front.pf_fourcc = test::fourcc("DX10");
        // sRGB, typeless and signed variants need this field: the legacy codes in the table name
        // only the plain UNORM formats.
        front.dxgi_format = t.format;
    }
    Bytes file = test::dds_front(front);
    test::append(file, texture_data(t));
    return file;
}

// Named after the test too: CTest runs the tests of this program at the same time, in one folder.
std::string file_name(const Texture& t, const char* variant) {
    // Call this only from a running test, since current_test_info() is null outside one. Two calls
    // with the same texture and variant in one test give the same file, so each user removes its
    // file or overwrites it.
    return std::string("options_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + t.name +
           "_" + variant + ".dds";
}

// What a run left behind: its status, its report and the file's bytes afterwards. The report stays
// zero, apart from its size, when the run had no options to carry it.
struct Call {
    int32_t status = -1;
    reconvert_report report{};
    Bytes after;
};

// Writes the texture to a file of its own, runs the call with `flags` and `encoder` (or no options) and reads the
// file back.
Call call(const Texture& t, const char* variant, const uint32_t* flags, uint32_t encoder = RECONVERT_ENCODER_DEFAULT) {
    const std::string name = file_name(t, variant);
    // EXPECT rather than ASSERT, because the fatal macros can only be used in functions that
    // return void. A failed write is recorded and the checks that follow fail as well.
    EXPECT_TRUE(test::write_file(name, texture_file(t)));
    Call c;
    // The size has to be filled in before the call: it tells the callee how many bytes of the
    // report it may write.
    c.report.size = sizeof c.report;
    reconvert_options options{};
    options.size = sizeof options;
    options.report = &c.report;
    if (flags != nullptr) options.flags = *flags;
    options.encoder = encoder;
    options.min_psnr_db = -1;  // these textures are made of random blocks; the quality floor has a test of its own
    // With null `flags` the whole record is withheld, so `encoder`, the quality floor and the
    // report are not passed either.
    c.status = reconvert_with(test::u16(name).c_str(), flags != nullptr ? &options : nullptr);
    c.after = test::read_file(name);
    std::remove(name.c_str());
    return c;
}

// Lets tests pass flags by value; the address taken is that of this function's own parameter. Pass
// 0u, not 0: a literal 0 converts equally well to a null pointer and to uint32_t, and the call
// would be ambiguous.
Call call(const Texture& t, const char* variant, uint32_t flags, uint32_t encoder = RECONVERT_ENCODER_DEFAULT) {
    return call(t, variant, &flags, encoder);
}

// reconvert_dxt3's own answer and bytes.
Call reference(const Texture& t) {
    // Only `status` and `after` mean anything in the result, as reconvert takes no report. The
    // file goes through the same write, run, read and remove steps as in call(), so the two
    // results can be compared directly.
    const std::string name = file_name(t, "reference");
    EXPECT_TRUE(test::write_file(name, texture_file(t)));
    Call c;
    c.status = reconvert(test::u16(name).c_str());
    c.after = test::read_file(name);
    std::remove(name.c_str());
    return c;
}

// The answer a real run must give. A dry run must give the same one, except that its detail says
// the file would be converted.
struct Expected {
    int32_t status;
    uint32_t detail;
    // Doubles as the sign that the file is replaced: check_run compares the bytes with the source
    // when it is 0 and examines a BC1 file when it is not.
    uint32_t target;  // 0: the file is left as it was
    // True when the colour blocks are carried over by transcode_color_block instead of being
    // encoded again from pixels.
    bool exact;
};

// One texture with its two expected answers. The name must match a row of `textures`, or texture()
// fails the test.
struct PolicyCase {
    const char* texture;
    Expected by_default;     // no flags
    Expected with_includes;  // every RECONVERT_INCLUDE_* flag
};

constexpr uint32_t unorm = DXGI_FORMAT_BC1_UNORM, srgb = DXGI_FORMAT_BC1_UNORM_SRGB;
constexpr Expected already_bc1{RECONVERT_STATUS_ALREADY_BC1, RECONVERT_DETAIL_ALREADY_BC1, 0, false};
constexpr Expected reencoded{0, RECONVERT_DETAIL_CONVERTED, unorm, false};
constexpr Expected transcoded{0, RECONVERT_DETAIL_CONVERTED, unorm, true};
// Status 0 with target 0: leaving a texture because of its alpha counts as success, so the status
// alone doesn't tell whether the file was changed.
constexpr Expected alpha{0, RECONVERT_DETAIL_ALPHA, 0, false};

// BC2, BC3 and BC7 have the same answer in both columns, since the include flags concern other
// formats. sRGB sources get an sRGB target whether transcoded or re-encoded; typeless and signed
// ones get plain BC1_UNORM.
const PolicyCase policy_cases[] = {
    {"bc1", already_bc1, reencoded},
    // Already BC1 whatever its alpha says; included, its alpha keeps it as it is.
    {"bc1_transparent", already_bc1, alpha},
    {"bc1_srgb", already_bc1, {0, RECONVERT_DETAIL_CONVERTED, srgb, false}},
    {"bc1_typeless", already_bc1, reencoded},
    {"bc2", transcoded, transcoded},
    {"bc3", transcoded, transcoded},
    {"bc3_typeless", transcoded, transcoded},
    {"bc3_srgb", {0, RECONVERT_DETAIL_CONVERTED, srgb, true}, {0, RECONVERT_DETAIL_CONVERTED, srgb, true}},
    {"bc3_alpha", alpha, alpha},
    {"bc4", {RECONVERT_STATUS_SKIPPED_POLICY, RECONVERT_DETAIL_POLICY_BC4, 0, false}, reencoded},
    {"bc4_snorm", {RECONVERT_STATUS_SKIPPED_POLICY, RECONVERT_DETAIL_POLICY_BC4, 0, false}, reencoded},
    {"bc5", {RECONVERT_STATUS_SKIPPED_POLICY, RECONVERT_DETAIL_POLICY_BC5, 0, false}, reencoded},
    {"bc5_snorm", {RECONVERT_STATUS_SKIPPED_POLICY, RECONVERT_DETAIL_POLICY_BC5, 0, false}, reencoded},
    {"bc6h", {RECONVERT_STATUS_SKIPPED_POLICY, RECONVERT_DETAIL_POLICY_BC6H, 0, false}, reencoded},
    {"bc6h_signed", {RECONVERT_STATUS_SKIPPED_POLICY, RECONVERT_DETAIL_POLICY_BC6H, 0, false}, reencoded},
    {"bc7", reencoded, reencoded},
    {"bc7_srgb", {0, RECONVERT_DETAIL_CONVERTED, srgb, false}, {0, RECONVERT_DETAIL_CONVERTED, srgb, false}},
    {"rgba8", {RECONVERT_STATUS_NOT_COMPRESSED, RECONVERT_DETAIL_NOT_COMPRESSED, 0, false},
     {RECONVERT_STATUS_NOT_COMPRESSED, RECONVERT_DETAIL_NOT_COMPRESSED, 0, false}},
};

// Looks a row up by name. An unknown name fails the test but still returns the first row, so that
// the caller's reference is valid and the run can finish.
const Texture& texture(const char* name) {
    for (const Texture& t : textures)
        if (std::strcmp(t.name, name) == 0) return t;
    ADD_FAILURE() << "no texture " << name;
    return textures[0];
}

// Checks a real run against its expectation: status, report, and the file: untouched, or a BC1 file of the
// expected format and shape, with the source's own colour blocks when transcoded exactly.
void check_run(const Texture& t, const Call& c, const Expected& e, const std::string& what) {
    // Rebuilt, not read: the run has already replaced or removed its file.
    const Bytes source = texture_file(t);
    EXPECT_EQ(c.status, e.status) << what;
    EXPECT_EQ(c.report.detail, e.detail) << what;
    EXPECT_EQ(c.report.target_format, e.target) << what;
    EXPECT_EQ(c.report.exact, e.exact ? 1u : 0u) << what;
    // The source is reported as the file declares it: DXT5 shows as BC3_UNORM, and a typeless
    // format stays typeless although the BC1 written from it is typed.
    EXPECT_EQ(c.report.source_format, t.format) << what;
    EXPECT_EQ(c.report.width, width) << what;
    EXPECT_EQ(c.report.height, height) << what;
    EXPECT_EQ(c.report.mip_levels, mips) << what;
    EXPECT_EQ(c.report.array_size, 1u) << what;
    EXPECT_EQ(c.report.dimension, uint32_t(texture_2d)) << what;
    EXPECT_EQ(c.report.misc_flags, 0u) << what;
    // Whatever the reason for leaving the file, byte equality is the whole check, and the BC1
    // layout tests below don't apply.
    if (e.target == 0) {
        EXPECT_EQ(c.after, source) << what << ": the file must be left byte for byte";
        return;
    }
    // BC1_UNORM takes the plain header, BC1_UNORM_SRGB the extension.
    const size_t header = e.target == srgb ? 148 : 128;
    // 128 + 64 = 192 bytes, or 148 + 64 = 212 for sRGB. A mismatch has to stop here, because the
    // reads below use fixed offsets into the file; it ends this function only, and the calling
    // test goes on.
    ASSERT_EQ(c.after.size(), header + blocks * 8) << what;
    // Offsets count from the start of the file, with the 4-byte magic included: height at 12,
    // width at 16, mip count at 28, FourCC at 84, and the DXGI format at 128 when the extension is
    // present.
    EXPECT_EQ(test::get32(c.after, 84), test::fourcc(e.target == srgb ? "DX10" : "DXT1")) << what;
    if (e.target == srgb) {
        EXPECT_EQ(test::get32(c.after, 128), srgb) << what;
    }
    EXPECT_EQ(test::get32(c.after, 16), width) << what;
    EXPECT_EQ(test::get32(c.after, 12), height) << what;
    EXPECT_EQ(test::get32(c.after, 28), mips) << what;
    if (e.exact) {
        // Exact answers come only from BC2 and BC3, whose blocks take 16 bytes, so what precedes
        // the last 128 bytes is the header: 256 - 128 = 128 for the legacy bc3 file, 276 - 128 =
        // 148 for bc3_srgb.
        const size_t source_header = source.size() - blocks * 16;
        for (uint32_t b = 0; b < blocks; ++b) {
            uint8_t expected[8];
            // The colour half follows 8 bytes of alpha. The expected block comes from the
            // library's own transcoder, so this shows that each block went through it and landed
            // in its place, not that the transcoder itself is right.
            transcode_color_block(expected, source.data() + source_header + b * 16 + 8);
            EXPECT_EQ(0, std::memcmp(c.after.data() + header + b * 8, expected, 8)) << what << ", block " << b;
        }
    }
}

TEST(WithOptions, EveryFormatGetsItsPolicyAnswerAndADryRunPredictsItWritingNothing) {
    for (const PolicyCase& p : policy_cases) {
        const Texture& t = texture(p.texture);
        // Each texture runs twice, without flags and with include_all, and each of these runs is
        // followed by a dry run with the same flags.
        for (const auto& [flags, expected] : {std::pair{0u, p.by_default}, std::pair{include_all, p.with_includes}}) {
            const std::string what = std::string(p.texture) + (flags == 0 ? ", no flags" : ", every format included");
            check_run(t, call(t, "run", flags), expected, what);

            // A dry run starts from a newly written file under another name, so it can't see the
            // outcome of the real run.
            const Call dry = call(t, "dry", flags | RECONVERT_DRY_RUN);
            EXPECT_EQ(dry.status, expected.status) << what << ", dry run";
            // Only the detail of a conversion changes in a dry run. Refusals and skips keep
            // theirs, for instance RECONVERT_DETAIL_ALPHA for bc3_alpha.
            EXPECT_EQ(dry.report.detail,
                      expected.detail == RECONVERT_DETAIL_CONVERTED ? uint32_t(RECONVERT_DETAIL_WOULD_CONVERT)
                                                                    : expected.detail)
                << what << ", dry run";
            EXPECT_EQ(dry.report.target_format, expected.target) << what << ", dry run";
            EXPECT_EQ(dry.report.exact, expected.exact ? 1u : 0u) << what << ", dry run";
            EXPECT_EQ(dry.after, texture_file(t)) << what << ", dry run: nothing may be written";
        }
    }
}

// With RECONVERT_REENCODE every file the policy lets through is reconvert_dxt3's, status and bytes; without the
// include flags the policy still leaves BC1, BC4, BC5 and BC6H alone.
TEST(WithOptions, ReencodingGivesReconvertDxt3sBytesForEveryFileItConverts) {
    for (const Texture& t : textures) {
        const Call expected = reference(t);
        // include_all takes the format policy out of the way; without it BC1 and BC4 to BC6H would
        // be left alone and couldn't match reconvert_dxt3.
        const Call all = call(t, "reencode_all", RECONVERT_REENCODE | include_all);
        EXPECT_EQ(all.status, expected.status) << t.name;
        EXPECT_EQ(all.after, expected.after) << t.name;
        // Holds for BC2 and BC3 too: the flag turns off the exact transcoding that they get by
        // default.
        EXPECT_EQ(all.report.exact, 0u) << t.name;
        // A changed file is the sign that reconvert_dxt3 converted it. The target is then plain
        // BC1_UNORM even for bc7_srgb, which would get an sRGB target without RECONVERT_REENCODE.
        if (expected.after != texture_file(t)) {
            EXPECT_EQ(all.report.target_format, unorm) << t.name;
        }

        const Call policy = call(t, "reencode", RECONVERT_REENCODE);
        const PixelFormat typed = typed_block_format(t.format);
        const bool bc1 = typed == DXGI_FORMAT_BC1_UNORM || typed == DXGI_FORMAT_BC1_UNORM_SRGB;
        // The range relies on the DXGI values from BC4_UNORM to BC5_SNORM being consecutive. The
        // BC6H values lie further up, with unrelated formats between, so they are named one by
        // one.
        const bool skipped = (typed >= DXGI_FORMAT_BC4_UNORM && typed <= DXGI_FORMAT_BC5_SNORM) ||
                             typed == DXGI_FORMAT_BC6H_UF16 || typed == DXGI_FORMAT_BC6H_SF16;
        // The status tells the two groups apart, but for both the file has to stay as it was.
        if (bc1 || skipped) {
            EXPECT_EQ(policy.status, bc1 ? RECONVERT_STATUS_ALREADY_BC1 : RECONVERT_STATUS_SKIPPED_POLICY) << t.name;
            EXPECT_EQ(policy.after, texture_file(t)) << t.name;
        } else {
            EXPECT_EQ(policy.status, expected.status) << t.name;
            EXPECT_EQ(policy.after, expected.after) << t.name;
        }
    }
}

// An sRGB texture that is re-encoded keeps its sRGB values: its BC1 blocks are those its UNORM twin (the same blocks
// read without the curve) gets with the same options, labelled BC1_UNORM_SRGB; with the library's encoder, those are
// the twin's blocks from reconvert_dxt3.
TEST(WithOptions, ReencodedSrgbTexturesKeepTheirValuesAndTheirEncoding) {
    // bc1_srgb needs the include flag, as BC1 is otherwise left alone. The cast gives both tuples
    // the same type, without which the braced list can't be deduced.
    for (const auto& [srgb_name, unorm_name, flags] :
         {std::tuple{"bc7_srgb", "bc7", 0u}, std::tuple{"bc1_srgb", "bc1", uint32_t(RECONVERT_INCLUDE_BC1)}}) {
        for (const uint32_t encoder : {RECONVERT_ENCODER_DEFAULT, RECONVERT_ENCODER_LIBRARY}) {
            const std::string what = std::string(srgb_name) + ", encoder " + std::to_string(encoder);
            const Call kept = call(texture(srgb_name), "kept", flags, encoder);
            // With the library's encoder the twin comes from reconvert_dxt3, which ties the sRGB
            // result to the older entry point. With the default encoder that function would give
            // other blocks, so the twin runs with the same options instead.
            const Call twin = encoder == RECONVERT_ENCODER_LIBRARY ? reference(texture(unorm_name))
                                                                   : call(texture(unorm_name), "twin", flags, encoder);
            ASSERT_EQ(kept.status, 0) << what;
            // Checked before the comparison so that the offsets 148 and 128 and the 64 bytes after
            // them lie inside both files.
            ASSERT_EQ(kept.after.size(), 148 + blocks * 8) << what;
            ASSERT_EQ(twin.after.size(), 128 + blocks * 8) << what;
            EXPECT_EQ(test::get32(kept.after, 128), srgb) << what;
            // Each file's own header is skipped, 128 bytes for the twin and 148 for the sRGB file;
            // only the blocks have to agree.
            EXPECT_TRUE(std::equal(twin.after.begin() + 128, twin.after.end(), kept.after.begin() + 148)) << what;
            // reconvert_dxt3 itself still stores linear values as BC1_UNORM: other blocks.
            const Call linear = reference(texture(srgb_name));
            ASSERT_EQ(linear.after.size(), 128 + blocks * 8) << what;
            // Shows that the texture can tell the two treatments apart. If linear and sRGB values
            // gave the same blocks, the comparison above would pass whichever was stored.
            EXPECT_FALSE(std::equal(twin.after.begin() + 128, twin.after.end(), linear.after.begin() + 128)) << what;
        }
    }
}

// The encoder member picks the encoder of every texture that is re-encoded from its pixels: the file's blocks are
// that encoder's blocks of the decoded (and edge-padded) pixels. The default is the high-quality encoder, also with
// the threads the call chooses; RECONVERT_REENCODE with the default gives the library's, as reconvert_dxt3 does.
TEST(WithOptions, TheEncoderChoiceGivesThatEncodersBlocks) {
    // `block` is the encoder whose output the file must contain. reference_compress applies it to
    // the decoded pixels, independently of the options passed to the call.
    struct Case {
        const char* texture;
        uint32_t flags, encoder;
        void (*block)(uint8_t*, const Float4*);
    };
    // The bc7 rows also settle precedence: an encoder named explicitly wins over
    // RECONVERT_REENCODE, which changes only what the default means. Each source here is
    // re-encoded to plain BC1_UNORM; BC2 and BC3 would be transcoded and never reach an encoder
    // under the default flags.
    const Case cases[] = {
        {"bc7", 0, RECONVERT_ENCODER_DEFAULT, encode_bc1_hq_block},
        {"bc7", 0, RECONVERT_ENCODER_HIGH_QUALITY, encode_bc1_hq_block},
        {"bc7", 0, RECONVERT_ENCODER_EXHAUSTIVE, encode_bc1_exhaustive_block},
        {"bc7", 0, RECONVERT_ENCODER_LIBRARY, encode_bc1_block},
        {"bc7", RECONVERT_REENCODE, RECONVERT_ENCODER_DEFAULT, encode_bc1_block},
        {"bc7", RECONVERT_REENCODE, RECONVERT_ENCODER_HIGH_QUALITY, encode_bc1_hq_block},
        {"bc1", RECONVERT_INCLUDE_BC1, RECONVERT_ENCODER_DEFAULT, encode_bc1_hq_block},
        {"bc4", RECONVERT_INCLUDE_BC4, RECONVERT_ENCODER_EXHAUSTIVE, encode_bc1_exhaustive_block},
        {"bc5", RECONVERT_INCLUDE_BC5, RECONVERT_ENCODER_HIGH_QUALITY, encode_bc1_hq_block},
    };
    for (const Case& k : cases) {
        const Texture& t = texture(k.texture);
        const std::string what =
            std::string(k.texture) + ", flags " + std::to_string(k.flags) + ", encoder " + std::to_string(k.encoder);
        // The expected blocks, level by level, from the source as loaded.
        const std::string name = file_name(t, "source");
        ASSERT_TRUE(test::write_file(name, texture_file(t)));
        SurfaceSet set;
        // The library's loader provides the surfaces, so the expected blocks start from the pixels
        // the call itself sees. The file can go once it is loaded.
        ASSERT_EQ(load_dds_file(test::u16(name).c_str(), set), S_OK) << what;
        std::remove(name.c_str());
        Bytes expected;
        // Surfaces come in file order, the 12x8 level and then the 6x4 one, giving 48 + 16 = 64
        // bytes. Columns 6 and 7 of the second level lie outside the image and are where the
        // padding counts.
        for (uint64_t i = 0; i < set.surface_count; ++i) {
            const Surface& s = set.surfaces[i];
            const std::vector<uint8_t> rgba = test::reference_decompress(s);
            test::append(expected, test::reference_compress(rgba.data(), s.width, s.height, k.block));
        }
        const Call c = call(t, "encoder", k.flags, k.encoder);
        ASSERT_EQ(c.status, 0) << what;
        // The comparison below walks as many bytes as `expected` holds, starting at 128, so the
        // sizes must agree first.
        ASSERT_EQ(c.after.size(), 128 + expected.size()) << what;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), c.after.begin() + 128)) << what;
    }
}

TEST(WithOptions, NullOptionsAreReconvertDxt3Exactly) {
    for (const Texture& t : textures) {
        const Call expected = reference(t);
        // nullptr picks the overload that passes no options at all. There is then no report, and
        // only the status and the bytes can be compared.
        const Call none = call(t, "none", nullptr);
        EXPECT_EQ(none.status, expected.status) << t.name;
        EXPECT_EQ(none.after, expected.after) << t.name;
    }
    // A null path has to be refused both without options, where the status is all the caller gets,
    // and below with a report that says why.
    EXPECT_EQ(reconvert_with(nullptr, nullptr), RECONVERT_STATUS_LOAD_FAILED);
    reconvert_report report{};
    report.size = sizeof report;
    reconvert_options options{};
    options.size = sizeof options;
    options.report = &report;
    EXPECT_EQ(reconvert_with(nullptr, &options), RECONVERT_STATUS_LOAD_FAILED);
    EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_FAILED));
    EXPECT_EQ(report.hresult, E_INVALIDARG);
    // The report is used again without being cleared. The detail is the same as for the null path,
    // so it is the change of hresult from E_INVALIDARG that shows it was written anew.
    EXPECT_EQ(reconvert_with(u"no-such-file.dds", &options), RECONVERT_STATUS_LOAD_FAILED);
    EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_FAILED));
    EXPECT_EQ(report.hresult, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// A caller built against an older header passes a smaller record: only the members wholly inside its `size` are
// read, and only those of the report inside the report's own `size` are written. Bytes beyond are poison that must
// stay untouched and unread (as an encoder, the poison would make the call refuse).
TEST(WithOptions, RecordsAreReadAndWrittenOnlyAsFarAsTheirSizeReaches) {
    const Texture& bc5 = texture("bc5");
    const std::string name = file_name(bc5, "sizes");
    // Sizes as the caller claims them, whatever the real size of the buffers behind the records.
    struct Case {
        const char* what;
        uint32_t options_size;
        uint32_t report_size;
        int32_t status;  // the flags say RECONVERT_INCLUDE_BC5 | RECONVERT_DRY_RUN when they are read
    };
    // The sizes stop before, inside and after single members and go past the end of both records.
    // Status 0 means the flags were read, as BC5 is skipped without its include flag.
    const Case cases[] = {
        {"size 0: nothing but defaults, the policy skips BC5", 0, sizeof(reconvert_report),
         RECONVERT_STATUS_SKIPPED_POLICY},
        {"size 6: flags cut in half are not read", 6, sizeof(reconvert_report), RECONVERT_STATUS_SKIPPED_POLICY},
        {"size 8: flags read, the encoder not", 8, sizeof(reconvert_report), 0},
        {"everything but the report", offsetof(reconvert_options, report), sizeof(reconvert_report), 0},
        {"the whole record", sizeof(reconvert_options), sizeof(reconvert_report), 0},
        {"a report of 12 bytes", sizeof(reconvert_options), 12, 0},
        {"a report of 0 bytes", sizeof(reconvert_options), 0, 0},
        {"a newer, larger report", sizeof(reconvert_options), sizeof(reconvert_report) + 8, 0},
        {"a newer, larger options record", sizeof(reconvert_options) + 16, sizeof(reconvert_report), 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(test::write_file(name, texture_file(bc5)));
        // Sixteen bytes more than the record needs, so that the row claiming a larger options
        // record still describes memory that exists. The alignment is needed because the bytes are
        // used through the record's type.
        alignas(reconvert_options) uint8_t options_bytes[sizeof(reconvert_options) + 16];
        std::memset(options_bytes, 0xA5, sizeof options_bytes);
        auto* options = reinterpret_cast<reconvert_options*>(options_bytes);
        options->size = c.options_size;
        // A member counts only if it ends within the claimed size: the flags at offset 4 end at 8,
        // so a size of 6 excludes them and a size of 8 admits them, while the encoder still lies
        // outside.
        const auto inside = [&](size_t offset, size_t size) { return offset + size <= c.options_size; };
        if (inside(offsetof(reconvert_options, flags), 4)) options->flags = RECONVERT_INCLUDE_BC5 | RECONVERT_DRY_RUN;
        // The half of the flags inside the size is zero and the half beyond keeps its poison.
        // Reading the whole member would give 0xA5A50000 on a little-endian machine, whose top bit
        // is an unknown flag, and the call would refuse instead of skipping.
        if (c.options_size == 6) std::memset(&options->flags, 0, 2);
        // Members inside the size will be read and need real values in place of the poison; those
        // outside keep it.
        if (inside(offsetof(reconvert_options, encoder), 4)) options->encoder = RECONVERT_ENCODER_DEFAULT;
        if (inside(offsetof(reconvert_options, threads), 4)) options->threads = 0;
        // A second fill value and 16 spare bytes, so that a write past the known report shows up
        // even when the caller claims a larger one.
        alignas(reconvert_report) uint8_t report_bytes[sizeof(reconvert_report) + 16];
        std::memset(report_bytes, 0x5A, sizeof report_bytes);
        auto* report = reinterpret_cast<reconvert_report*>(report_bytes);
        report->size = c.report_size;
        // When the size ends before the pointer does, the pointer stays poison. The call must then
        // neither follow it nor write a report.
        const bool reads_report = inside(offsetof(reconvert_options, report), sizeof(void*));
        if (reads_report) options->report = report;

        EXPECT_EQ(reconvert_with(test::u16(name).c_str(), options), c.status) << c.what;
        EXPECT_EQ(test::read_file(name), texture_file(bc5)) << c.what;
        EXPECT_EQ(report->size, c.report_size) << c.what << ": the report's size is the caller's";
        // How many leading bytes may differ from the poison. The test itself wrote the 4-byte
        // size, hence the lower bound, and the callee knows no members beyond its own record,
        // hence the upper one. A claimed 12 gives 12, 0 gives 4, and sizeof + 8 gives sizeof.
        const size_t written =
            reads_report ? std::min<size_t>(std::max<size_t>(c.report_size, 4), sizeof(reconvert_report)) : 4;
        // ASSERT stops at the first changed byte; one long overrun would otherwise report every
        // byte after it.
        for (size_t i = written; i < sizeof report_bytes; ++i)
            ASSERT_EQ(report_bytes[i], 0x5A) << c.what << ": byte " << i << " lies beyond the report";
        // Contents are checked only as far as they were written, so a report cut short of the
        // detail gets the poison check alone.
        if (written >= offsetof(reconvert_report, detail) + 4) {
            EXPECT_EQ(report->hresult, S_OK) << c.what;
            EXPECT_EQ(report->detail, uint32_t(RECONVERT_DETAIL_WOULD_CONVERT)) << c.what;
        }
        // Also true for the larger report, whose claimed size is capped at the known record above.
        if (written == sizeof(reconvert_report)) {
            EXPECT_EQ(report->source_format, uint32_t(DXGI_FORMAT_BC5_UNORM)) << c.what;
            EXPECT_EQ(report->target_format, unorm) << c.what;
            EXPECT_EQ(report->width, width) << c.what;
            EXPECT_EQ(report->exact, 0u) << c.what;
        }
    }
    std::remove(name.c_str());
}

// The report carries what a host needs to describe the texture: its dimension, and cube maps by their flag with six
// faces per cube.
TEST(WithOptions, TheReportDescribesCubeMapsAndVolumes) {
    // array_size and depth go into the file's header, `surfaces` is the number of images stored,
    // and the report_ members are what the call must answer.
    struct Case {
        const char* what;
        uint32_t dimension, misc, array_size, depth, surfaces;
        uint32_t report_array_size, report_depth;
    };
    // The header counts cubes while the report counts faces: array_size 2 becomes 2 * 6 = 12. A
    // volume keeps array size 1 and reports its four slices as depth, though each slice is a
    // surface of its own.
    const Case cases[] = {
        {"two cube maps", texture_2d, misc_texture_cube, 2, 1, 12, 12, 1},
        {"a volume of four slices", texture_3d, 0, 1, 4, 4, 1, 4},
    };
    for (const Case& c : cases) {
        test::DdsFront front;
        front.pf_fourcc = test::fourcc("DX10");
        front.dxgi_format = DXGI_FORMAT_BC3_UNORM;
        front.dimension = c.dimension;
        front.misc = c.misc;
        front.array_size = c.array_size;
        front.depth = c.depth;
        if (c.dimension == texture_3d) front.flags |= 0x800000;  // DDSD_DEPTH
        Bytes file = test::dds_front(front);
        // Codes of 0 pick the first alpha endpoint, 255, so the blocks are opaque and the alpha
        // check doesn't keep the file.
        const uint8_t codes[16] = {};
        // One block per surface has to match the width, height and mip count that DdsFront starts
        // with, since this test leaves them at their defaults.
        for (uint32_t s = 0; s < c.surfaces; ++s)
            test::append(file, test::bc3_block(255, 255, codes, test::color_block(0xF800, 0x001F, 2)));
        const std::string name = std::string("options_shape_") + (c.dimension == texture_3d ? "volume" : "cube") + ".dds";
        ASSERT_TRUE(test::write_file(name, file));
        reconvert_report report{};
        report.size = sizeof report;
        reconvert_options options{};
        options.size = sizeof options;
        options.report = &report;
        EXPECT_EQ(reconvert_with(test::u16(name).c_str(), &options), 0) << c.what;
        EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_CONVERTED)) << c.what;
        EXPECT_EQ(report.dimension, c.dimension) << c.what;
        EXPECT_EQ(report.misc_flags, c.misc) << c.what;
        EXPECT_EQ(report.array_size, c.report_array_size) << c.what;
        EXPECT_EQ(report.depth, c.report_depth) << c.what;
        // Loading the result again shows that the shape survived in the written header: the same
        // number of surfaces, now in BC1.
        SurfaceSet written;
        ASSERT_EQ(load_dds_file(test::u16(name).c_str(), written), S_OK) << c.what;
        EXPECT_EQ(written.info.format, DXGI_FORMAT_BC1_UNORM) << c.what;
        EXPECT_EQ(written.surface_count, c.surfaces) << c.what;
        std::remove(name.c_str());
    }
}

// A read-only file is kept (status 4, access denied) unless RECONVERT_FORCE_READ_ONLY, and then stays read-only.
TEST(WithOptions, ReadOnlyFilesAreReplacedOnlyWhenAskedAndStayReadOnly) {
    namespace fs = std::filesystem;
    const Texture& bc3 = texture("bc3");
    const std::string name = file_name(bc3, "read_only");
    // The same file goes through both passes, first without the flag and then with it.
    for (const uint32_t flags : {0u, uint32_t(RECONVERT_FORCE_READ_ONLY)}) {
        std::error_code ec;
        // A run that was cut short may have left the file read-only, and the write below would
        // fail. On a first run there is no file, so the error is taken into `ec` and ignored.
        fs::permissions(name, fs::perms::owner_write, fs::perm_options::add, ec);
        ASSERT_TRUE(test::write_file(name, texture_file(bc3)));
        // This overload throws if it fails, so the test can't go on with a file that is still
        // writable.
        fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        reconvert_report report{};
        report.size = sizeof report;
        reconvert_options options{};
        options.size = sizeof options;
        options.flags = flags;
        options.report = &report;
        const int32_t status = reconvert_with(test::u16(name).c_str(), &options);
        // The refusal shows only when saving: the status is that of a failed save, the report has
        // the system's reason, and the source is intact.
        if (flags == 0) {
            EXPECT_EQ(status, RECONVERT_STATUS_SAVE_FAILED);
            EXPECT_EQ(report.hresult, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
            EXPECT_EQ(test::read_file(name), texture_file(bc3));
        } else {
            EXPECT_EQ(status, 0);
            // BC3 is transcoded, so this pass covers replacing the file without an encoder being
            // involved.
            EXPECT_EQ(report.exact, 1u);
            EXPECT_EQ(test::read_file(name).size(), 128u + blocks * 8);
        }
        // Checked in both passes: after a forced replacement the new file must be read-only as the
        // old one was.
        EXPECT_EQ(fs::status(name).permissions() & fs::perms::owner_write, fs::perms::none) << flags;
        // Write permission comes back so that the next pass can write the file and, after the last
        // one, std::remove can delete it; Windows refuses to delete read-only files.
        fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
    }
    std::remove(name.c_str());
}

// BGRX is the commonest uncompressed layout of older collections (the legacy X8R8G8B8, and B8G8R8X8 in the DX10
// header): with RECONVERT_INCLUDE_UNCOMPRESSED it must become BC1 exactly as the same colours stored as opaque BGRA do,
// whatever its unused fourth byte holds.
TEST(WithOptions, IncludedBgrxTexturesBecomeBc1AsTheirOpaqueBgraTwinsDo) {
    // Two headers for the same colours and the BC1 format both must lead to. Size and mip count
    // are filled in later, the same for both.
    struct Case {
        const char* what;
        test::DdsFront bgrx, bgra;
        uint32_t target;
    };
    const auto dx10 = [](uint32_t format) {
        test::DdsFront f;
        f.pf_fourcc = test::fourcc("DX10");
        f.dxgi_format = format;
        return f;
    };
    // The legacy twins differ in the first argument, 0x40 against 0x41, and in the last mask, 0
    // against 0xFF000000: only the second declares an alpha channel. The sRGB pair has to keep its
    // encoding in the target.
    const Case cases[] = {
        {"legacy X8R8G8B8", test::legacy_front(0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0),
         test::legacy_front(0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u), DXGI_FORMAT_BC1_UNORM},
        {"B8G8R8X8_UNORM", dx10(DXGI_FORMAT_B8G8R8X8_UNORM), dx10(DXGI_FORMAT_B8G8R8A8_UNORM), DXGI_FORMAT_BC1_UNORM},
        {"B8G8R8X8_UNORM_SRGB", dx10(DXGI_FORMAT_B8G8R8X8_UNORM_SRGB), dx10(DXGI_FORMAT_B8G8R8A8_UNORM_SRGB),
         DXGI_FORMAT_BC1_UNORM_SRGB},
    };
    // 8x8 with a 4x4 level: random colours, the fourth byte 0 (unused) in BGRX and 255 (opaque) in BGRA.
    std::mt19937 rng(88);
    // Drawn once and shared by the twins and by all cases: 64 + 16 = 80 texels of three bytes, so
    // any difference in the output comes from the layout.
    Bytes colours;
    for (int i = 0; i < 8 * 8 + 4 * 4; ++i)
        for (int c = 0; c < 3; ++c) colours.push_back(static_cast<uint8_t>(rng()));
    const std::string name = "options_IncludedBgrx.dds";
    for (const Case& c : cases) {
        Bytes out[2];
        for (int twin = 0; twin < 2; ++twin) {
            test::DdsFront front = twin == 0 ? c.bgrx : c.bgra;
            front.width = front.height = 8;
            front.mips = 2;
            Bytes file = test::dds_front(front);
            // The fourth byte is 0 in BGRX, the worst case: taken for alpha, it would make the
            // whole texture transparent and the file would be left as it is.
            for (size_t i = 0; i < colours.size(); i += 3)
                test::append(file, Bytes{colours[i], colours[i + 1], colours[i + 2], uint8_t(twin == 0 ? 0 : 255)});
            ASSERT_TRUE(test::write_file(name, file));
            reconvert_report report{};
            report.size = sizeof report;
            reconvert_options options{};
            options.size = sizeof options;
            options.flags = RECONVERT_INCLUDE_UNCOMPRESSED;
            options.min_psnr_db = -1;  // random colours; the quality floor has a test of its own
            options.report = &report;
            const char* which = twin == 0 ? " (BGRX)" : " (BGRA)";
            // EXPECT lets the second twin run even if the first fails, so the output shows whether
            // one layout or both are affected.
            EXPECT_EQ(reconvert_with(test::u16(name).c_str(), &options), 0) << c.what << which;
            EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_CONVERTED)) << c.what << which;
            EXPECT_EQ(report.hresult, S_OK) << c.what << which;
            EXPECT_EQ(report.target_format, c.target) << c.what << which;
            out[twin] = test::read_file(name);
        }
        // The headers differ only where the source's format shows; the blocks are the same.
        EXPECT_EQ(out[0], out[1]) << c.what;
    }
    std::remove(name.c_str());
}

// Direct3D refuses a block-compressed texture whose top level's sides are not multiples of 4, and any block-compressed
// 1-D texture: an included uncompressed texture that would become one is left as it is, however loadable it is now.
TEST(WithOptions, IncludedUncompressedTexturesThatCouldNotLoadAsBlocksAreLeft) {
    // `converts` is false where the BC1 texture would be one that Direct3D won't create, whatever
    // the source's own validity.
    struct Case {
        const char* what;
        uint32_t dimension, width, height, array_size;
        bool converts;
    };
    // 30 leaves 2 when divided by 4, and a height of 1 is no multiple either. The 1-D rows have an
    // aligned width of 64, so it is their dimension that has to be recognised.
    const Case cases[] = {
        {"2-D 8 x 8", texture_2d, 8, 8, 1, true},
        {"2-D 30 x 30", texture_2d, 30, 30, 1, false},
        {"2-D 64 x 1", texture_2d, 64, 1, 1, false},
        {"1-D 64", texture_1d, 64, 1, 1, false},
        {"1-D array of 3 x 64", texture_1d, 64, 1, 3, false},
    };
    const std::string name = "options_IncludedUncompressedUnloadable.dds";
    for (const Case& c : cases) {
        test::DdsFront front;
        front.pf_fourcc = test::fourcc("DX10");
        front.dxgi_format = DXGI_FORMAT_R8G8B8A8_UNORM;
        front.dimension = c.dimension;
        front.width = c.width;
        front.height = c.height;
        front.array_size = c.array_size;
        Bytes file = test::dds_front(front);
        // One texel per pixel of the single level and of each array item, 64 * 1 * 3 = 192 for the
        // 1-D array. Values wrap at 256, which does no harm; alpha 255 makes sure that a refusal
        // is not due to transparency.
        for (uint32_t i = 0; i < c.width * c.height * c.array_size; ++i)
            test::append(file, Bytes{uint8_t(i), uint8_t(3 * i), 200, 255});
        ASSERT_TRUE(test::write_file(name, file));
        reconvert_report report{};
        report.size = sizeof report;
        reconvert_options options{};
        options.size = sizeof options;
        // Without this flag the texture would be turned away as uncompressed before its shape
        // mattered.
        options.flags = RECONVERT_INCLUDE_UNCOMPRESSED;
        options.min_psnr_db = -1;
        options.report = &report;
        const int32_t status = reconvert_with(test::u16(name).c_str(), &options);
        if (c.converts) {
            EXPECT_EQ(status, 0) << c.what;
            EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_CONVERTED)) << c.what;
            // The aligned texture only proves that the flag works at all; the checks below are for
            // files that must stay.
            continue;
        }
        EXPECT_EQ(status, RECONVERT_STATUS_SKIPPED_POLICY) << c.what;
        EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_UNALIGNED)) << c.what;
        EXPECT_EQ(test::read_file(name), file) << c.what << ": the file must be left byte for byte";
    }
    std::remove(name.c_str());
}

// A flag or encoder this build doesn't know must stop the call before the file is opened. Ignoring
// it would convert a file in a way the caller didn't ask for.
TEST(WithOptions, UnknownFlagsAndEncodersAreRefusedWithoutTouchingTheFile) {
    const Texture& bc3 = texture("bc3");
    const std::string name = file_name(bc3, "unknown");
    struct Case {
        const char* what;
        uint32_t flags, encoder;
        int32_t status;
    };
    // known + 1 carries through the low set bits into the lowest clear one, and the mask keeps
    // that bit alone: known flags of 0b1011 would give 0b1100 & 0b0100 = 0b0100. The row thus
    // moves on by itself when flags are added, as the encoder row does with last_known_encoder.
    const Case cases[] = {
        {"every known flag", RECONVERT_REENCODE | include_all, RECONVERT_ENCODER_LIBRARY, 0},
        {"the lowest unknown flag", ~known_option_flags & (known_option_flags + 1), 0, RECONVERT_STATUS_LOAD_FAILED},
        {"the top flag", 0x80000000u, 0, RECONVERT_STATUS_LOAD_FAILED},
        {"an unknown encoder", 0, last_known_encoder + 1, RECONVERT_STATUS_LOAD_FAILED},
    };
    for (const Case& c : cases) {
        // Written anew for each case, because the accepted one replaces the file with BC1.
        ASSERT_TRUE(test::write_file(name, texture_file(bc3)));
        reconvert_report report{};
        report.size = sizeof report;
        // A value that no check expects, so a refused call that left the report alone would be
        // noticed.
        report.detail = 12345;
        reconvert_options options{};
        options.size = sizeof options;
        options.flags = c.flags;
        options.encoder = c.encoder;
        options.report = &report;
        EXPECT_EQ(reconvert_with(test::u16(name).c_str(), &options), c.status) << c.what;
        if (c.status == RECONVERT_STATUS_LOAD_FAILED) {
            EXPECT_EQ(test::read_file(name), texture_file(bc3)) << c.what;
            EXPECT_EQ(report.hresult, E_INVALIDARG) << c.what;
            EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_FAILED)) << c.what;
            EXPECT_EQ(report.source_format, 0u) << c.what << ": the file is not even read";
        } else {
            // The accepted row shows that the refusals come from the unknown values and not from
            // the way the record is set up.
            EXPECT_EQ(report.detail, uint32_t(RECONVERT_DETAIL_CONVERTED)) << c.what;
        }
    }
    std::remove(name.c_str());
}

}  // namespace
}  // namespace converter
