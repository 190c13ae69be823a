// The high-quality BC1 encoder's levels beside the peers libsquish (cluster fit) and stb_dxt (normal mode), on the
// project's photo set: time per block on one core and RGB PSNR pooled over every pixel under three decoders.
//
//   rounding    endpoints bit-replicated to 8 bits, interpolants (2a + b + 1) / 3 and (a + b + 1) / 2
//   truncating  the same with (2a + b) / 3 and (a + b) / 2 (the integer decoder of D3D10-class hardware)
//   library     this library's decode_bc1_block, packed to 8 bits as decompression does
//
// The photo set: eleven photographs of Debian's mate-backgrounds, each its centre square resized to 1024 x 1024 with
// a Lanczos filter by ImageMagick (kept as raw RGBA8 in the cache folder after the first run). The encoders take
// turns in rounds, so the drift of a shared machine falls on all of them; each time is the median over the rounds.
// Between an AVX2 kernel and SSE code the upper halves of the vector registers are cleared (vzeroupper), or the SSE
// code after it runs up to twice as slow. Pin the program to one core (taskset -c N).
//
// It exits 1 when one of our levels writes a transparent pixel (every photograph is opaque) or a kernel's bytes
// differ from the scalar form's.
//
// Usage: bc1_hq_measure [--rounds N] [--only NAME,NAME...] [--cache FOLDER]
// Names: high_avx2 high_sse2 high_scalar four_colour_scalar exhaustive_scalar exhaustive_avx2 squish_cluster stb_normal
#include "bc/bc1_hq_encoder.h"
#include "bc/decoders.h"
#include "bc/simd.h"

#include <immintrin.h>
#include <omp.h>
#include <squish.h>
#include <stb/stb_dxt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace converter {
namespace {

constexpr int kSize = 1024;

struct Image {
    std::string name;
    std::vector<uint8_t> rgba;   // kSize x kSize, row-major
    std::vector<uint8_t> blocks; // 64 bytes per block, row-major pixels inside, blocks row by row
};

const char* const kPhotos[] = {
    "nature/Aqua.jpg",    "nature/Blinds.jpg",   "nature/Dune.jpg",      "nature/FreshFlower.jpg",
    "nature/Garden.jpg",  "nature/GreenMeadow.jpg", "nature/LadyBird.jpg", "nature/RainDrops.jpg",
    "nature/Storm.jpg",   "nature/Wood.jpg",     "abstract/Elephants.jpg",
};

bool read_all(const std::string& path, std::vector<uint8_t>& bytes, size_t size) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bytes.resize(size);
    const bool ok = std::fread(bytes.data(), 1, size, f) == size && std::fgetc(f) == EOF;
    std::fclose(f);
    return ok;
}

// The photograph's centre square at kSize x kSize, from the cache or made by ImageMagick into it.
bool load_image(const std::string& cache, const char* photo, Image& image) {
    std::string base = photo;
    base = base.substr(base.find('/') + 1);
    base = base.substr(0, base.find('.'));
    image.name = base;
    const size_t bytes = size_t{kSize} * kSize * 4;
    const std::string cached = cache + "/" + base + "_1024.rgba";
    if (!read_all(cached, image.rgba, bytes)) {
        const std::string source = std::string("/usr/share/backgrounds/mate/") + photo;
        const std::string command = "/usr/bin/convert '" + source + "' -filter Lanczos -resize 1024x1024^ "
                                    "-gravity center -extent 1024x1024 -alpha off -depth 8 rgba:'" + cached + "'";
        if (std::system(command.c_str()) != 0 || !read_all(cached, image.rgba, bytes)) {
            std::fprintf(stderr, "bc1_hq_measure: cannot make %s from %s (apt-get install mate-backgrounds "
                                 "imagemagick)\n", cached.c_str(), source.c_str());
            return false;
        }
    }
    for (size_t i = 0; i < bytes; i += 4) image.rgba[i + 3] = 255;
    const int across = kSize / 4;
    image.blocks.resize(bytes);
    for (int by = 0; by < across; ++by)
        for (int bx = 0; bx < across; ++bx)
            for (int r = 0; r < 4; ++r)
                std::memcpy(&image.blocks[(size_t(by) * across + bx) * 64 + r * 16],
                            &image.rgba[((size_t(by) * 4 + r) * kSize + bx * 4) * 4], 16);
    return true;
}

__attribute__((target("avx"))) void clear_upper_halves() { _mm256_zeroupper(); }

// One encoder: it writes the blocks of a whole image, row by row.
struct Encoder {
    const char* name;
    void (*encode)(uint8_t* out, const Image& image);
    bool avx;
};

void encode_with_run(uint8_t* out, const Image& image, SimdLevel level, bool exhaustive) {
    const BlockKernels* k = block_kernels(level);
    const auto run = exhaustive ? k->encode_bc1_exhaustive_run : k->encode_bc1_hq_run;
    const size_t pitch = size_t{kSize} * 4, across = kSize / 4;
    for (size_t by = 0; by < across; ++by) run(out + by * across * 8, image.rgba.data() + by * 4 * pitch, pitch, across);
}

const Encoder kEncoders[] = {
    {"high_avx2", [](uint8_t* out, const Image& im) { encode_with_run(out, im, SimdLevel::avx2, false); }, true},
    {"high_sse2", [](uint8_t* out, const Image& im) { encode_with_run(out, im, SimdLevel::sse2, false); }, false},
    {"high_scalar",
     [](uint8_t* out, const Image& im) {
         for (size_t i = 0; i < im.blocks.size() / 64; ++i) encode_bc1_hq_rgba(out + 8 * i, &im.blocks[64 * i], 16);
     },
     false},
    {"four_colour_scalar",  // the BC2 and BC3 colour blocks' form, decoded as BC1 (c0 > c1)
     [](uint8_t* out, const Image& im) {
         for (size_t i = 0; i < im.blocks.size() / 64; ++i)
             encode_bc1_hq_four_color_rgba(out + 8 * i, &im.blocks[64 * i], 16);
     },
     false},
    {"exhaustive_scalar",
     [](uint8_t* out, const Image& im) {
         for (size_t i = 0; i < im.blocks.size() / 64; ++i) encode_bc1_exhaustive_rgba(out + 8 * i, &im.blocks[64 * i], 16);
     },
     false},
    {"exhaustive_avx2", [](uint8_t* out, const Image& im) { encode_with_run(out, im, SimdLevel::avx2, true); }, true},
    {"squish_cluster",
     [](uint8_t* out, const Image& im) {
         squish::CompressImage(im.rgba.data(), kSize, kSize, out, squish::kDxt1 | squish::kColourClusterFit);
     },
     false},
    {"stb_normal",
     [](uint8_t* out, const Image& im) {
         for (size_t i = 0; i < im.blocks.size() / 64; ++i)
             stb_compress_dxt_block(out + 8 * i, &im.blocks[64 * i], 0, STB_DXT_NORMAL);
     },
     false},
};

// The three decoders' palettes of a block, as 8-bit RGB per code, and whether code 3 is transparent.
enum Decoder { kRounding, kTruncating, kLibrary, kDecoders };
const char* const kDecoderNames[] = {"rounding", "truncating", "library"};

void palette_of(const uint8_t* block, Decoder decoder, int (&p)[4][3]) {
    const uint16_t c0 = uint16_t(block[0] | block[1] << 8), c1 = uint16_t(block[2] | block[3] << 8);
    if (decoder == kLibrary) {
        uint8_t codes[8];
        std::memcpy(codes, block, 4);
        codes[4] = 0xE4, codes[5] = codes[6] = codes[7] = 0;
        Float4 px[16];
        decode_bc1_block(px, codes);
        for (int k = 0; k < 4; ++k) {
            const float v[3] = {px[k].r, px[k].g, px[k].b};
            for (int c = 0; c < 3; ++c) p[k][c] = int(std::clamp(v[c], 0.0f, 1.0f) * 255.0f + 0.5f);
        }
        return;
    }
    auto expand = [](uint16_t c, int (&e)[3]) {
        const int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
        e[0] = r << 3 | r >> 2, e[1] = g << 2 | g >> 4, e[2] = b << 3 | b >> 2;
    };
    expand(c0, p[0]);
    expand(c1, p[1]);
    const int bias3 = decoder == kRounding ? 1 : 0;
    for (int c = 0; c < 3; ++c) {
        if (c0 > c1) {
            p[2][c] = (2 * p[0][c] + p[1][c] + bias3) / 3;
            p[3][c] = (p[0][c] + 2 * p[1][c] + bias3) / 3;
        } else {
            p[2][c] = (p[0][c] + p[1][c] + bias3) / 2;
            p[3][c] = 0;
        }
    }
}

struct Quality {
    double error[kDecoders] = {};  // summed squared RGB error
    size_t transparent = 0;        // pixels decoding transparent
};

Quality measure(const uint8_t* bc1, const Image& image) {
    Quality q;
    const size_t count = image.blocks.size() / 64;
    for (size_t b = 0; b < count; ++b) {
        const uint8_t* block = bc1 + 8 * b;
        const uint8_t* px = &image.blocks[64 * b];
        const bool three = uint16_t(block[0] | block[1] << 8) <= uint16_t(block[2] | block[3] << 8);
        uint32_t codes;
        std::memcpy(&codes, block + 4, 4);
        for (int d = 0; d < kDecoders; ++d) {
            int p[4][3];
            palette_of(block, Decoder(d), p);
            for (int i = 0; i < 16; ++i) {
                const int code = (codes >> (2 * i)) & 3;
                for (int c = 0; c < 3; ++c) {
                    const double e = p[code][c] - px[4 * i + c];
                    q.error[d] += e * e;
                }
            }
        }
        for (int i = 0; i < 16; ++i) q.transparent += three && ((codes >> (2 * i)) & 3) == 3;
    }
    return q;
}

double psnr(double error, double samples) { return 10.0 * std::log10(255.0 * 255.0 * samples / error); }

int run(int argc, char** argv) {
    int rounds = 5;
    std::string only, cache = CONVERTER_BENCH_DATA "/hq_photos";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) only = std::string(",") + argv[++i] + ",";
        else if (a == "--cache" && i + 1 < argc) cache = argv[++i];
        else {
            std::fprintf(stderr, "usage: bc1_hq_measure [--rounds N] [--only NAME,...] [--cache FOLDER]\n");
            return 2;
        }
    }
    omp_set_num_threads(1);  // libsquish's CompressImage would spread over every core
    // The cache folder and the folders above it (the benchmark data folder may not exist yet).
    std::error_code made;
    std::filesystem::create_directories(cache, made);
    std::vector<Image> images;
    for (const char* photo : kPhotos) {
        images.emplace_back();
        if (!load_image(cache, photo, images.back())) return 1;
    }
    std::vector<const Encoder*> encoders;
    for (const Encoder& e : kEncoders) {
        if (!only.empty() && only.find(std::string(",") + e.name + ",") == std::string::npos) continue;
        if (e.avx && !cpu_supports_avx2()) continue;
        encoders.push_back(&e);
    }
    const size_t blocks_per_image = size_t{kSize / 4} * (kSize / 4);
    const size_t blocks = blocks_per_image * images.size();
    std::vector<std::vector<uint8_t>> out(encoders.size(), std::vector<uint8_t>(blocks * 8));
    std::vector<std::vector<double>> times(encoders.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t e = 0; e < encoders.size(); ++e) {
            const auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < images.size(); ++i)
                encoders[e]->encode(out[e].data() + i * blocks_per_image * 8, images[i]);
            const auto end = std::chrono::steady_clock::now();
            if (encoders[e]->avx) clear_upper_halves();
            times[e].push_back(std::chrono::duration<double, std::nano>(end - start).count() / double(blocks));
        }

    // The vector kernels are held to their scalar form on every 61st block.
    for (size_t e = 0; e < encoders.size(); ++e) {
        const std::string name = encoders[e]->name;
        if (name.rfind("high_", 0) != 0 && name.rfind("exhaustive_", 0) != 0) continue;
        const bool exhaustive = name[0] == 'e';
        for (size_t b = 0; b < blocks; b += 61) {
            const Image& im = images[b / blocks_per_image];
            uint8_t expected[8];
            (exhaustive ? encode_bc1_exhaustive_rgba : encode_bc1_hq_rgba)(
                expected, &im.blocks[64 * (b % blocks_per_image)], 16);
            if (std::memcmp(expected, out[e].data() + 8 * b, 8) != 0) {
                std::fprintf(stderr, "bc1_hq_measure: %s differs from the scalar form at block %zu\n", name.c_str(), b);
                return 1;
            }
        }
    }

    double stb_time = 0.0;
    for (size_t e = 0; e < encoders.size(); ++e) {
        std::sort(times[e].begin(), times[e].end());
        if (std::string(encoders[e]->name) == "stb_normal") stb_time = times[e][times[e].size() / 2];
    }
    std::printf("%zu blocks (%zu photographs), %d rounds, median ns per block\n\n", blocks, images.size(), rounds);
    std::printf("| encoder | ns/block | x stb_dxt normal | rounding dB | truncating dB | library dB | Elephants "
                "(rounding) | worst photo, worst decoder | transparent pixels |\n|---|---:|---:|---:|---:|---:|---:|"
                "---:|---:|\n");
    bool ours_transparent = false;
    for (size_t e = 0; e < encoders.size(); ++e) {
        Quality total;
        double elephants = 0.0, worst = 1e9;
        std::string worst_name;
        for (size_t i = 0; i < images.size(); ++i) {
            const Quality q = measure(out[e].data() + i * blocks_per_image * 8, images[i]);
            for (int d = 0; d < kDecoders; ++d) {
                total.error[d] += q.error[d];
                const double db = psnr(q.error[d], double(blocks_per_image) * 48.0);
                if (db < worst) worst = db, worst_name = images[i].name + " " + kDecoderNames[d];
            }
            total.transparent += q.transparent;
            if (images[i].name == "Elephants") elephants = psnr(q.error[kRounding], double(blocks_per_image) * 48.0);
        }
        const double t = times[e][times[e].size() / 2];
        char ratio[32] = "-";
        if (stb_time > 0.0) std::snprintf(ratio, sizeof ratio, "%.2f", t / stb_time);
        std::printf("| %s | %.0f | %s | %.3f | %.3f | %.3f | %.3f | %.3f (%s) | %zu |\n", encoders[e]->name, t, ratio,
                    psnr(total.error[kRounding], double(blocks) * 48.0),
                    psnr(total.error[kTruncating], double(blocks) * 48.0),
                    psnr(total.error[kLibrary], double(blocks) * 48.0), elephants, worst, worst_name.c_str(),
                    total.transparent);
        const std::string name = encoders[e]->name;
        if (total.transparent > 0 && (name.rfind("high_", 0) == 0 || name.rfind("exhaustive_", 0) == 0))
            ours_transparent = true;
    }
    if (ours_transparent) {
        std::fprintf(stderr, "bc1_hq_measure: a level of ours wrote transparent pixels into opaque photographs\n");
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace converter

int main(int argc, char** argv) { return converter::run(argc, argv); }
