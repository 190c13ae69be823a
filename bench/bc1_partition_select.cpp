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
// Each partition is solved and rounded by the encoder's own steps (bc/bc1_hq_steps.h: the stiffer endpoint first),
// and its error taken under the exact palette, each pixel at its nearest entry. Two objectives:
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
#include "bc/bc1_hq_steps.h"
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

// The refinement of a four-colour candidate (the encoder's own step): its error after one refinement, never above
// its own.
float refined(const Pixels& p, const float* la, const float* lb, float error, const float* steps) {
    Candidate k{{la[0], la[1], la[2]}, {lb[0], lb[1], lb[2]}, false, error};
    refine(p, k, steps);
    return k.error;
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
                        t.rank4.push_back(solve(p.prefix, p.sum, kAllFourColour.p[n], kAllFourColour.s[n], false, la, lb));
                        const float e = evaluate(p, la, lb, false, steps);
                        t.error4.push_back(e + p.spread);
                        t.refined4.push_back(refined(p, la, lb, e, steps) + p.spread);
                    }
                    for (size_t n = 0; n < t.three; ++n) {
                        float la[3], lb[3];
                        t.rank3.push_back(solve(p.prefix, p.sum, threes[n], three_systems[n], true, la, lb));
                        t.error3.push_back(evaluate(p, la, lb, true, nullptr) + p.spread);
                    }
                    t.single.push_back(single_colour(p).error + p.spread);
                    t.second.push_back(second_look(p, kSecondLooks).error + p.spread);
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
