// Chooses the default level's fixed partition lists of the high-quality BC1 encoder (kFourColourPartitions and
// kThreeColourPartitions in bc/bc1_hq_tables.h) on training photographs: greedily (each step adds the partition
// that lowers the training blocks' pooled squared RGB error most, given those already chosen, each block taking its
// best), then by exchanges (the one replacement of a listed partition by an unlisted one that lowers the pooled
// error most, while one does).
//
// Training photographs, never the benchmark's own (bc1_hq_measure's eleven):
//   default     the two photographs of Debian's mate-backgrounds that bc1_hq_measure does NOT measure
//               (nature/TwoWings.jpg and nature/YellowFlower.jpg), each at three sizes (as it comes, 1024 rows as the
//               measured set is made, and half; Lanczos), made into the cache folder on the first run
//   --photos F  every binary PPM (*.ppm) in folder F, in the order of their names, as they are. The lists in
//               bc/bc1_hq_tables.h were chosen (--objective decoders --start FILE of the lists before --every 8)
//               on 30 images: twelve photographs of Debian's plasma-workspace-wallpapers (4:5.27.5-2;
//               usr/share/wallpapers/NAME/contents/images/, the largest image of BytheWater, ColdRipple,
//               ColorfulCups, DarkestHour, EveningGlow, FallenLeaf, Grey, Kite, OneStandsOut, Path, Volna and
//               summer_1am), each prepared twice with ImageMagick, its centre square resized to 1024 x 1024 as the
//               benchmark's photographs are (convert IN -strip -filter Lanczos -resize 1024x1024^ -gravity center
//               -extent 1024x1024 -alpha off -depth 8 ppm:OUT) and whole at 1280 pixels wide (-resize 1280x in
//               place of the last three steps), and the default set's six images of the two mate photographs
//               (the other packages of wallpapers in Debian that were looked at, lomiri-wallpapers,
//               ukui-wallpapers and gnome-backgrounds, hold graphics, not photographs)
// Of the blocks in that order, every N-th is taken (--every).
//
// Each partition is solved and rounded by the encoder's own steps (bc/bc1_hq_steps.h: the stiffer endpoint first).
// Three objectives:
//   nearest   each block takes the least error under the exact palette (each pixel at its nearest entry) of any
//             listed partition of either mode (how the lists were first chosen)
//   encoder   each block takes what the default level's search makes of the lists: per mode the listed partition of
//             least estimated error (the first of equals), the four-colour one refined once, the better mode or the
//             block's single-colour endpoints, and above the second look's threshold the second look's result
//             (which does not depend on the lists) when that is better; its error under the exact palette
//   decoders  the same choice, scored as the benchmark scores: the winner's summed squared error under the three
//             decoders after the level's fit to them (bc1hq::fitted_error)
// Greedy steps choose the four-colour list first (three-colour mode then absent), then the three-colour list given
// it. --start current starts from the lists in bc/bc1_hq_tables.h, --start FILE from lists printed by this tool
// (the integers of its two initialisers, in order); --start nearest takes the greedy steps under the nearest
// objective and the exchanges under the one asked for. No exchange is taken that leaves inexact one of the
// blocks the level must encode exactly (tests/unit/bc1_hq_encoder_test.cpp: blocks of one palette's colours, and
// midpoints only three-colour mode reaches) that the lists before it encoded exactly. --threads spreads the work
// over that many threads (the result does not depend on it).
//
// Usage: bc1_partition_select [--four N] [--three N] [--objective nearest|encoder|decoders]
//                             [--start empty|current|nearest|FILE] [--exchanges N] [--every N] [--photos FOLDER]
//                             [--cache FOLDER] [--threads N]
// Prints each step with the pooled PSNR after it (over the three decoders for the decoders objective), then the
// lists as C++ initialisers and the share of blocks that get the second look with them. With --exchanges 0 it
// scores given lists, on any photographs.
#include "bc/bc1_hq_steps.h"
#include "bc/bc1_hq_tables.h"
#include "bc/decoders.h"
#include "rows/rows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace converter {
namespace {

using namespace bc1hq;

// The refinement of a four-colour candidate (the encoder's own step): the candidate after one refinement, never
// worse than before.
Candidate refined(const Pixels& p, const float* la, const float* lb, float error, const float* steps) {
    Candidate k{{la[0], la[1], la[2]}, {lb[0], lb[1], lb[2]}, false, error};
    refine(p, k, steps);
    return k;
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

// Runs fn(begin, end) over [0, count) in `threads` contiguous slices at once.
template <typename Fn>
void in_parallel(size_t count, size_t threads, Fn&& fn) {
    threads = std::max<size_t>(1, std::min(threads, count));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { fn(count * t / threads, count * (t + 1) / threads); });
    for (std::thread& thread : pool) thread.join();
}

// A binary PPM's pixels as 8-bit RGB.
bool read_ppm(const std::string& path, std::vector<uint8_t>& rgb, int& w, int& h) {
    FILE* f = std::fopen(path.c_str(), "rb");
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

// A mate-backgrounds photograph resized by `geometry` (ImageMagick's Lanczos filter), as binary PPM in the cache
// folder after the first run; its path.
bool prepare_mate(const std::string& cache, const char* photo, const char* geometry, const char* tag,
                  std::string& out) {
    std::string base = photo;
    base = base.substr(base.find('/') + 1);
    base = base.substr(0, base.find('.'));
    out = cache + "/" + base + "_" + tag + ".ppm";
    if (std::filesystem::exists(out)) return true;
    const std::string command = "/usr/bin/convert '/usr/share/backgrounds/mate/" + std::string(photo) +
                                "' -strip -filter Lanczos -resize " + geometry + " -depth 8 ppm:'" + out + "'";
    return std::system(command.c_str()) == 0;
}

// A block's result from one mode's list: its error under the exact palette (less the block's constant part) and
// its score (the same, or under the decoders after the fit).
struct Result {
    float got, fit;
};
constexpr Result kNone = {kLargest, kLargest};

// The library decoder's 8-bit RGB of a BC1 block.
void decoded_rgb(const uint8_t* block, uint8_t (*rgb)[3]) {
    alignas(16) Float4 px[16];
    decode_bc1_block(px, block);
    uint8_t rgba[64];
    pack_row(rgba, sizeof rgba, DXGI_FORMAT_R8G8B8A8_UNORM, px, 16);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) rgb[i][c] = rgba[4 * i + c];
}

// The blocks of known best encoding that the unit tests hold the level to: the colours of one palette (c0, c1) in
// the given numbers of codes 0, 2, 3, 1 along the block, and twelve midpoints of black and (1, 2, 1) levels with
// four black pixels.
std::vector<Pixels> exact_blocks() {
    struct Case {
        uint16_t c0, c1;
        int counts[4];
    };
    const Case cases[] = {{0xFFFF, 0x0000, {8, 8, 0, 0}}, {0xFFFF, 0x0000, {15, 1, 0, 0}},
                          {0x8410, 0x4208, {6, 10, 0, 0}}, {0xFFFF, 0x0000, {4, 4, 4, 4}},
                          {0xF800, 0x001F, {4, 4, 4, 4}}, {0x07E0, 0x0120, {2, 6, 4, 4}},
                          {0xEDB5, 0xA38E, {3, 5, 6, 2}}, {0x10A6, 0x0843, {5, 3, 4, 4}}};
    std::vector<Pixels> blocks;
    for (const Case& c : cases) {
        const uint8_t block[8] = {uint8_t(c.c0), uint8_t(c.c0 >> 8), uint8_t(c.c1), uint8_t(c.c1 >> 8), 0xE4, 0, 0, 0};
        uint8_t palette[16][3];
        decoded_rgb(block, palette);
        Pixels p;
        int i = 0;
        for (int code : {0, 2, 3, 1})
            for (int n = 0; n < c.counts[code]; ++n, ++i)
                for (int ch = 0; ch < 3; ++ch) p.x[i][ch] = palette[code][ch];
        blocks.push_back(p);
    }
    const uint8_t three[8] = {0x00, 0x00, 0x41, 0x08, 0x0A, 0, 0, 0};  // codes 2, 2, 0, ...: the midpoint, then black
    uint8_t rgb[16][3];
    decoded_rgb(three, rgb);
    Pixels p;
    for (int i = 0; i < 16; ++i)
        for (int ch = 0; ch < 3; ++ch) p.x[i][ch] = rgb[i < 12 ? 0 : 2][ch];
    blocks.push_back(p);
    for (Pixels& b : blocks) prepare(b);
    return blocks;
}

// Whether the default level's finish of `k` decodes to the block's pixels exactly under the library decoder.
bool exact(const Pixels& p, const Candidate& k) {
    uint8_t block[8], rgb[16][3];
    write_fitted(p, k, block);
    decoded_rgb(block, rgb);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            if (float(rgb[i][c]) != p.x[i][c]) return false;
    return true;
}

int run(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    size_t four_count = 16, three_count = 4, every = 8, threads = 1;
    enum class Objective { nearest, encoder, decoders } objective = Objective::nearest;
    bool start_current = false, start_nearest = false;
    std::string start_file;
    int passes = 0;
    std::string cache = "/tmp/bc1_partition_select", photo_folder;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--four" && i + 1 < argc) four_count = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--three" && i + 1 < argc) three_count = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--every" && i + 1 < argc) every = std::max(1ul, std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--threads" && i + 1 < argc) threads = std::max(1ul, std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--objective" && i + 1 < argc) {
            const std::string o = argv[++i];
            objective = o == "decoders" ? Objective::decoders
                        : o == "encoder" ? Objective::encoder
                                         : Objective::nearest;
        }
        else if (a == "--cache" && i + 1 < argc) cache = argv[++i];
        else if (a == "--photos" && i + 1 < argc) photo_folder = argv[++i];
        else if (a == "--start" && i + 1 < argc) {
            const std::string from = argv[++i];
            start_current = from == "current", start_nearest = from == "nearest";
            if (!start_current && !start_nearest && from != "empty") start_file = from;
        }
        else if (a == "--exchanges" && i + 1 < argc) passes = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bc1_partition_select [--four N] [--three N] [--objective "
                                 "nearest|encoder|decoders] [--every N] [--start empty|current|nearest|FILE] "
                                 "[--exchanges N] [--photos FOLDER] [--cache FOLDER] [--threads N]\n");
            return 2;
        }
    }
    const bool decoders = objective == Objective::decoders;
    const std::vector<Partition> threes = three_colour_partitions();
    const size_t four_total = kAllFourColourCount, three_total = threes.size();
    std::vector<PartitionSystem> three_systems;
    for (const Partition& part : threes) three_systems.push_back(system_of(part, true));

    // The training photographs' paths.
    std::vector<std::string> paths;
    if (!photo_folder.empty()) {
        std::error_code listed;
        for (const auto& entry : std::filesystem::directory_iterator(photo_folder, listed))
            if (entry.path().extension() == ".ppm") paths.push_back(entry.path().string());
        std::sort(paths.begin(), paths.end());
        if (paths.empty()) {
            std::fprintf(stderr, "bc1_partition_select: no .ppm file in %s\n", photo_folder.c_str());
            return 1;
        }
    } else {
        std::error_code made;
        std::filesystem::create_directories(cache, made);
        const char* const photos[] = {"nature/TwoWings.jpg", "nature/YellowFlower.jpg"};
        const char* const scales[][2] = {{"100%", "full"}, {"x1024", "rows1024"}, {"50%", "half"}};
        for (const char* photo : photos)
            for (const auto& scale : scales) {
                std::string out;
                if (!prepare_mate(cache, photo, scale[0], scale[1], out)) {
                    std::fprintf(stderr, "bc1_partition_select: cannot read %s (apt-get install mate-backgrounds "
                                         "imagemagick)\n", photo);
                    return 1;
                }
                paths.push_back(out);
            }
    }

    // The training blocks, prepared.
    std::vector<Pixels> blocks;
    size_t seen = 0;
    for (const std::string& path : paths) {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        if (!read_ppm(path, rgb, w, h)) {
            std::fprintf(stderr, "bc1_partition_select: cannot read %s\n", path.c_str());
            return 1;
        }
        for (int by = 0; by + 4 <= h; by += 4)
            for (int bx = 0; bx + 4 <= w; bx += 4, ++seen) {
                if (seen % every != 0) continue;
                Pixels p;
                for (int i = 0; i < 16; ++i)
                    for (int c = 0; c < 3; ++c)
                        p.x[i][c] = rgb[((size_t(by) + i / 4) * w + bx + i % 4) * 3 + c];
                blocks.push_back(p);
            }
    }
    const size_t count = blocks.size();

    // What each training block makes of every partition, partition-major (the searches below sweep one partition
    // over every block): its estimated error (the search's ranking), its error under the exact palette (four-colour
    // ones as they come and after a refinement), and with the decoders objective the refined or three-colour
    // candidate's error under the decoders after the fit. Errors under the exact palette leave out the block's
    // constant part (spread), as the encoder's do.
    const bool keep_unrefined = objective == Objective::nearest || start_nearest;
    std::vector<float> rank4(four_total * count), error4(keep_unrefined ? four_total * count : 0),
        refined4(four_total * count), fit4(decoders ? four_total * count : 0), rank3(three_total * count),
        error3(three_total * count), fit3(decoders ? three_total * count : 0);
    std::vector<float> spread(count), single(count), single_fit(count), second(count), second_fit(count);
    in_parallel(count, threads, [&](size_t begin, size_t end) {
        for (size_t b = begin; b < end; ++b) {
            Pixels& p = blocks[b];
            prepare(p);
            for (size_t n = 0; n < four_total; ++n) {
                float la[3], lb[3], steps[16];
                rank4[n * count + b] = solve(p.prefix, p.sum, kAllFourColour.p[n], kAllFourColour.s[n], false, la, lb);
                const float e = evaluate(p, la, lb, false, steps);
                if (keep_unrefined) error4[n * count + b] = e;
                const Candidate k = refined(p, la, lb, e, steps);
                refined4[n * count + b] = k.error;
                if (decoders) fit4[n * count + b] = fitted_error(p, k);
            }
            for (size_t n = 0; n < three_total; ++n) {
                Candidate k{};
                k.three = true;
                rank3[n * count + b] = solve(p.prefix, p.sum, threes[n], three_systems[n], true, k.a, k.b);
                k.error = evaluate(p, k.a, k.b, true, nullptr);
                error3[n * count + b] = k.error;
                if (decoders) fit3[n * count + b] = fitted_error(p, k);
            }
            spread[b] = p.spread;
            const Candidate one = single_colour(p), again = second_look(p, kSecondLooks);
            single[b] = one.error, second[b] = again.error;
            if (decoders) single_fit[b] = fitted_error(p, one), second_fit[b] = fitted_error(p, again);
        }
    });
    blocks = {};

    // The blocks of known best encoding, each partition's candidate as the level finishes it: its key, its error
    // under the exact palette, and whether it comes out exact.
    struct Pinned {
        Pixels p;
        std::vector<float> key4, got4, key3, got3;
        std::vector<bool> exact4, exact3;
        float single, second;
        bool single_exact, second_exact;
    };
    std::vector<Pinned> pinned;
    for (const Pixels& p : exact_blocks()) {
        Pinned q{p, {}, {}, {}, {}, {}, {}, 0.0f, 0.0f, false, false};
        for (size_t n = 0; n < four_total; ++n) {
            float la[3], lb[3], steps[16];
            q.key4.push_back(solve(p.prefix, p.sum, kAllFourColour.p[n], kAllFourColour.s[n], false, la, lb));
            const Candidate k = refined(p, la, lb, evaluate(p, la, lb, false, steps), steps);
            q.got4.push_back(k.error), q.exact4.push_back(exact(p, k));
        }
        for (size_t n = 0; n < three_total; ++n) {
            Candidate k{};
            k.three = true;
            q.key3.push_back(solve(p.prefix, p.sum, threes[n], three_systems[n], true, k.a, k.b));
            k.error = evaluate(p, k.a, k.b, true, nullptr);
            q.got3.push_back(k.error), q.exact3.push_back(exact(p, k));
        }
        const Candidate one = single_colour(p), again = second_look(p, kSecondLooks);
        q.single = one.error, q.second = again.error;
        q.single_exact = exact(p, one), q.second_exact = exact(p, again);
        pinned.push_back(q);
    }
    // How many of them the level encodes exactly with the given lists (its own choice, under the exact palette).
    auto exact_count = [&](const std::vector<size_t>& four, const std::vector<size_t>& three) {
        size_t exact_ones = 0;
        for (const Pinned& q : pinned) {
            auto pick = [&](const std::vector<size_t>& list, const std::vector<float>& key,
                            const std::vector<float>& got, const std::vector<bool>& ex, float& e, bool& is) {
                float best_key = kLargest;
                size_t at = list.size();
                for (size_t k = 0; k < list.size(); ++k)
                    if (key[list[k]] < best_key) best_key = key[list[k]], at = k;
                if (at < list.size() && got[list[at]] < e) e = got[list[at]], is = ex[list[at]];
            };
            float e = q.single;
            bool is = q.single_exact;
            pick(four, q.key4, q.got4, q.exact4, e, is);
            pick(three, q.key3, q.got3, q.exact3, e, is);
            if (e + q.p.spread > kSecondLookAbove && q.second < e) is = q.second_exact;
            exact_ones += is ? 1 : 0;
        }
        return exact_ones;
    };

    std::printf("%zu training blocks (every %zu of %zu in %zu photographs), objective %s\n", count, every, seen,
                paths.size(), decoders ? "decoders" : objective == Objective::encoder ? "encoder" : "nearest");

    // Which arrays a mode's choice reads: the key it ranks by, the error it compares under the exact palette, the
    // score.
    struct Mode {
        const float *key, *got, *fit;
    };
    auto mode_of = [&](bool three) {
        const float* rank = three ? rank3.data() : rank4.data();
        const float* got = three ? error3.data()
                           : objective == Objective::nearest ? error4.data()
                                                              : refined4.data();
        const float* fit = decoders ? (three ? fit3.data() : fit4.data()) : got;
        return Mode{objective == Objective::nearest ? got : rank, got, fit};
    };
    // A block's score from its two modes' results (decoders: the whole error; else with the constant part added).
    auto block_error = [&](size_t b, Result four, Result three) {
        if (objective == Objective::nearest) return double(std::min(four.got, three.got) + spread[b]);
        float e = single[b], fit = single_fit[b];
        if (four.got < e) e = four.got, fit = four.fit;
        if (three.got < e) e = three.got, fit = three.fit;
        if (e + spread[b] > kSecondLookAbove && second[b] < e) e = second[b], fit = second_fit[b];
        if (!decoders) return double(e + spread[b]);
        return double(spread[b] == 0.0f ? single_fit[b] : fit);
    };
    auto psnr = [&](double sum) {
        return 10.0 * std::log10(255.0 * 255.0 * 48.0 * (decoders ? 3.0 : 1.0) * double(count) / sum);
    };
    // A block's result from one mode's list (indices into that mode's partitions, in list order): the first of the
    // least key.
    auto mode_result = [&](const std::vector<size_t>& list, bool three, size_t b) {
        const Mode m = mode_of(three);
        float best_key = kLargest;
        Result r = kNone;
        for (size_t n : list) {
            const size_t at = n * count + b;
            if (m.key[at] < best_key) best_key = m.key[at], r = {m.got[at], m.fit[at]};
        }
        return r;
    };
    auto pooled = [&](const std::vector<size_t>& four, const std::vector<size_t>& three) {
        double sum = 0.0;
        for (size_t b = 0; b < count; ++b)
            sum += block_error(b, mode_result(four, false, b), three.empty() ? kNone : mode_result(three, true, b));
        return sum;
    };

    // The pooled error with entry `skip` of one mode's list replaced by partition n (skip == list size: n added),
    // the other mode's results held in `other`. Per block the list's best and second best entries are kept, so each
    // trial is one pass over the blocks.
    struct Standing {
        std::vector<float> first_key, second_key;
        std::vector<Result> first, second;
        std::vector<size_t> first_at;
    };
    auto standing_of = [&](const std::vector<size_t>& list, bool three) {
        Standing s;
        const Mode m = mode_of(three);
        s.first_key.assign(count, kLargest), s.first.assign(count, kNone);
        s.second_key.assign(count, kLargest), s.second.assign(count, kNone);
        s.first_at.assign(count, list.size());
        for (size_t b = 0; b < count; ++b)
            for (size_t k = 0; k < list.size(); ++k) {
                const size_t at = list[k] * count + b;
                const float key = m.key[at];
                if (key < s.first_key[b]) {
                    s.second_key[b] = s.first_key[b], s.second[b] = s.first[b];
                    s.first_key[b] = key, s.first[b] = {m.got[at], m.fit[at]}, s.first_at[b] = k;
                } else if (key < s.second_key[b]) {
                    s.second_key[b] = key, s.second[b] = {m.got[at], m.fit[at]};
                }
            }
        return s;
    };
    auto trial = [&](const Standing& s, size_t skip, size_t n, bool three, const std::vector<Result>& other) {
        const Mode m = mode_of(three);
        double sum = 0.0;
        for (size_t b = 0; b < count; ++b) {
            const bool lost = s.first_at[b] == skip;
            const float key = lost ? s.second_key[b] : s.first_key[b];
            Result result = lost ? s.second[b] : s.first[b];
            const size_t at = n * count + b;
            if (m.key[at] < key) result = {m.got[at], m.fit[at]};
            sum += three ? block_error(b, other[b], result) : block_error(b, result, other[b]);
        }
        return sum;
    };
    // The trials (skip, n) of one mode at once, their sums in the order given.
    auto trials = [&](const Standing& s, const std::vector<std::pair<size_t, size_t>>& cases, bool three,
                      const std::vector<Result>& other) {
        std::vector<double> sums(cases.size());
        in_parallel(cases.size(), threads, [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) sums[k] = trial(s, cases[k].first, cases[k].second, three, other);
        });
        return sums;
    };
    auto results_of = [&](const std::vector<size_t>& list, bool three) {
        std::vector<Result> r(count, kNone);
        if (!list.empty())
            for (size_t b = 0; b < count; ++b) r[b] = mode_result(list, three, b);
        return r;
    };
    auto name_of = [&](size_t n, bool three) { return three ? threes[n] : kAllFourColour.p[n]; };
    auto index_of = [&](Partition part, bool three) {
        const size_t total = three ? three_total : four_total;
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
    } else if (!start_file.empty()) {
        FILE* f = std::fopen(start_file.c_str(), "r");
        std::vector<int> v;
        for (int c = f != nullptr ? std::fgetc(f) : EOF, n = -1;; c = std::fgetc(f)) {
            if (c >= '0' && c <= '9') n = (n < 0 ? 0 : n * 10) + (c - '0');
            else if (n >= 0) v.push_back(n), n = -1;
            if (c == EOF) break;
        }
        if (f != nullptr) std::fclose(f);
        if (v.size() < 3 * (four_count + three_count)) {
            std::fprintf(stderr, "bc1_partition_select: %s holds no %zu + %zu partitions\n", start_file.c_str(),
                         four_count, three_count);
            return 1;
        }
        auto part_at = [&](size_t k) {
            return Partition{uint8_t(v[3 * k]), uint8_t(v[3 * k + 1]), uint8_t(v[3 * k + 2])};
        };
        for (size_t k = 0; k < four_count; ++k) four.push_back(index_of(part_at(k), false));
        for (size_t k = 0; k < three_count; ++k) three.push_back(index_of(part_at(four_count + k), true));
        if (std::find(four.begin(), four.end(), four_total) != four.end() ||
            std::find(three.begin(), three.end(), three_total) != three.end()) {
            std::fprintf(stderr, "bc1_partition_select: %s lists an unsolvable partition\n", start_file.c_str());
            return 1;
        }
        std::printf("start: the lists of %s, %.4f dB, %zu of %zu blocks of known best encoding exact\n",
                    start_file.c_str(), psnr(pooled(four, three)), exact_count(four, three), pinned.size());
    }
    // With --start nearest the greedy steps take the nearest objective and the exchanges the one asked for.
    const Objective exchange_objective = objective;
    if (start_nearest) objective = Objective::nearest;
    // Greedy: each step adds the partition that lowers the pooled error most (four-colour mode first, three-colour
    // mode absent; then three-colour mode given the four-colour list).
    for (int mode = 0; mode < 2; ++mode) {
        const bool is_three = mode == 1;
        std::vector<size_t>& list = is_three ? three : four;
        const size_t wanted = is_three ? three_count : four_count;
        const std::vector<Result> other = is_three ? results_of(four, false) : results_of(three, true);
        while (list.size() < wanted) {
            const Standing s = standing_of(list, is_three);
            std::vector<std::pair<size_t, size_t>> cases;
            for (size_t n = 0; n < (is_three ? three_total : four_total); ++n)
                if (std::find(list.begin(), list.end(), n) == list.end()) cases.push_back({list.size(), n});
            const std::vector<double> sums = trials(s, cases, is_three, other);
            const size_t best = size_t(std::min_element(sums.begin(), sums.end()) - sums.begin());
            list.push_back(cases[best].second);
            const Partition part = name_of(cases[best].second, is_three);
            std::printf("%s {%d, %d, %d}  %.4f dB\n", is_three ? "three" : "four", part.c1, part.c2, part.c3,
                        psnr(sums[best]));
        }
    }
    std::printf("after the greedy steps: %.4f dB\n", psnr(pooled(four, three)));
    objective = exchange_objective;
    if (start_nearest) std::printf("under the asked objective: %.4f dB\n", psnr(pooled(four, three)));

    // Exchanges: the best single replacement of an entry by a partition not listed, in either mode, while it lowers
    // the pooled error (the first of equal sums, four-colour mode first).
    for (int pass = 0; pass < passes; ++pass) {
        double base = pooled(four, three), best_sum = base;
        const size_t exact_before = exact_count(four, three);
        bool best_three = false;
        size_t best_skip = 0, best_n = 0;
        for (int mode = 0; mode < 2; ++mode) {
            const bool is_three = mode == 1;
            const std::vector<size_t>& list = is_three ? three : four;
            const std::vector<Result> other = is_three ? results_of(four, false) : results_of(three, true);
            const Standing s = standing_of(list, is_three);
            std::vector<std::pair<size_t, size_t>> cases;
            for (size_t skip = 0; skip < list.size(); ++skip)
                for (size_t n = 0; n < (is_three ? three_total : four_total); ++n)
                    if (std::find(list.begin(), list.end(), n) == list.end()) cases.push_back({skip, n});
            const std::vector<double> sums = trials(s, cases, is_three, other);
            for (size_t k = 0; k < cases.size(); ++k) {
                if (!(sums[k] < best_sum)) continue;
                std::vector<size_t> trial_four = four, trial_three = three;
                (is_three ? trial_three : trial_four)[cases[k].first] = cases[k].second;
                if (exact_count(trial_four, trial_three) < exact_before) continue;
                best_sum = sums[k], best_three = is_three, best_skip = cases[k].first, best_n = cases[k].second;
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
    // The share of blocks above the second look's threshold with these lists (the level's work per block).
    size_t looked = 0;
    for (size_t b = 0; b < count; ++b) {
        const Result f = mode_result(four, false, b), t = three.empty() ? kNone : mode_result(three, true, b);
        const float e = std::min(single[b], std::min(f.got, t.got));
        looked += e + spread[b] > kSecondLookAbove ? 1 : 0;
    }
    std::printf("second look for %.2f %% of the blocks\n", 100.0 * double(looked) / double(count));
    std::printf("%zu of the %zu blocks of known best encoding exact\n", exact_count(four, three), pinned.size());
    return 0;
}

}  // namespace
}  // namespace converter

int main(int argc, char** argv) { return converter::run(argc, argv); }
