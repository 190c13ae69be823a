// Quality floor of the BC1 encoder on real photographs: the RGB PSNR of encode-then-decode must stay clearly above
// that of libsquish's range fit on the same 4x4 blocks.
//
// libsquish is given the encoder's own luminance weights (0.2125, 0.7154, 0.0721) as its colour metric, so both
// minimise the same error. Measured on these photographs, centre-cropped to 512 x 512, the encoder leads by 0.50 to
// 1.67 dB; without its refinement passes it leads by at most 0.15 dB, and faults in the index pass cost 4 to 8 dB.
// The floor of kMarginDb sits between those. libsquish's default uniform metric aims straight at RGB PSNR, which
// the weighted encoder does not; that figure is printed beside the others but not held to.
//
// The photographs come from Debian's mate-backgrounds package, decoded to RGBA8 by ImageMagick at test time.
#include "bc/bc1_encoder.h"
#include "bc/bc1_hq_encoder.h"
#include "bc/decoders.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace converter {
namespace {

const char* const kPhotoFolder = "/usr/share/backgrounds/mate/nature/";

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Decodes a photograph to RGBA8 with ImageMagick, centre-cropped to size x size (or at its own size if size is 0).
bool load_photo(const std::string& name, int size, Image& image) {
    const std::string path = kPhotoFolder + name;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        return false;
    }
    std::string geometry;
    if (size > 0) {
        const std::string s = std::to_string(size) + "x" + std::to_string(size);
        geometry = " -resize " + s + "^ -gravity center -extent " + s;
    }
    // The size first, then the pixels, so one pipe gives both.
    const std::string info = "/usr/bin/convert '" + path + "'" + geometry + " -format '%w %h' info:";
    FILE* p = popen(info.c_str(), "r");
    if (!p) return false;
    const int got = std::fscanf(p, "%d %d", &image.width, &image.height);
    pclose(p);
    if (got != 2 || image.width <= 0 || image.height <= 0) return false;

    const std::string raw = "/usr/bin/convert '" + path + "'" + geometry + " -depth 8 rgba:-";
    p = popen(raw.c_str(), "r");
    if (!p) return false;
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    const size_t read = std::fread(image.rgba.data(), 1, image.rgba.size(), p);
    pclose(p);
    return read == image.rgba.size();
}

// 8-bit value of a decoded channel, half-up as decompression packs it.
int to_byte(float v) {
    const float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return static_cast<int>(clamped * 255.0f + 0.5f);
}

constexpr double kMarginDb = 0.3;

struct Psnr {
    double ours, range_fit, range_fit_uniform;
};

// RGB PSNR over every whole 4x4 block of the image, for our encoder and for libsquish's range fit (weighted and
// uniform), all decoded by our BC1 decoder.
Psnr measure(const Image& image) {
    float luminance[3] = {0.2125f, 0.7154f, 0.0721f};
    double error_ours = 0.0, error_squish = 0.0, error_uniform = 0.0;
    long samples = 0;
    for (int by = 0; by + 4 <= image.height; by += 4) {
        for (int bx = 0; bx + 4 <= image.width; bx += 4) {
            uint8_t rgba[64];
            Float4 pixels[16];
            for (int i = 0; i < 16; ++i) {
                const uint8_t* s = &image.rgba[(static_cast<size_t>(by + i / 4) * image.width + bx + i % 4) * 4];
                for (int c = 0; c < 4; ++c) rgba[i * 4 + c] = s[c];
                pixels[i] = {s[0] / 255.0f, s[1] / 255.0f, s[2] / 255.0f, 1.0f};
                rgba[i * 4 + 3] = 255;
            }
            uint8_t ours[8], theirs[8], uniform[8];
            encode_bc1_block(ours, pixels);
            squish::Compress(rgba, theirs, squish::kDxt1 | squish::kColourRangeFit, luminance);
            squish::Compress(rgba, uniform, squish::kDxt1 | squish::kColourRangeFit);
            Float4 back_ours[16], back_theirs[16], back_uniform[16];
            decode_bc1_block(back_ours, ours);
            decode_bc1_block(back_theirs, theirs);
            decode_bc1_block(back_uniform, uniform);
            for (int i = 0; i < 16; ++i) {
                const float o[3] = {back_ours[i].r, back_ours[i].g, back_ours[i].b};
                const float t[3] = {back_theirs[i].r, back_theirs[i].g, back_theirs[i].b};
                const float u[3] = {back_uniform[i].r, back_uniform[i].g, back_uniform[i].b};
                for (int c = 0; c < 3; ++c) {
                    const double d0 = to_byte(o[c]) - rgba[i * 4 + c];
                    const double d1 = to_byte(t[c]) - rgba[i * 4 + c];
                    const double d2 = to_byte(u[c]) - rgba[i * 4 + c];
                    error_ours += d0 * d0;
                    error_squish += d1 * d1;
                    error_uniform += d2 * d2;
                }
            }
            samples += 48;
        }
    }
    auto psnr = [&](double error) { return 10.0 * std::log10(255.0 * 255.0 * samples / error); };
    return {psnr(error_ours), psnr(error_squish), psnr(error_uniform)};
}

void check_photo(const std::string& name, int size) {
    Image image;
    ASSERT_TRUE(load_photo(name, size, image))
        << "cannot read " << kPhotoFolder << name
        << " through /usr/bin/convert: install Debian's mate-backgrounds and imagemagick packages";
    const Psnr p = measure(image);
    std::printf("%-16s %4dx%-4d RGB PSNR: ours %.2f dB; range fit %.2f dB weighted (%+.2f), %.2f dB uniform (%+.2f)\n",
                name.c_str(), image.width, image.height, p.ours, p.range_fit, p.ours - p.range_fit,
                p.range_fit_uniform, p.ours - p.range_fit_uniform);
    EXPECT_GE(p.ours, p.range_fit + kMarginDb) << name;
}

TEST(Bc1Quality, ClearlyAboveRangeFitOnPhotographs) {
    for (const char* name : {"Aqua.jpg", "Garden.jpg", "LadyBird.jpg", "Storm.jpg", "Wood.jpg", "YellowFlower.jpg"})
        check_photo(name, 512);
}

// The high-quality encoder's two levels against libsquish's cluster fit (its default uniform metric, which aims at
// RGB PSNR as this encoder does), on the same blocks and decoded by our decoder. Measured on these 512 x 512 crops
// (detailed blocks: the benchmark's full-size photograph gives the default level a lead of 0.2 dB): the exhaustive
// level leads cluster fit by 0.04 to 0.26 dB, the default level is within -0.02 to +0.10 dB of it (without its
// second look it trailed by 0.03 to 0.19 dB, which the floor below no longer lets through); a fault in the
// partition search, the endpoint solve or the index choice costs whole decibels.
constexpr double kExhaustiveMarginDb = 0.0;
constexpr double kHighMarginDb = -0.1;

struct HqPsnr {
    double high, exhaustive, cluster_fit;
};

HqPsnr measure_hq(const Image& image) {
    double error_high = 0.0, error_exhaustive = 0.0, error_cluster = 0.0;
    long samples = 0;
    for (int by = 0; by + 4 <= image.height; by += 4) {
        for (int bx = 0; bx + 4 <= image.width; bx += 4) {
            uint8_t rgba[64];
            for (int i = 0; i < 16; ++i) {
                const uint8_t* s = &image.rgba[(static_cast<size_t>(by + i / 4) * image.width + bx + i % 4) * 4];
                for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = s[c];
                rgba[i * 4 + 3] = 255;
            }
            uint8_t blocks[3][8];
            encode_bc1_hq_rgba(blocks[0], rgba, 16);
            encode_bc1_exhaustive_rgba(blocks[1], rgba, 16);
            squish::Compress(rgba, blocks[2], squish::kDxt1 | squish::kColourClusterFit);
            double* errors[3] = {&error_high, &error_exhaustive, &error_cluster};
            for (int k = 0; k < 3; ++k) {
                Float4 back[16];
                decode_bc1_block(back, blocks[k]);
                for (int i = 0; i < 16; ++i) {
                    const float o[3] = {back[i].r, back[i].g, back[i].b};
                    for (int c = 0; c < 3; ++c) {
                        const double d = to_byte(o[c]) - rgba[i * 4 + c];
                        *errors[k] += d * d;
                    }
                }
            }
            samples += 48;
        }
    }
    auto psnr = [&](double error) { return 10.0 * std::log10(255.0 * 255.0 * samples / error); };
    return {psnr(error_high), psnr(error_exhaustive), psnr(error_cluster)};
}

TEST(Bc1Quality, HighQualityEncoderNearAndAtLeastClusterFitOnPhotographs) {
    for (const char* name : {"Aqua.jpg", "Garden.jpg", "LadyBird.jpg", "Storm.jpg", "Wood.jpg", "YellowFlower.jpg"}) {
        Image image;
        ASSERT_TRUE(load_photo(name, 512, image)) << "cannot read " << kPhotoFolder << name;
        const HqPsnr p = measure_hq(image);
        std::printf("%-16s %4dx%-4d RGB PSNR: cluster fit %.2f dB; default level %.2f dB (%+.2f), exhaustive %.2f dB "
                    "(%+.2f)\n",
                    name, image.width, image.height, p.cluster_fit, p.high, p.high - p.cluster_fit, p.exhaustive,
                    p.exhaustive - p.cluster_fit);
        EXPECT_GE(p.high, p.cluster_fit + kHighMarginDb) << name;
        EXPECT_GE(p.exhaustive, p.cluster_fit + kExhaustiveMarginDb) << name;
    }
}

}  // namespace
}  // namespace converter
