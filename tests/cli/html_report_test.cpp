// The HTML report's pieces: escaping of outside text, base64, the PNG pictures, the comparison of a texture's
// top-level image before and after (PSNR, the crop of the square that changed most, thumbnails), which files keep
// their pictures, the order of the rows, and the page around them.
#include "cli/report/html_report.h"
#include "cli/report/image_diff.h"
#include "cli/report/png.h"
#include "cli/report/report.h"
#include "ops/quality.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace converter::cli {
namespace {

// A decoded PNG: width, height and RGB bytes; width 0 when it does not decode.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

Decoded decode_png(const std::string& png) {
    Decoded d;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                            &d.width, &d.height, &channels, 3);
    if (pixels == nullptr) return Decoded{};
    d.rgb.assign(pixels, pixels + static_cast<size_t>(d.width) * d.height * 3);
    stbi_image_free(pixels);
    return d;
}

// A BC1 image of solid 4x4 blocks: both endpoints one 5:6:5 colour, every index 0, so each block decodes to that
// colour exactly. The colours used are 0 or full per channel, which every decoder expands to 0 and 255.
struct Bc1Image {
    Surface surface{};
    std::vector<uint8_t> bytes;

    Bc1Image(uint64_t width, uint64_t height, uint16_t colour, PixelFormat format = DXGI_FORMAT_BC1_UNORM) {
        const uint64_t across = (width + 3) / 4;
        const uint64_t down = (height + 3) / 4;
        bytes.assign(across * down * 8, 0);
        surface.width = width;
        surface.height = height;
        surface.format = format;
        surface.row_pitch = across * 8;
        surface.slice_pitch = across * down * 8;
        surface.pixels = bytes.data();
        for (uint64_t by = 0; by < down; ++by)
            for (uint64_t bx = 0; bx < across; ++bx) paint_block(bx, by, colour);
    }
    // Paints the blocks that hold pixel rectangle [x, x + w) x [y, y + h) (block-aligned corners).
    void paint(uint64_t x, uint64_t y, uint64_t w, uint64_t h, uint16_t colour) {
        for (uint64_t by = y / 4; by * 4 < y + h; ++by)
            for (uint64_t bx = x / 4; bx * 4 < x + w; ++bx) paint_block(bx, by, colour);
    }
    void paint_block(uint64_t bx, uint64_t by, uint16_t colour) {
        uint8_t* block = bytes.data() + by * surface.row_pitch + bx * 8;
        const uint8_t c[8] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                              static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8), 0, 0, 0, 0};
        std::memcpy(block, c, 8);
    }
};

constexpr uint16_t black = 0x0000;
constexpr uint16_t red = 0xF800;
constexpr uint16_t white = 0xFFFF;
constexpr uint16_t blue = 0x001F;
constexpr uint16_t grey = 0x8410;  // 16, 32, 16 of 31, 63, 31

TEST(HtmlReport, EscapesMarkupAndReplacesWhatIsNotShowableText) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain/name.dds", "plain/name.dds"},
        {"<img src=x onerror=alert(1)>.dds", "&lt;img src=x onerror=alert(1)&gt;.dds"},
        {"a&b \"quoted\" 'single'", "a&amp;b &quot;quoted&quot; &#39;single&#39;"},
        {"&amp; stays text", "&amp;amp; stays text"},
        {"tab\tand\nline", "tab\tand\nline"},
        {"bell\x07" "del\x7F", "bell\xEF\xBF\xBD" "del\xEF\xBF\xBD"},
        {"\xC3\xBCn\xC3\xAF \xE3\x83\x86 \xF0\x9F\x98\x80", "\xC3\xBCn\xC3\xAF \xE3\x83\x86 \xF0\x9F\x98\x80"},
        {"latin1-\xE9t\xE9.dds", "latin1-\xEF\xBF\xBDt\xEF\xBF\xBD.dds"},              // lone bytes
        {"cut \xE3\x83", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},                              // sequence cut short
        {"overlong \xC0\xAF \xE0\x80\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD"},
        {"beyond \xF4\x90\x80\x80", "beyond \xEF\xBF\xBD"},
        {"c1 \xC2\x85", "c1 \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

TEST(HtmlReport, Base64MatchesTheStandardVectors) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
                 {std::string("\x00\xFF\xFE\x3E\x3F", 5), "AP/+Pj8="}};
    for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.out) << c.in;
}

TEST(HtmlReport, PngPicturesDecodeToTheirPixels) {
    RgbImage image;
    image.width = 5;
    image.height = 3;
    for (int i = 0; i < 5 * 3 * 3; ++i) image.pixels += static_cast<char>(i * 17 % 256);
    const Decoded d = decode_png(encode_png(image));
    ASSERT_EQ(d.width, 5);
    ASSERT_EQ(d.height, 3);
    EXPECT_EQ(std::string(d.rgb.begin(), d.rgb.end()), image.pixels);

    RgbImage wrong = image;
    wrong.pixels.pop_back();  // fewer bytes than the size says
    EXPECT_TRUE(encode_png(wrong).empty());
    EXPECT_TRUE(encode_png(RgbImage{}).empty());
}

// PSNR of n changed pixels that differ by 255 in `channels` channels each, among `pixels` pixels.
double expected_psnr(uint64_t pixels, uint64_t changed, uint64_t channels) {
    const double mse = 255.0 * 255.0 * static_cast<double>(changed * channels) / static_cast<double>(pixels * 3);
    return std::round(10.0 * std::log10(255.0 * 255.0 / mse) * 1000.0) / 1000.0;
}

TEST(ImageDiff, PsnrAndTheCropOfTheSquareThatChangedMost) {
    // Black textures with red blocks painted into the converted image. Sizes that are not whole blocks and not whole
    // crop squares: the crop moves inwards at the right and bottom edges.
    const struct {
        uint64_t width, height;
        struct Patch {
            uint64_t x, y, w, h;
        } patches[2];
        uint64_t changed;  // pixels inside the image
        uint64_t crop_x, crop_y, crop_w, crop_h;
    } cases[] = {
        {70, 40, {{36, 20, 4, 4}, {0, 0, 0, 0}}, 16, 32, 0, 32, 32},
        {70, 40, {{68, 36, 4, 4}, {0, 0, 0, 0}}, 8, 38, 8, 32, 32},        // a partial corner block
        {70, 40, {{0, 0, 4, 4}, {40, 32, 8, 8}}, 16 + 64, 32, 8, 32, 32},  // the larger patch wins
        {130, 98, {{4, 4, 4, 4}, {96, 64, 4, 4}}, 32, 0, 0, 32, 32},       // a tie: the first square wins
        {8, 6, {{4, 4, 4, 4}, {0, 0, 0, 0}}, 8, 0, 0, 8, 6},               // smaller than a crop square
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << ", patch at " << c.patches[0].x << ","
                                          << c.patches[0].y);
        const Bc1Image before(c.width, c.height, black);
        Bc1Image after(c.width, c.height, black);
        for (const auto& p : c.patches)
            if (p.w > 0) after.paint(p.x, p.y, p.w, p.h, red);

        const Comparison plain = compare_surfaces(before.surface, after.surface, false);
        ASSERT_TRUE(plain.measured);
        EXPECT_EQ(plain.squared_error, c.changed * 255 * 255);
        EXPECT_EQ(plain.samples, c.width * c.height * 3);
        EXPECT_DOUBLE_EQ(plain.psnr_db, expected_psnr(c.width * c.height, c.changed, 1));
        EXPECT_FALSE(plain.has_pictures);

        const Comparison pictured = compare_surfaces(before.surface, after.surface, true);
        ASSERT_TRUE(pictured.has_pictures);
        EXPECT_EQ(pictured.squared_error, plain.squared_error);
        EXPECT_EQ(pictured.psnr_db, plain.psnr_db);
        const Pictures& p = *pictured.pictures;
        EXPECT_EQ(p.crop_x, c.crop_x);
        EXPECT_EQ(p.crop_y, c.crop_y);
        EXPECT_EQ(p.crop_width, c.crop_w);
        EXPECT_EQ(p.crop_height, c.crop_h);

        // The crops show the same square of each image, enlarged pixel by pixel.
        const Decoded crop_before = decode_png(p.crop_before);
        const Decoded crop_after = decode_png(p.crop_after);
        ASSERT_EQ(crop_before.width, static_cast<int>(c.crop_w * crop_zoom));
        ASSERT_EQ(crop_before.height, static_cast<int>(c.crop_h * crop_zoom));
        ASSERT_EQ(crop_after.width, crop_before.width);
        ASSERT_EQ(crop_after.height, crop_before.height);
        uint64_t red_pixels = 0;
        for (int y = 0; y < crop_after.height; ++y)
            for (int x = 0; x < crop_after.width; ++x) {
                EXPECT_EQ(crop_before.at(x, y)[0], 0);
                const uint64_t tx = c.crop_x + static_cast<uint64_t>(x) / crop_zoom;
                const uint64_t ty = c.crop_y + static_cast<uint64_t>(y) / crop_zoom;
                bool inside = false;
                for (const auto& patch : c.patches)
                    inside |= patch.w > 0 && tx >= patch.x && tx < patch.x + patch.w && ty >= patch.y &&
                              ty < patch.y + patch.h;
                EXPECT_EQ(crop_after.at(x, y)[0], inside ? 255 : 0) << x << "," << y;
                red_pixels += inside;
            }
        EXPECT_GT(red_pixels, 0u);
    }
}

TEST(ImageDiff, ThumbnailsAreBoxFilteredAndKeepTheShape) {
    const struct {
        uint64_t width, height;
        uint32_t thumb_width, thumb_height;
    } cases[] = {{512, 256, 128, 64}, {256, 1024, 32, 128}, {100, 60, 100, 60}, {1000, 4, 128, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        // Left half red, right half blue before; the converted image has one white block in the middle.
        Bc1Image before(c.width, c.height, red);
        before.paint(c.width / 2, 0, c.width / 2, c.height, blue);
        Bc1Image after = before;
        after.surface.pixels = after.bytes.data();
        after.paint(c.width / 2 / 4 * 4, c.height / 2 / 4 * 4, 4, 4, white);
        const Comparison result = compare_surfaces(before.surface, after.surface, true);
        ASSERT_TRUE(result.has_pictures);
        EXPECT_EQ(result.pictures->thumb_width, c.thumb_width);
        EXPECT_EQ(result.pictures->thumb_height, c.thumb_height);
        const Decoded thumb = decode_png(result.pictures->before);
        ASSERT_EQ(thumb.width, static_cast<int>(c.thumb_width));
        ASSERT_EQ(thumb.height, static_cast<int>(c.thumb_height));
        const uint8_t* left = thumb.at(0, 0);
        const uint8_t* right = thumb.at(thumb.width - 1, thumb.height - 1);
        EXPECT_EQ(left[0], 255);
        EXPECT_EQ(left[2], 0);
        EXPECT_EQ(right[0], 0);
        EXPECT_EQ(right[2], 255);
        // The column at the halfway boundary averages what falls into it; a whole number of source columns per
        // thumbnail column keeps it pure.
        if (c.width % (2 * c.thumb_width) == 0) {
            EXPECT_EQ(thumb.at(thumb.width / 2 - 1, 0)[0], 255);
            EXPECT_EQ(thumb.at(thumb.width / 2, 0)[2], 255);
        }
        EXPECT_EQ(decode_png(result.pictures->after).width, thumb.width);
    }
}

TEST(ImageDiff, ExactSizeMismatchAndSrgbRule) {
    // Identical images: exact, thumbnails but no crop.
    const Bc1Image a(64, 64, grey);
    const Bc1Image b(64, 64, grey);
    const Comparison same = compare_surfaces(a.surface, b.surface, true);
    EXPECT_TRUE(same.measured);
    EXPECT_TRUE(is_exact(same));
    ASSERT_TRUE(same.has_pictures && same.pictures != nullptr);
    EXPECT_TRUE(same.pictures->crop_before.empty());
    EXPECT_FALSE(same.pictures->before.empty());

    // Another size, or no block format: nothing is measured.
    const Bc1Image smaller(60, 64, grey);
    EXPECT_FALSE(compare_surfaces(a.surface, smaller.surface, true).measured);
    Surface rgba = a.surface;
    rgba.format = DXGI_FORMAT_R8G8B8A8_UNORM;
    EXPECT_FALSE(compare_surfaces(a.surface, rgba, false).measured);

    // Both sRGB: the stored values are compared, so the same blocks are exact. An sRGB source against a UNORM
    // result is compared on linear values: the same bytes then mean darker colours.
    const Bc1Image srgb_a(64, 64, grey, DXGI_FORMAT_BC1_UNORM_SRGB);
    const Bc1Image srgb_b(64, 64, grey, DXGI_FORMAT_BC1_UNORM_SRGB);
    EXPECT_TRUE(is_exact(compare_surfaces(srgb_a.surface, srgb_b.surface, false)));
    const Comparison mixed = compare_surfaces(srgb_a.surface, a.surface, false);
    EXPECT_TRUE(mixed.measured);
    EXPECT_FALSE(is_exact(mixed));
    EXPECT_LT(mixed.psnr_db, 20.0);
}

TEST(ImageDiff, UncompressedOriginalsAreReadAsTheLibrarysQualityMeasureReadsThem) {
    // An uncompressed top level against a BC1 result: the figure is the library's own (rgb_squared_error, which its
    // quality floor uses), and a red image is exactly red in every layout's channel order.
    const struct {
        PixelFormat format;
        std::vector<uint8_t> red;  // one red pixel as stored
    } cases[] = {
        {DXGI_FORMAT_R8G8B8A8_UNORM, {255, 0, 0, 255}},
        {DXGI_FORMAT_B8G8R8A8_UNORM, {0, 0, 255, 255}},
        {DXGI_FORMAT_B8G8R8X8_UNORM, {0, 0, 255, 0}},  // the fourth byte is unused, not alpha
        {DXGI_FORMAT_B5G6R5_UNORM, {0x00, 0xF8}},
        {DXGI_FORMAT_B5G5R5A1_UNORM, {0x00, 0xFC}},
        {DXGI_FORMAT_B4G4R4A4_UNORM, {0x00, 0xFF}},
    };
    constexpr uint64_t width = 300;  // wider than one window of the row unpacker, not a whole crop square
    constexpr uint64_t height = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format);
        const uint64_t pixel = c.red.size();
        std::vector<uint8_t> red(width * height * pixel);
        for (size_t i = 0; i < red.size(); ++i) red[i] = c.red[i % pixel];
        const Surface before{width, height, c.format, width * pixel, width * height * pixel, red.data()};
        const Bc1Image red_blocks(width, height, 0xF800);
        const Comparison same = compare_surfaces(before, red_blocks.surface, true);
        ASSERT_TRUE(same.measured);
        EXPECT_TRUE(is_exact(same));
        ASSERT_TRUE(same.has_pictures);
        EXPECT_EQ(decode_png(same.pictures->before).at(0, 0)[0], 255);
        EXPECT_EQ(decode_png(same.pictures->before).at(0, 0)[2], 0);

        // Noise against grey blocks: the library's figure, rounded as the report rounds it, and the crop.
        std::vector<uint8_t> noise(red.size());
        uint32_t state = 12345;
        for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
        const Surface noisy{width, height, c.format, width * pixel, width * height * pixel, noise.data()};
        const Bc1Image grey_blocks(width, height, grey);
        uint64_t error = 0, samples = 0;
        ASSERT_TRUE(rgb_squared_error(noisy, grey_blocks.surface, error, samples));
        const Comparison plain = compare_surfaces(noisy, grey_blocks.surface, false);
        const Comparison pictured = compare_surfaces(noisy, grey_blocks.surface, true);
        ASSERT_TRUE(plain.measured);
        EXPECT_EQ(plain.squared_error, error);
        EXPECT_EQ(plain.samples, samples);
        EXPECT_EQ(plain.psnr_db, std::round(psnr_db(error, samples) * 1000.0) / 1000.0);
        EXPECT_EQ(pictured.squared_error, error);
        ASSERT_TRUE(pictured.has_pictures);
        EXPECT_EQ(decode_png(pictured.pictures->crop_before).width, static_cast<int>(crop_side * crop_zoom));
    }

    // sRGB: the row unpacker reads what is stored, as the encoder read it, so the figure is on stored values against
    // an sRGB result and a UNORM one (--reencode drops the label) alike.
    std::vector<uint8_t> grey_srgb(64 * 64 * 4);
    for (size_t i = 0; i < grey_srgb.size(); ++i) grey_srgb[i] = i % 4 == 3 ? 255 : (i % 4 == 1 ? 130 : 132);
    const Surface srgb{64, 64, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 64 * 4, 64 * 64 * 4, grey_srgb.data()};
    const Bc1Image grey_blocks(64, 64, grey, DXGI_FORMAT_BC1_UNORM_SRGB);  // 132, 130, 132 as 8-bit values
    EXPECT_TRUE(is_exact(compare_surfaces(srgb, grey_blocks.surface, false)));
    Surface linear = grey_blocks.surface;
    linear.format = DXGI_FORMAT_BC1_UNORM;
    uint64_t error = 1, samples = 0;
    ASSERT_TRUE(rgb_squared_error(srgb, linear, error, samples));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(is_exact(compare_surfaces(srgb, linear, false)));

    // Pixels of less than a byte, or an uncompressed result: nothing is measured.
    Surface packed = srgb;
    packed.format = DXGI_FORMAT_R1_UNORM;
    EXPECT_FALSE(compare_surfaces(packed, grey_blocks.surface, false).measured);
    EXPECT_FALSE(compare_surfaces(grey_blocks.surface, srgb, false).measured);
}

TEST(ImageDiff, OnlyTheWorstFilesKeepTheirPictures) {
    PictureBudget budget;
    budget.limit = 2;
    const struct {
        const char* name;
        double psnr;  // 0: exact
        bool kept;
    } files[] = {{"b.dds", 40.0, false}, {"exact.dds", 0.0, false}, {"a.dds", 30.0, true},
                 {"c.dds", 40.0, false}, {"worst.dds", 20.0, true}, {"a2.dds", 30.0, false}};
    std::vector<Comparison> comparisons(std::size(files));
    for (size_t i = 0; i < std::size(files); ++i) {
        Comparison& c = comparisons[i];
        c.measured = true;
        c.psnr_db = files[i].psnr;
        c.squared_error = files[i].psnr == 0 ? 0 : 1;
        c.has_pictures = true;
        const auto pictures = std::make_shared<Pictures>();
        pictures->before = pictures->after = "png";
        c.pictures = pictures;
        keep_pictures(budget, c, files[i].name);
    }
    for (size_t i = 0; i < std::size(files); ++i) {
        EXPECT_EQ(comparisons[i].has_pictures, files[i].kept) << files[i].name;
        EXPECT_EQ(comparisons[i].pictures == nullptr, !files[i].kept) << files[i].name;
    }
    EXPECT_EQ(budget.kept.size(), 2u);

    // Asked before pictures are made: only a file worse than the best of those kept would keep them.
    const struct {
        double psnr;  // 0: exact
        bool measured;
        const char* name;
        bool would_keep;
    } asks[] = {{25.0, true, "z.dds", true},   {30.0, true, "0.dds", true}, {30.0, true, "b.dds", false},
                {35.0, true, "a.dds", false},  {0.0, true, "e.dds", false}, {10.0, false, "u.dds", false}};
    for (const auto& a : asks) {
        Comparison c;
        c.measured = a.measured;
        c.psnr_db = a.psnr;
        c.squared_error = a.psnr == 0 ? 0 : 1;
        EXPECT_EQ(would_keep_pictures(budget, c, a.name), a.would_keep) << a.name << " " << a.psnr;
    }
    PictureBudget empty;
    empty.limit = 1;
    Comparison exact;
    exact.measured = true;
    EXPECT_TRUE(would_keep_pictures(empty, exact, "any.dds"));
}

FileEntry entry(const char* name, Outcome outcome, int psnr_kind = -1, double psnr = 0) {
    FileEntry e;
    e.display = name;
    e.outcome = outcome;
    e.source.format = DXGI_FORMAT_BC3_UNORM;
    e.size_before = 1000;
    e.size_after = outcome == Outcome::converted ? 500 : 1000;
    if (outcome == Outcome::failed) e.reason = "could not be loaded: <broken> & \"odd\"";
    if (is_skip(outcome)) e.reason = skip_reason(outcome);
    if (psnr_kind >= 0) {
        e.comparison.measured = true;
        e.comparison.squared_error = psnr_kind == 0 ? 0 : 1;
        e.comparison.psnr_db = psnr;
        e.comparison.format_after = DXGI_FORMAT_BC1_UNORM;
    }
    return e;
}

TEST(HtmlReport, RowsSortWorstFirstThenFailedSkippedAndNotProcessed) {
    const std::vector<FileEntry> entries = {
        entry("a_skip.dds", Outcome::skipped_alpha),     entry("b_exact.dds", Outcome::converted, 0),
        entry("c_40.dds", Outcome::converted, 1, 40.5),  entry("d_fail.dds", Outcome::failed),
        entry("e_25.dds", Outcome::converted, 1, 25.25), entry("f_unmeasured.dds", Outcome::converted),
        entry("g_40.dds", Outcome::converted, 1, 40.5),  entry("h_late.dds", Outcome::not_processed),
        entry("a_fail.dds", Outcome::failed),
    };
    std::vector<std::string> order;
    for (size_t i : html_row_order(entries)) order.push_back(entries[i].display);
    const std::vector<std::string> expected = {"e_25.dds",   "c_40.dds",   "g_40.dds",   "b_exact.dds",
                                               "f_unmeasured.dds", "a_fail.dds", "d_fail.dds", "a_skip.dds",
                                               "h_late.dds"};
    EXPECT_EQ(order, expected);

    EXPECT_EQ(psnr_text(entries[1].comparison), "exact");
    EXPECT_EQ(psnr_text(entries[4].comparison), "25.25 dB");
    EXPECT_EQ(psnr_text(entries[5].comparison), "");
}

TEST(HtmlReport, PageHoldsEveryRowEscapedAndNothingScriptable) {
    std::vector<FileEntry> entries = {entry("<script>alert(1)</script>.dds", Outcome::converted, 1, 33.0),
                                      entry("x\" onmouseover=\"y.dds", Outcome::failed),
                                      entry("ok.dds", Outcome::skipped_bc1)};
    // Real pictures for the first row.
    Bc1Image before(16, 16, black);
    Bc1Image after(16, 16, black);
    after.paint(0, 0, 4, 4, red);
    Comparison pictured = compare_surfaces(before.surface, after.surface, true);
    entries[0].comparison = pictured;
    entries[0].comparison.format_after = DXGI_FORMAT_BC1_UNORM;
    entries[0].comparison.psnr_db = 33.0;
    const Totals totals = compute_totals(entries);
    Options options;
    const std::string page = html_report(entries, totals, BatchRun{}, options);

    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("onmouseover=\""), std::string::npos);  // only as text, its quotes escaped
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;.dds"), std::string::npos);
    EXPECT_NE(page.find("x&quot; onmouseover=&quot;y.dds"), std::string::npos);
    EXPECT_NE(page.find("could not be loaded: &lt;broken&gt; &amp; &quot;odd&quot;"), std::string::npos);
    EXPECT_EQ(page.find("http:"), std::string::npos);
    EXPECT_EQ(page.find("https:"), std::string::npos);
    // Every picture inline: the four of the converted row, and nothing else.
    size_t images = 0;
    for (size_t at = page.find("<img "); at != std::string::npos; at = page.find("<img ", at + 1)) {
        ++images;
        EXPECT_EQ(page.compare(page.find("src=\"", at) + 5, 22, "data:image/png;base64,"), 0);
    }
    EXPECT_EQ(images, 4u);
    EXPECT_NE(page.find("33.00 dB"), std::string::npos);
    size_t rows = 0;
    for (size_t at = page.find("<tr class="); at != std::string::npos; at = page.find("<tr class=", at + 1)) ++rows;
    EXPECT_EQ(rows, 3u);
}

TEST(HtmlReport, LongPathsKeepTheFolderGivenAndTheFileNameAndLoseTheirMiddle) {
    const std::string folder = "/home/modder/.local/share/Steam/steamapps/common/Skyrim Special Edition/Data";
    const struct {
        std::string path, relative;
        size_t limit;
        std::string shown;
    } cases[] = {
        {"tree/a.dds", "a.dds", 72, "tree/a.dds"},  // short: as it is
        {"/mods/textures/armor/daedric/cuirass/boots/daedric_boots_d.dds", "armor/daedric/cuirass/boots/daedric_boots_d.dds",
         40, "/mods/textures/\xE2\x80\xA6/daedric_boots_d.dds"},
        {"/mods/textures/armor/daedric/cuirass/boots/daedric_boots_d.dds", "armor/daedric/cuirass/boots/daedric_boots_d.dds",
         52, "/mods/textures/armor/\xE2\x80\xA6/boots/daedric_boots_d.dds"},
        // A long folder given loses its middle too.
        {folder + "/textures/armor/iron/boots_d.dds", "textures/armor/iron/boots_d.dds", 60,
         "/home/modder/.\xE2\x80\xA6l Edition/Data/textures/\xE2\x80\xA6/iron/boots_d.dds"},
        // A long file name keeps its ends; the folder given gives way but keeps a few characters.
        {"/m/" + std::string(90, 'x') + "_d.dds", std::string(90, 'x') + "_d.dds", 40,
         "/m/" + std::string(18, 'x') + "\xE2\x80\xA6" + std::string(12, 'x') + "_d.dds"},
        // Characters, not bytes: a name in another script is cut between whole characters.
        {"/mods/\xE3\x83\x86\xE3\x82\xAF\xE3\x82\xB9\xE3\x83\x81\xE3\x83\xA3.dds",
         "\xE3\x83\x86\xE3\x82\xAF\xE3\x82\xB9\xE3\x83\x81\xE3\x83\xA3.dds", 12,
         "/mods/\xE3\x83\x86\xE3\x82\xAF\xE2\x80\xA6" "dds"},
    };
    for (const auto& c : cases) {
        const std::string shown = short_path(c.path, c.relative, c.limit);
        EXPECT_EQ(shown, c.shown) << c.path;
        size_t characters = 0;
        for (char ch : shown) characters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        EXPECT_LE(characters, c.limit) << shown;
    }
}

TEST(HtmlReport, TotalsCountEachReasonAndSkippedFilesAreGroupedInCollapsedSections) {
    std::vector<FileEntry> entries = {entry("a.dds", Outcome::skipped_bc1),   entry("b.dds", Outcome::skipped_alpha),
                                      entry("c.dds", Outcome::skipped_bc1),   entry("d.dds", Outcome::failed),
                                      entry("e.dds", Outcome::failed),        entry("f.dds", Outcome::converted, 0),
                                      entry("g.dds", Outcome::skipped_bc1)};
    entries[4].reason = "could not be decoded: the data is invalid";
    const std::string page = html_report(entries, compute_totals(entries), BatchRun{}, Options{});
    const auto count_of = [&page](const std::string& key) {
        const std::string cell = "data-total=\"" + key + "\">";
        const size_t at = page.find(cell);
        return at == std::string::npos ? std::string("none") : page.substr(at + cell.size(), page.find('<', at) - at - cell.size());
    };
    EXPECT_EQ(count_of("skipped"), "4");
    EXPECT_EQ(count_of("skipped_bc1"), "3");
    EXPECT_EQ(count_of("skipped_alpha"), "1");
    EXPECT_EQ(count_of("skipped_bc5"), "none");
    EXPECT_EQ(count_of("failed: could not be loaded: &lt;broken&gt; &amp; &quot;odd&quot;"), "1");
    EXPECT_EQ(count_of("failed: could not be decoded: the data is invalid"), "1");

    // One closed section per reason, its files inside it in path order; plain HTML, no script.
    const size_t bc1 = page.find("<details class=\"skipped\" data-outcome=\"skipped_bc1\">");
    const size_t alpha = page.find("<details class=\"skipped\" data-outcome=\"skipped_alpha\">");
    ASSERT_NE(bc1, std::string::npos);
    ASSERT_NE(alpha, std::string::npos);
    EXPECT_LT(alpha, bc1);  // in the order of the totals
    const size_t end = page.find("</details>", bc1);
    size_t last = bc1;
    for (const char* name : {">a.dds<", ">c.dds<", ">g.dds<"}) {
        const size_t at = page.find(name, bc1);
        EXPECT_LT(last, at) << name;
        EXPECT_LT(at, end) << name;
        last = at;
    }
    EXPECT_EQ(page.find("<details open"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(HtmlReport, EverySkipReasonHasItsTotalAndItsSection) {
    // A reason missing from the page's list would drop its files from the page without a word.
    std::vector<FileEntry> entries;
    for (size_t k = 0; k < outcome_count; ++k)
        if (is_skip(static_cast<Outcome>(k)))
            entries.push_back(entry(outcome_token(static_cast<Outcome>(k)), static_cast<Outcome>(k)));
    ASSERT_GE(entries.size(), 14u);
    const std::string page = html_report(entries, compute_totals(entries), BatchRun{}, Options{});
    for (const FileEntry& e : entries) {
        const std::string token = outcome_token(e.outcome);
        EXPECT_NE(page.find("data-total=\"" + token + "\">1<"), std::string::npos) << token;
        EXPECT_NE(page.find("<details class=\"skipped\" data-outcome=\"" + token + "\">"), std::string::npos) << token;
        EXPECT_NE(page.find(">" + token + "<"), std::string::npos) << token;  // its row
    }
}

TEST(JsonReport, PsnrIsDecibelsExactOrNullAndTheFormatAfterIsTheFilesOwn) {
    std::vector<FileEntry> entries = {entry("lossy.dds", Outcome::converted, 1, 38.125),
                                      entry("same.dds", Outcome::converted, 0),
                                      entry("unread.dds", Outcome::converted),
                                      entry("skipped.dds", Outcome::skipped_alpha),
                                      entry("broken.dds", Outcome::failed),
                                      entry("dry.dds", Outcome::would_convert)};
    entries[4].source.format = 0;  // could not be loaded
    const nlohmann::json doc =
        nlohmann::json::parse(json_report(entries, compute_totals(entries), BatchRun{}, Options{}));
    const nlohmann::json& files = doc["files"];
    ASSERT_EQ(files.size(), entries.size());
    EXPECT_EQ(files[0]["rgb_psnr_db"], 38.125);
    EXPECT_EQ(files[1]["rgb_psnr_db"], "exact");
    for (size_t i = 2; i < entries.size(); ++i) EXPECT_TRUE(files[i]["rgb_psnr_db"].is_null()) << i;
    EXPECT_EQ(files[0]["format_after"], "BC1_UNORM");
    EXPECT_TRUE(files[2]["format_after"].is_null());
    EXPECT_EQ(files[3]["format_after"], "BC3_UNORM");  // left as it was
    EXPECT_TRUE(files[4]["format_after"].is_null());
    EXPECT_TRUE(files[5]["format_after"].is_null());
}

}  // namespace
}  // namespace converter::cli
