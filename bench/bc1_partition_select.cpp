// Chooses the default level's fixed partition lists of the high-quality BC1 encoder (kFourColourPartitions and
// kThreeColourPartitions in bc/bc1_hq_tables.h) on training photographs: greedily (each step adds the partition
// that lowers the training blocks' pooled squared RGB error most, given those already chosen, each block taking its
// best), then by exchanges (the one replacement of a listed partition by an unlisted one that lowers the pooled
// error most, while one does).
//
// The training photographs are the photographs of Debian's mate-backgrounds that bc1_hq_measure does NOT measure
// (nature/TwoWings.jpg and nature/YellowFlower.jpg), each at three sizes (as it comes, 1024 rows as the measured set
// is made, and half; Lanczos), every eighth block: never the benchmark's own photographs.
//
// Each partition is solved and rounded as the encoder does (round_partition, the stiffer endpoint first), and its
// error taken under the exact palette, each pixel at its nearest entry. Two objectives:
//   nearest  each block takes the least error of any listed partition of either mode (how the lists were first
//            chosen)
//   encoder  each block takes what the default level's search makes of the lists: per mode the listed partition of
//            least estimated error (the first of equals), the four-colour one refined once, the better mode or the
//            block's single-colour endpoints, and above the second look's threshold the second look's result
//            (which does not depend on the lists) when that is better
// Greedy steps choose the four-colour list first (three-colour mode then absent), then the three-colour list given
// it. --start current starts from the lists in bc/bc1_hq_tables.h; --start nearest takes the greedy steps under the
// nearest objective and the exchanges under the one asked for.
//
// Usage: bc1_partition_select [--four N] [--three N] [--objective nearest|encoder] [--start empty|current|nearest]
//                             [--exchanges N] [--every N] [--cache FOLDER]
// Prints each step with the pooled PSNR after it, then the lists as C++ initialisers.
#include "bc/bc1_hq_tables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace converter {
namespace {

using namespace bc1hq;

// The encoder's scalar steps that the choice depends on, operation for operation as in bc/bc1_hq_encoder.cpp (a
// copy, since that file keeps them to itself; the lists chosen must be the ones its rounding favours).
float vmax(float a, float b) { return a > b ? a : b; }
float vmin(float a, float b) { return a < b ? a : b; }
float trunc_f(float v) { return static_cast<float>(static_cast<int32_t>(v)); }
float dot3(const float* a, const float* b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

constexpr float kFrom[3] = {kFrom5, kFrom6, kFrom5};
constexpr float kTo[3] = {kTo5, kTo6, kTo5};
constexpr float kTop[3] = {31.0f, 63.0f, 31.0f};
constexpr float kLargest = 3.40282347e+38f;

struct Pixels {
    float x[16][3];
    float d[16][3];
    float mean[3];
    float sum[3];
    float spread;
    float prefix[17][3];
};

float evaluate(const Pixels& p, const float* la, const float* lb, bool three, float* steps) {
    float ca[3], dir[3];
    for (int c = 0; c < 3; ++c) {
        const float ea = la[c] * kFrom[c];
        const float eb = lb[c] * kFrom[c];
        ca[c] = ea - p.mean[c];
        dir[c] = eb - ea;
    }
    const float length = dot3(dir, dir);
    const float last = three ? 2.0f : 3.0f;
    const float weight = three ? 0.5f : kOneThird;
    const float scale = length > 0.0f ? last / length : 0.0f;
    const float base = dot3(ca, dir);
    float error = dot3(ca, ca) * 16.0f;
    for (int i = 0; i < 16; ++i) {
        const float g = dot3(p.d[i], dir) - base;
        const float s = trunc_f(vmin(vmax(g * scale, 0.0f), last) + 0.5f);
        const float w = s * weight;
        error = error + w * (w * length - (g + g));
        if (steps != nullptr) steps[i] = s;
    }
    return error;
}

float channel_error(float ea, float eb, float saa, float sbb, float sab2, float sax2d, float sbx2d) {
    return ea * ((ea * saa + eb * sab2) - sax2d) + eb * (eb * sbb - sbx2d);
}

void round_best(float a, float b, int c, float saa, float sbb, float sab2, float sax2d, float sbx2d, float& la,
                float& lb) {
    const float a0 = trunc_f(vmin(vmax(a, 0.0f), 255.0f) * kTo[c]);
    const float b0 = trunc_f(vmin(vmax(b, 0.0f), 255.0f) * kTo[c]);
    const float a1 = vmin(a0 + 1.0f, kTop[c]);
    const float b1 = vmin(b0 + 1.0f, kTop[c]);
    const float pairs[4][2] = {{a0, b0}, {a1, b0}, {a0, b1}, {a1, b1}};
    float least = kLargest;
    for (const auto& pair : pairs) {
        const float e = channel_error(pair[0] * kFrom[c], pair[1] * kFrom[c], saa, sbb, sab2, sax2d, sbx2d);
        if (e < least) least = e, la = pair[0], lb = pair[1];
    }
}

void round_partition(float a, float b, int c, const PartitionSystem& s, float& la, float& lb) {
    const float as = vmin(vmax(a, 0.0f), 255.0f) * kTo[c];
    const float bs = vmin(vmax(b, 0.0f), 255.0f) * kTo[c];
    if (s.a_first) {
        la = trunc_f(as + 0.5f);
        lb = trunc_f(vmin(vmax(bs - s.follow * (la - as), 0.0f), kTop[c]) + 0.5f);
    } else {
        lb = trunc_f(bs + 0.5f);
        la = trunc_f(vmin(vmax(as - s.follow * (lb - bs), 0.0f), kTop[c]) + 0.5f);
    }
}

float solve(const Pixels& p, Partition part, const PartitionSystem& s, bool three, float* la, float* lb) {
    const float d = three ? 2.0f : 3.0f;
    const float d2 = d + d;
    float e[3];
    for (int c = 0; c < 3; ++c) {
        const float sax = (p.prefix[part.c1][c] + p.prefix[part.c2][c]) + p.prefix[part.c3][c];
        const float sbx = p.sum[c] * d - sax;
        const float a = (s.sbb * sax - s.sab * sbx) * s.factor;
        const float b = (s.saa * sbx - s.sab * sax) * s.factor;
        round_partition(a, b, c, s, la[c], lb[c]);
        e[c] = channel_error(la[c] * kFrom[c], lb[c] * kFrom[c], s.saa, s.sbb, s.sab2, sax * d2, sbx * d2);
    }
    return (e[0] + e[1]) + e[2];
}

// The refinement of a four-colour candidate: its error after one refinement (never above its own).
float refined(const Pixels& p, const float* la, const float* lb, float error, const float* steps) {
    const float last = 3.0f;
    float sa = 0.0f, saa = 0.0f;
    float sax[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 16; ++i) {
        const float w = last - steps[i];
        sa = sa + w;
        saa = saa + w * w;
        for (int c = 0; c < 3; ++c) sax[c] = sax[c] + w * p.x[i][c];
    }
    const float sab = last * sa - saa;
    const float sbb = (last * last * 16.0f - (last + last) * sa) + saa;
    const float det = saa * sbb - sab * sab;
    if (!(det > 0.0f)) return error;
    const float factor = last / det;
    const float d2 = last + last;
    const float sab2 = sab + sab;
    float na[3], nb[3];
    std::memcpy(na, la, sizeof na);
    std::memcpy(nb, lb, sizeof nb);
    for (int c = 0; c < 3; ++c) {
        const float sbx = p.sum[c] * last - sax[c];
        const float a = (sbb * sax[c] - sab * sbx) * factor;
        const float b = (saa * sbx - sab * sax[c]) * factor;
        round_best(a, b, c, saa, sbb, sab2, sax[c] * d2, sbx * d2, na[c], nb[c]);
    }
    const float next = evaluate(p, na, nb, false, nullptr);
    return next < error ? next : error;
}

void prepare(Pixels& p) {
    for (int c = 0; c < 3; ++c) {
        float s = 0.0f;
        for (int i = 0; i < 16; ++i) s = s + p.x[i][c];
        p.sum[c] = s;
        p.mean[c] = s * 0.0625f;
        for (int i = 0; i < 16; ++i) p.d[i][c] = p.x[i][c] - p.mean[c];
    }
    float spread = 0.0f;
    for (int i = 0; i < 16; ++i) spread = spread + dot3(p.d[i], p.d[i]);
    p.spread = spread;
    float rr = 0.0f, rg = 0.0f, rb = 0.0f, gg = 0.0f, gb = 0.0f, bb = 0.0f;
    for (int i = 0; i < 16; ++i) {
        const float* d = p.d[i];
        rr = rr + d[0] * d[0], rg = rg + d[0] * d[1], rb = rb + d[0] * d[2];
        gg = gg + d[1] * d[1], gb = gb + d[1] * d[2], bb = bb + d[2] * d[2];
    }
    float v[3] = {rb, gb, bb};
    if (rr >= gg && rr >= bb) {
        v[0] = rr, v[1] = rg, v[2] = rb;
    } else if (gg >= bb) {
        v[0] = rg, v[1] = gg, v[2] = gb;
    }
    for (int step = 0; step < 3; ++step) {
        const float w[3] = {(rr * v[0] + rg * v[1]) + rb * v[2], (rg * v[0] + gg * v[1]) + gb * v[2],
                            (rb * v[0] + gb * v[1]) + bb * v[2]};
        const float m = vmax(vmax(w[0] < 0.0f ? -w[0] : w[0], w[1] < 0.0f ? -w[1] : w[1]),
                             w[2] < 0.0f ? -w[2] : w[2]);
        if (m > 0.0f) {
            const float inv = 1.0f / m;
            for (int c = 0; c < 3; ++c) v[c] = w[c] * inv;
        }
    }
    float key[16];
    int order[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = dot3(p.d[i], v);
        order[i] = i;
    }
    for (const Comparator& k : kNetwork.c)
        if (key[k.j] < key[k.i]) {
            std::swap(key[k.i], key[k.j]);
            std::swap(order[k.i], order[k.j]);
        }
    for (int c = 0; c < 3; ++c) p.prefix[0][c] = 0.0f;
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) p.prefix[i + 1][c] = p.prefix[i][c] + p.x[order[i]][c];
}

float single_colour_error(const Pixels& p) {
    float la[3], lb[3];
    for (int c = 0; c < 3; ++c) {
        const int v8 = static_cast<int>(trunc_f(p.mean[c] + 0.5f));
        const uint16_t pair = (c == 1 ? kSingleColour.six : kSingleColour.five)[v8];
        la[c] = static_cast<float>(pair >> 8);
        lb[c] = static_cast<float>(pair & 0xFF);
    }
    return evaluate(p, la, lb, false, nullptr);
}

// The default level's second look (bc/bc1_hq_encoder.cpp), which blocks above kSecondLookAbove get whatever the
// lists: every four-colour partition whose middle clusters hold pixels scored unrounded, the best of each first
// two cuts kept, the kSecondLooks best solved rounding each way, the best of them refined. Its error returned.
float second_look_error(const Pixels& p) {
    float centred[17][3];
    for (int k = 0; k <= 16; ++k)
        for (int c = 0; c < 3; ++c) centred[k][c] = p.prefix[k][c] - p.mean[c] * static_cast<float>(k);
    float top[kMostSecondLooks];
    for (float& t : top) t = std::bit_cast<float>(uint32_t{1023 - 1});
    uint32_t n = 0;
    for (int c1 = 0; c1 <= 16; ++c1) {
        n += 17 - c1;
        for (int c2 = c1 + 1; c2 <= 16; ++c2) {
            float pair[3];
            for (int c = 0; c < 3; ++c) pair[c] = centred[c1][c] + centred[c2][c];
            float row = std::bit_cast<float>(uint32_t{1023 - 1});
            ++n;
            for (int c3 = c2 + 1; c3 <= 16; ++c3, ++n) {
                float sa[3];
                for (int c = 0; c < 3; ++c) sa[c] = pair[c] + centred[c3][c];
                const float score = ((sa[0] * sa[0] + sa[1] * sa[1]) + sa[2] * sa[2]) * kTriangle.weight[n];
                row = vmax(row, std::bit_cast<float>((std::bit_cast<uint32_t>(score) & ~1023u) | (1023 - n)));
            }
            float key = row;
            for (int t = 0; t < kSecondLooks; ++t) {
                const float high = vmax(top[t], key);
                key = vmin(top[t], key);
                top[t] = high;
            }
        }
    }
    float best = kLargest, best_a[3] = {}, best_b[3] = {}, best_steps[16] = {};
    for (int t = 0; t < kSecondLooks; ++t) {
        const size_t at = 1023 - (std::bit_cast<uint32_t>(top[t]) & 1023);
        const PartitionSystem& s = kTriangle.s[at];
        const Partition part = kTriangle.p[at];
        float la[3], lb[3], steps[16];
        for (int c = 0; c < 3; ++c) {
            const float sax = (p.prefix[part.c1][c] + p.prefix[part.c2][c]) + p.prefix[part.c3][c];
            const float sbx = p.sum[c] * 3.0f - sax;
            const float a = (s.sbb * sax - s.sab * sbx) * s.factor;
            const float b = (s.saa * sbx - s.sab * sax) * s.factor;
            round_best(a, b, c, s.saa, s.sbb, s.sab2, sax * 6.0f, sbx * 6.0f, la[c], lb[c]);
        }
        const float e = evaluate(p, la, lb, false, steps);
        if (t == 0 || e < best) {
            best = e;
            std::memcpy(best_a, la, sizeof la);
            std::memcpy(best_b, lb, sizeof lb);
            std::memcpy(best_steps, steps, sizeof steps);
        }
    }
    return refined(p, best_a, best_b, best, best_steps);
}

// Every three-colour partition {c1, c2, 0} with a solvable system.
std::vector<Partition> three_colour_partitions() {
    std::vector<Partition> list;
    for (int c1 = 0; c1 <= 16; ++c1)
        for (int c2 = c1; c2 <= 16; ++c2) {
            const Partition part{static_cast<uint8_t>(c1), static_cast<uint8_t>(c2), 0};
            const PartitionSystem s = system_of(part, true);
            if (s.saa * s.sbb - s.sab * s.sab > 0.0f) list.push_back(part);
        }
    return list;
}

// What each training block makes of every partition: its estimated error (the search's ranking), its error under
// the exact palette (with the block's constant part, so that blocks pool), and for four-colour ones that
// error after a refinement.
struct Table {
    size_t blocks = 0, four = 0, three = 0;
    std::vector<float> rank4, error4, refined4, rank3, error3;
    std::vector<float> single, second;  // the single-colour endpoints, the second look (with the constant part)
};

// A training photograph resized by `geometry` (ImageMagick's Lanczos filter), as binary PPM in the cache folder
// after the first run; its pixels as 8-bit RGB.
bool load(const std::string& cache, const char* photo, const char* geometry, const char* tag,
          std::vector<uint8_t>& rgb, int& w, int& h) {
    std::string base = photo;
    base = base.substr(base.find('/') + 1);
    base = base.substr(0, base.find('.'));
    const std::string out = cache + "/" + base + "_" + tag + ".ppm";
    if (!std::filesystem::exists(out)) {
        const std::string command = "/usr/bin/convert '/usr/share/backgrounds/mate/" + std::string(photo) +
                                    "' -strip -filter Lanczos -resize " + geometry + " -depth 8 ppm:'" + out + "'";
        if (std::system(command.c_str()) != 0) return false;
    }
    FILE* f = std::fopen(out.c_str(), "rb");
    if (f == nullptr) return false;
    int top = 0;
    bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &top) == 3 && top == 255 && std::fgetc(f) != EOF;
    if (ok) {
        rgb.resize(size_t(w) * h * 3);
        ok = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
    }
    std::fclose(f);
    return ok;
}

int run(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    size_t four_count = 16, three_count = 4, every = 8;
    bool encoder = false, start_current = false, start_nearest = false;
    int passes = 0;
    std::string cache = "/tmp/bc1_partition_select";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--four" && i + 1 < argc) four_count = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--three" && i + 1 < argc) three_count = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--every" && i + 1 < argc) every = std::max(1ul, std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--objective" && i + 1 < argc) encoder = std::string(argv[++i]) == "encoder";
        else if (a == "--cache" && i + 1 < argc) cache = argv[++i];
        else if (a == "--start" && i + 1 < argc) {
            const std::string from = argv[++i];
            start_current = from == "current", start_nearest = from == "nearest";
        }
        else if (a == "--exchanges" && i + 1 < argc) passes = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bc1_partition_select [--four N] [--three N] [--objective nearest|encoder] "
                                 "[--every N] [--start empty|current|nearest] [--exchanges N] [--cache FOLDER]\n");
            return 2;
        }
    }
    std::error_code made;
    std::filesystem::create_directories(cache, made);
    const std::vector<Partition> threes = three_colour_partitions();
    Table t;
    t.four = kAllFourColourCount;
    t.three = threes.size();
    std::vector<PartitionSystem> three_systems;
    for (const Partition& part : threes) three_systems.push_back(system_of(part, true));

    const char* const photos[] = {"nature/TwoWings.jpg", "nature/YellowFlower.jpg"};
    const char* const scales[][2] = {{"100%", "full"}, {"x1024", "rows1024"}, {"50%", "half"}};
    size_t seen = 0;
    for (const char* photo : photos)
        for (const auto& scale : scales) {
            std::vector<uint8_t> rgb;
            int w = 0, h = 0;
            if (!load(cache, photo, scale[0], scale[1], rgb, w, h)) {
                std::fprintf(stderr, "bc1_partition_select: cannot read %s (apt-get install mate-backgrounds "
                                     "imagemagick)\n", photo);
                return 1;
            }
            for (int by = 0; by + 4 <= h; by += 4)
                for (int bx = 0; bx + 4 <= w; bx += 4, ++seen) {
                    if (seen % every != 0) continue;
                    Pixels p;
                    for (int i = 0; i < 16; ++i)
                        for (int c = 0; c < 3; ++c)
                            p.x[i][c] = rgb[((size_t(by) + i / 4) * w + bx + i % 4) * 3 + c];
                    prepare(p);
                    for (size_t n = 0; n < t.four; ++n) {
                        float la[3], lb[3], steps[16];
                        t.rank4.push_back(solve(p, kAllFourColour.p[n], kAllFourColour.s[n], false, la, lb));
                        const float e = evaluate(p, la, lb, false, steps);
                        t.error4.push_back(e + p.spread);
                        t.refined4.push_back(refined(p, la, lb, e, steps) + p.spread);
                    }
                    for (size_t n = 0; n < t.three; ++n) {
                        float la[3], lb[3];
                        t.rank3.push_back(solve(p, threes[n], three_systems[n], true, la, lb));
                        t.error3.push_back(evaluate(p, la, lb, true, nullptr) + p.spread);
                    }
                    t.single.push_back(single_colour_error(p) + p.spread);
                    t.second.push_back(second_look_error(p) + p.spread);
                    ++t.blocks;
                }
        }
    std::printf("%zu training blocks (every %zu of %zu), objective %s\n", t.blocks, every, seen,
                encoder ? "encoder" : "nearest");

    // Partition-major copies: the searches below sweep one partition over every block.
    auto by_partition = [&](const std::vector<float>& v, size_t total) {
        std::vector<float> out(v.size());
        for (size_t b = 0; b < t.blocks; ++b)
            for (size_t n = 0; n < total; ++n) out[n * t.blocks + b] = v[b * total + n];
        return out;
    };
    const std::vector<float> rank4 = by_partition(t.rank4, t.four), error4 = by_partition(t.error4, t.four),
                             refined4 = by_partition(t.refined4, t.four), rank3 = by_partition(t.rank3, t.three),
                             error3 = by_partition(t.error3, t.three);
    t.rank4 = {}, t.error4 = {}, t.refined4 = {}, t.rank3 = {}, t.error3 = {};

    // A block's result from one mode's list (indices into that mode's partitions, in list order).
    auto mode_result = [&](const std::vector<size_t>& list, bool three, size_t b) {
        const std::vector<float>& rank = three ? rank3 : rank4;
        const std::vector<float>& got = three ? error3 : (encoder ? refined4 : error4);
        float best_rank = kLargest, result = kLargest;
        for (size_t n : list) {
            const size_t at = n * t.blocks + b;
            if (encoder ? rank[at] < best_rank : got[at] < result) best_rank = rank[at], result = got[at];
        }
        return result;
    };
    auto block_error = [&](size_t b, float four, float three) {
        float e = std::min(four, three);
        if (encoder) e = std::min(e, t.single[b]);
        if (encoder && e > kSecondLookAbove) e = std::min(e, t.second[b]);
        return double(e);
    };
    auto psnr = [&](double sum) { return 10.0 * std::log10(255.0 * 255.0 * 48.0 * double(t.blocks) / sum); };
    auto pooled = [&](const std::vector<size_t>& four, const std::vector<size_t>& three) {
        double sum = 0.0;
        for (size_t b = 0; b < t.blocks; ++b)
            sum += block_error(b, mode_result(four, false, b), three.empty() ? kLargest : mode_result(three, true, b));
        return sum;
    };

    // The pooled error with entry `skip` of one mode's list replaced by partition n (skip == list size: n added),
    // the other mode's results held in `other`. Per block the list's best and second best entries are kept, so each
    // trial is one pass over the blocks.
    struct Standing {
        std::vector<float> first_rank, first, second_rank, second;
        std::vector<size_t> first_at;
    };
    auto standing_of = [&](const std::vector<size_t>& list, bool three) {
        Standing s;
        const std::vector<float>& rank = three ? rank3 : rank4;
        const std::vector<float>& got = three ? error3 : (encoder ? refined4 : error4);
        s.first_rank.assign(t.blocks, kLargest), s.first.assign(t.blocks, kLargest);
        s.second_rank.assign(t.blocks, kLargest), s.second.assign(t.blocks, kLargest);
        s.first_at.assign(t.blocks, list.size());
        for (size_t b = 0; b < t.blocks; ++b)
            for (size_t k = 0; k < list.size(); ++k) {
                const size_t at = list[k] * t.blocks + b;
                const float key = encoder ? rank[at] : got[at];
                if (key < s.first_rank[b]) {
                    s.second_rank[b] = s.first_rank[b], s.second[b] = s.first[b];
                    s.first_rank[b] = key, s.first[b] = got[at], s.first_at[b] = k;
                } else if (key < s.second_rank[b]) {
                    s.second_rank[b] = key, s.second[b] = got[at];
                }
            }
        return s;
    };
    auto trial = [&](const Standing& s, size_t skip, size_t n, bool three, const std::vector<float>& other) {
        const std::vector<float>& rank = three ? rank3 : rank4;
        const std::vector<float>& got = three ? error3 : (encoder ? refined4 : error4);
        double sum = 0.0;
        for (size_t b = 0; b < t.blocks; ++b) {
            const bool lost = s.first_at[b] == skip;
            float key = lost ? s.second_rank[b] : s.first_rank[b];
            float result = lost ? s.second[b] : s.first[b];
            const size_t at = n * t.blocks + b;
            const float k = encoder ? rank[at] : got[at];
            if (k < key) result = got[at];
            sum += three ? block_error(b, other[b], result) : block_error(b, result, other[b]);
        }
        return sum;
    };
    auto results_of = [&](const std::vector<size_t>& list, bool three) {
        std::vector<float> r(t.blocks, kLargest);
        if (!list.empty())
            for (size_t b = 0; b < t.blocks; ++b) r[b] = mode_result(list, three, b);
        return r;
    };
    auto name_of = [&](size_t n, bool three) { return three ? threes[n] : kAllFourColour.p[n]; };
    auto index_of = [&](Partition part, bool three) {
        const size_t total = three ? t.three : t.four;
        for (size_t n = 0; n < total; ++n) {
            const Partition q = name_of(n, three);
            if (q.c1 == part.c1 && q.c2 == part.c2 && (three || q.c3 == part.c3)) return n;
        }
        return total;
    };

    std::vector<size_t> four, three;
    if (start_current) {
        for (const Partition& part : kFourColourPartitions) four.push_back(index_of(part, false));
        for (const Partition& part : kThreeColourPartitions) three.push_back(index_of(part, true));
        four.resize(std::min(four.size(), four_count)), three.resize(std::min(three.size(), three_count));
        std::printf("start: the current lists, %.4f dB\n", psnr(pooled(four, three)));
    }
    // With --start nearest the greedy steps take the nearest objective and the exchanges the one asked for.
    const bool exchange_encoder = encoder;
    if (start_nearest) encoder = false;
    // Greedy: each step adds the partition that lowers the pooled error most (four-colour mode first, three-colour
    // mode absent; then three-colour mode given the four-colour list).
    for (int mode = 0; mode < 2; ++mode) {
        const bool is_three = mode == 1;
        std::vector<size_t>& list = is_three ? three : four;
        const size_t count = is_three ? three_count : four_count;
        const std::vector<float> other = is_three ? results_of(four, false) : results_of(three, true);
        while (list.size() < count) {
            const Standing s = standing_of(list, is_three);
            double best_sum = 1e300;
            size_t best = 0;
            for (size_t n = 0; n < (is_three ? t.three : t.four); ++n) {
                if (std::find(list.begin(), list.end(), n) != list.end()) continue;
                const double sum = trial(s, list.size(), n, is_three, other);
                if (sum < best_sum) best_sum = sum, best = n;
            }
            list.push_back(best);
            const Partition part = name_of(best, is_three);
            std::printf("%s {%d, %d, %d}  %.4f dB\n", is_three ? "three" : "four", part.c1, part.c2, part.c3,
                        psnr(best_sum));
        }
    }
    std::printf("after the greedy steps: %.4f dB\n", psnr(pooled(four, three)));
    encoder = exchange_encoder;
    if (start_nearest) std::printf("under the %s objective: %.4f dB\n", encoder ? "encoder" : "nearest",
                                   psnr(pooled(four, three)));

    // Exchanges: the best single replacement of an entry by a partition not listed, in either mode, while it lowers
    // the pooled error.
    for (int pass = 0; pass < passes; ++pass) {
        double base = pooled(four, three), best_sum = base;
        bool best_three = false;
        size_t best_skip = 0, best_n = 0;
        for (int mode = 0; mode < 2; ++mode) {
            const bool is_three = mode == 1;
            const std::vector<size_t>& list = is_three ? three : four;
            const std::vector<float> other = is_three ? results_of(four, false) : results_of(three, true);
            const Standing s = standing_of(list, is_three);
            for (size_t skip = 0; skip < list.size(); ++skip)
                for (size_t n = 0; n < (is_three ? t.three : t.four); ++n) {
                    if (std::find(list.begin(), list.end(), n) != list.end()) continue;
                    const double sum = trial(s, skip, n, is_three, other);
                    if (sum < best_sum) best_sum = sum, best_three = is_three, best_skip = skip, best_n = n;
                }
        }
        if (!(best_sum < base * (1.0 - 1e-6))) break;
        std::vector<size_t>& list = best_three ? three : four;
        const Partition was = name_of(list[best_skip], best_three), now = name_of(best_n, best_three);
        list[best_skip] = best_n;
        std::printf("exchange %d: %s {%d, %d, %d} for {%d, %d, %d}  %.4f dB\n", pass + 1,
                    best_three ? "three" : "four", now.c1, now.c2, now.c3, was.c1, was.c2, was.c3, psnr(best_sum));
    }

    std::printf("\nconstexpr Partition kFourColourPartitions[] = {");
    for (size_t k = 0; k < four.size(); ++k) {
        const Partition part = name_of(four[k], false);
        std::printf("%s {%d, %d, %d},", k % 8 == 0 ? "\n   " : "", part.c1, part.c2, part.c3);
    }
    std::printf("\n};\nconstexpr Partition kThreeColourPartitions[] = {");
    for (size_t k = 0; k < three.size(); ++k)
        std::printf("%s{%d, %d, 0}", k == 0 ? "" : ", ", name_of(three[k], true).c1, name_of(three[k], true).c2);
    std::printf("};\nthese lists: %.4f dB\n", psnr(pooled(four, three)));
    return 0;
}

}  // namespace
}  // namespace converter

int main(int argc, char** argv) { return converter::run(argc, argv); }
