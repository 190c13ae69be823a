// bc7_writer IN.rgba SIZE OUT.dds [alpha]: writes a square raw RGBA8 image (SIZE x SIZE) as a BC7 texture of one
// level, every block in mode 6, so the benchmarks have BC7 blocks of a real photograph (no peer tool here writes
// BC7). Without `alpha` the image's alpha is ignored and the texture is opaque; with it alpha is fitted as a fourth
// channel (bench/make_collection.py makes BC7 textures with real alpha that way).
//
// Mode 6 is one subset with 7-bit RGBA endpoints, a shared low bit per endpoint and 4-bit indices. The writer fits
// each block simply: the principal axis of its colours (and alpha) by power steps on their covariance, the endpoints
// at the extreme projections, rounded to odd 8-bit values (low bit 1, so alpha 127 with it is 255), and each pixel
// the nearest of the sixteen weights along the line. It stands alone: nothing of the library is used.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kWeights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Appends `bits` low bits of `value` at bit position `at` of the 128-bit block.
void put(uint8_t* block, int& at, uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++at)
        if ((value >> i) & 1) block[at / 8] |= uint8_t(1u << (at % 8));
}

int odd_level(double v) {  // the nearest odd value in [1, 255], as a 7-bit field
    const int field = int(std::lround((std::clamp(v, 1.0, 255.0) - 1.0) / 2.0));
    return std::clamp(field, 0, 127);
}

// C is 3 (opaque: alpha 255) or 4 (alpha fitted with the colour).
template <int C>
void encode_block(uint8_t* out, const uint8_t (*px)[4]) {
    double mean[C] = {};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < C; ++c) mean[c] += px[i][c] / 16.0;
    double cov[C][C] = {};
    for (int i = 0; i < 16; ++i)
        for (int a = 0; a < C; ++a)
            for (int b = 0; b < C; ++b) cov[a][b] += (px[i][a] - mean[a]) * (px[i][b] - mean[b]);
    double axis[C];
    for (double& a : axis) a = 1;
    for (int step = 0; step < 8; ++step) {
        double next[C] = {}, length = 0;
        for (int a = 0; a < C; ++a) {
            for (int b = 0; b < C; ++b) next[a] += cov[a][b] * axis[b];
            length += next[a] * next[a];
        }
        if (length < 1e-12) break;
        for (int a = 0; a < C; ++a) axis[a] = next[a] / std::sqrt(length);
    }
    double lo = 1e9, hi = -1e9;
    for (int i = 0; i < 16; ++i) {
        double t = 0;
        for (int c = 0; c < C; ++c) t += (px[i][c] - mean[c]) * axis[c];
        lo = std::min(lo, t), hi = std::max(hi, t);
    }
    int e[2][4] = {{127, 127, 127, 127}, {127, 127, 127, 127}};
    for (int c = 0; c < C; ++c) {
        e[0][c] = odd_level(mean[c] + lo * axis[c]);
        e[1][c] = odd_level(mean[c] + hi * axis[c]);
    }
    // Each pixel's nearest weight between the two 8-bit endpoints.
    int index[16];
    for (int i = 0; i < 16; ++i) {
        int best = 0;
        double least = 1e30;
        for (int k = 0; k < 16; ++k) {
            double d = 0;
            for (int c = 0; c < C; ++c) {
                const int v0 = e[0][c] * 2 + 1, v1 = e[1][c] * 2 + 1;
                const int v = (v0 * (64 - kWeights[k]) + v1 * kWeights[k] + 32) >> 6;
                d += double(v - px[i][c]) * double(v - px[i][c]);
            }
            if (d < least) least = d, best = k;
        }
        index[i] = best;
    }
    // Pixel 0's index has an implicit top bit of 0: turn the block around when it would need it.
    if (index[0] >= 8) {
        std::swap(e[0], e[1]);
        for (int& k : index) k = 15 - k;
    }

    std::memset(out, 0, 16);
    int at = 0;
    put(out, at, 1u << 6, 7);  // mode 6
    for (int c = 0; c < 3; ++c) {
        put(out, at, uint32_t(e[0][c]), 7);
        put(out, at, uint32_t(e[1][c]), 7);
    }
    put(out, at, uint32_t(e[0][3]), 7);  // alpha; when opaque, 127 and low bit 1 give 255
    put(out, at, uint32_t(e[1][3]), 7);
    put(out, at, 1, 1);  // low bits of both endpoints
    put(out, at, 1, 1);
    for (int i = 0; i < 16; ++i) put(out, at, uint32_t(index[i]), i == 0 ? 3 : 4);
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
    const bool alpha = argc == 5 && std::strcmp(argv[4], "alpha") == 0;
    if (argc != 4 && !alpha) {
        std::fprintf(stderr, "usage: bc7_writer IN.rgba SIZE OUT.dds [alpha]\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size <= 0 || size % 4 != 0) {
        std::fprintf(stderr, "bc7_writer: SIZE must be a positive multiple of 4\n");
        return 2;
    }
    std::vector<uint8_t> rgba(size_t(size) * size * 4);
    FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr || std::fread(rgba.data(), 1, rgba.size(), in) != rgba.size()) {
        std::fprintf(stderr, "bc7_writer: cannot read %d x %d RGBA8 pixels from %s\n", size, size, argv[1]);
        return 1;
    }
    std::fclose(in);

    const int across = size / 4;
    std::vector<uint8_t> file;
    // DDS header with a DX10 extension: BC7_UNORM (98), a 2-D texture of one level.
    for (char c : {'D', 'D', 'S', ' '}) file.push_back(uint8_t(c));
    put32(file, 124);
    put32(file, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);  // caps, height, width, format, mip count, size
    put32(file, uint32_t(size));
    put32(file, uint32_t(size));
    put32(file, uint32_t(across) * across * 16);
    put32(file, 0);  // depth
    put32(file, 1);  // mip levels
    for (int i = 0; i < 11; ++i) put32(file, 0);
    put32(file, 32);   // pixel format size
    put32(file, 0x4);  // FourCC
    for (char c : {'D', 'X', '1', '0'}) file.push_back(uint8_t(c));
    for (int i = 0; i < 5; ++i) put32(file, 0);
    put32(file, 0x1000);  // caps: texture
    for (int i = 0; i < 4; ++i) put32(file, 0);
    put32(file, 98);  // DXGI_FORMAT_BC7_UNORM
    put32(file, 3);   // 2-D
    put32(file, 0);
    put32(file, 1);  // array size
    put32(file, 0);

    uint8_t block[16];
    for (int by = 0; by < across; ++by)
        for (int bx = 0; bx < across; ++bx) {
            uint8_t px[16][4];
            for (int i = 0; i < 16; ++i)
                std::memcpy(px[i], &rgba[((size_t(by) * 4 + i / 4) * size + bx * 4 + i % 4) * 4], 4);
            if (alpha)
                encode_block<4>(block, px);
            else
                encode_block<3>(block, px);
            file.insert(file.end(), block, block + 16);
        }
    FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "bc7_writer: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
