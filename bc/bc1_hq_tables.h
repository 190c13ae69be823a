// Tables and constants of the high-quality BC1 encoder, shared by its scalar form (bc/bc1_hq_encoder.cpp) and its
// vector kernels (bc/simd_bc1_hq_kernels.h), so that both read the very same numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace converter::bc1hq {

// 5:6:5 levels and 8-bit values: a level l stands for l x (255 / levels); a value v in [0, 255] rounds to the level
// trunc(v x (levels / 255) + 0.5). Each constant is the correctly rounded single-precision quotient.
constexpr float kFrom5 = 255.0f / 31.0f;
constexpr float kFrom6 = 255.0f / 63.0f;
constexpr float kTo5 = 31.0f / 255.0f;
constexpr float kTo6 = 63.0f / 255.0f;
constexpr float kOneThird = 1.0f / 3.0f;
static_assert(kOneThird == 0.333333343f && 2.0f * kOneThird == 0.666666687f && 3.0f * kOneThird == 1.0f);

// A level round trip is exact: every level expands to a value that rounds back to it.
constexpr bool levels_round_trip() {
    for (int l = 0; l <= 31; ++l)
        if (static_cast<int>(static_cast<float>(l) * kFrom5 * kTo5 + 0.5f) != l) return false;
    for (int l = 0; l <= 63; ++l)
        if (static_cast<int>(static_cast<float>(l) * kFrom6 * kTo6 + 0.5f) != l) return false;
    return true;
}
static_assert(levels_round_trip());

// ---------------------------------------------------------------------------------------------------------------
// Sorting network for the sixteen projections: Batcher's odd-even merge sort, 63 comparators. Comparator (i, j)
// with i < j leaves the smaller key at i; keys that compare equal keep their places. The generator is the usual
// iterative form of the merge network (pass p merges sorted runs of p into runs of 2p, in steps k = p, p/2, ..., 1).

struct Comparator {
    uint8_t i, j;
};

constexpr size_t kComparatorCount = 63;

constexpr auto make_sorting_network() {
    struct Network {
        Comparator c[kComparatorCount];
        size_t count;
    } n{};
    constexpr int size = 16;
    for (int p = 1; p < size; p *= 2)
        for (int k = p; k >= 1; k /= 2)
            for (int j = k % p; j + k < size; j += 2 * k)
                for (int i = 0; i < k && i + j + k < size; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && n.count < kComparatorCount)
                        n.c[n.count++] = {static_cast<uint8_t>(i + j), static_cast<uint8_t>(i + j + k)};
    return n;
}
constexpr auto kNetwork = make_sorting_network();
static_assert(kNetwork.count == kComparatorCount);

// ---------------------------------------------------------------------------------------------------------------
// Partitions of the sixteen pixels, in their order along the principal axis, into the palette's clusters. A
// four-colour partition {c1, c2, c3} gives the first c1 pixels the weights (3, 0) / 3 on endpoints (a, b), the next
// c2 - c1 (2, 1) / 3, then (1, 2) / 3 up to c3, and (0, 3) / 3 to the rest; a three-colour partition {c1, c2, 0}
// gives (2, 0) / 2, (1, 1) / 2 and (0, 2) / 2 in the same way.
//
// Which partitions: of the 969 four-colour and 153 three-colour ones, these are chosen by bench/bc1_partition_select
// on 299,680 blocks (every eighth) of photographs the benchmark does not use: twelve of Debian's
// plasma-workspace-wallpapers (BytheWater, ColdRipple, ColorfulCups, DarkestHour, EveningGlow, FallenLeaf, Grey,
// Kite, OneStandsOut, Path, Volna, summer_1am; each its centre square at 1024 x 1024 and whole at 1280 wide) and
// the two of mate-backgrounds (TwoWings.jpg and YellowFlower.jpg at three sizes), under this file's rounding.
// Starting from the lists chosen before (on the two mate photographs alone), each step exchanges the listed
// partition and unlisted one that lower most the blocks' pooled error of what the default level makes of the lists
// (per mode the listed partition of least estimated error, the four-colour one refined, the better mode or the
// single colour, the second look above its threshold, all chosen under the exact palette), scored as the benchmark
// scores: the winner's summed squared error under the three decoders after the fit to them; until no exchange
// lowers it, none taken that leaves a block of known best encoding (the unit tests' palettes and midpoints)
// inexact. (The greedy choice alone does worse: a partition taken early for its reach keeps blocks from better ones
// taken later.)

struct Partition {
    uint8_t c1, c2, c3;
};

constexpr Partition kFourColourPartitions[] = {
    {4, 9, 13}, {7, 13, 16}, {1, 4, 10}, {5, 11, 15}, {1, 7, 15}, {0, 10, 16}, {3, 16, 16}, {13, 15, 15},
    {3, 10, 16}, {10, 16, 16}, {0, 5, 13}, {0, 1, 5}, {2, 7, 11}, {1, 13, 16}, {0, 0, 10}, {0, 3, 16},
};
constexpr Partition kThreeColourPartitions[] = {{14, 15, 0}, {4, 16, 0}, {4, 8, 0}, {8, 12, 0}};
// The exhaustive level's three-colour list: the default level's before the lists above (chosen on the two
// mate-backgrounds photographs alone), kept so that the quality reference does not move with the default level's
// choice (another three-colour list chosen the same way measured 0.0002 dB lower there under the truncating decoder).
constexpr Partition kExhaustiveThreeColourPartitions[] = {{13, 15, 0}, {1, 16, 0}, {4, 8, 0}, {8, 12, 0}};

// The least-squares system of a partition: with A_i and B_i the integer weights of pixel i (A + B = d, the
// denominator), saa = sum A^2, sbb = sum B^2, sab = sum A B, and the endpoints a = (sbb Sax - sab Sbx) x d / det,
// b = (saa Sbx - sab Sax) x d / det with det = saa sbb - sab^2. Every sum is a small integer, exact as a float.
struct PartitionSystem {
    float saa, sbb, sab, sab2, factor;  // sab2 = 2 sab; factor = d / det, correctly rounded (0 when det is 0)
    float weight;                       // d^2 / det the same way: the second look's score weight
    bool a_first;                       // saa >= sbb: a is rounded first, then b for it (else b, then a)
    float follow;                       // sab / sbb (a first) or sab / saa: how far the least-squares value of
                                        // the one rounded second moves back per level the first moved
};

constexpr PartitionSystem system_of(Partition p, bool three) {
    const int n0 = p.c1;
    const int n1 = p.c2 - p.c1;
    const int n2 = three ? 16 - p.c2 : p.c3 - p.c2;
    const int n3 = three ? 0 : 16 - p.c3;
    const int saa = three ? 4 * n0 + n1 : 9 * n0 + 4 * n1 + n2;
    const int sbb = three ? n1 + 4 * n2 : n1 + 4 * n2 + 9 * n3;
    const int sab = three ? n1 : 2 * n1 + 2 * n2;
    const int det = saa * sbb - sab * sab;
    return {static_cast<float>(saa), static_cast<float>(sbb), static_cast<float>(sab), static_cast<float>(2 * sab),
            det > 0 ? static_cast<float>(three ? 2 : 3) / static_cast<float>(det) : 0.0f,
            det > 0 ? static_cast<float>(three ? 4 : 9) / static_cast<float>(det) : 0.0f,
            saa >= sbb,
            saa >= sbb ? (sbb > 0 ? static_cast<float>(sab) / static_cast<float>(sbb) : 0.0f)
                       : (saa > 0 ? static_cast<float>(sab) / static_cast<float>(saa) : 0.0f)};
}

constexpr bool partitions_are_sound() {
    for (const Partition& p : kFourColourPartitions) {
        if (!(p.c1 <= p.c2 && p.c2 <= p.c3 && p.c3 <= 16)) return false;
        const PartitionSystem s = system_of(p, false);
        if (!(s.saa * s.sbb - s.sab * s.sab > 0.0f)) return false;
    }
    static_assert(sizeof kThreeColourPartitions == sizeof kExhaustiveThreeColourPartitions);
    const Partition* const lists[2] = {kThreeColourPartitions, kExhaustiveThreeColourPartitions};
    for (const Partition* list : lists)
        for (size_t k = 0; k < sizeof kThreeColourPartitions / sizeof(Partition); ++k) {
            const Partition p = list[k];
            if (!(p.c1 <= p.c2 && p.c2 <= 16 && p.c3 == 0)) return false;
            const PartitionSystem s = system_of(p, true);
            if (!(s.saa * s.sbb - s.sab * s.sab > 0.0f)) return false;
        }
    return true;
}
static_assert(partitions_are_sound(), "every listed partition has a solvable system");

// The systems of a list, made once here rather than per partition at run time (three divisions each).
template <size_t n>
struct SystemArray {
    PartitionSystem s[n];
};

template <size_t n>
constexpr SystemArray<n> systems_of(const Partition (&list)[n], bool three) {
    SystemArray<n> a{};
    for (size_t k = 0; k < n; ++k) a.s[k] = system_of(list[k], three);
    return a;
}
constexpr auto kFourColourSystems = systems_of(kFourColourPartitions, false);
constexpr auto kThreeColourSystems = systems_of(kThreeColourPartitions, true);
constexpr auto kExhaustiveThreeColourSystems = systems_of(kExhaustiveThreeColourPartitions, true);

// Every solvable four-colour partition, for the exhaustive level: all but the 4 of the 969 that put the sixteen
// pixels in one cluster. (Trying every three-colour one as well measured 0.01 dB better for a tenth more time.)
constexpr size_t kAllFourColourCount = 965;

template <size_t n>
struct PartitionArray {
    Partition p[n];
    PartitionSystem s[n];
    size_t count;
};

constexpr auto make_all_partitions_four() {
    PartitionArray<kAllFourColourCount> a{};
    size_t count = 0;
    for (int c1 = 0; c1 <= 16; ++c1)
        for (int c2 = c1; c2 <= 16; ++c2)
            for (int c3 = c2; c3 <= 16; ++c3) {
                const Partition part{static_cast<uint8_t>(c1), static_cast<uint8_t>(c2), static_cast<uint8_t>(c3)};
                const PartitionSystem s = system_of(part, false);
                if (s.saa * s.sbb - s.sab * s.sab > 0.0f && count < kAllFourColourCount) {
                    a.p[count] = part;
                    a.s[count++] = s;
                }
            }
    a.count = count;
    return a;
}

constexpr auto kAllFourColour = make_all_partitions_four();
static_assert(kAllFourColour.count == kAllFourColourCount && kAllFourColour.p[kAllFourColourCount - 1].c1 == 15,
              "the solvable partitions fill the list exactly");

// ---------------------------------------------------------------------------------------------------------------
// The levels of the encoder: which partitions each tries (the four-colour level no three-colour list, as BC2 and
// BC3 colour blocks are always decoded with four colours), whether the four-colour search's runner-up is evaluated
// too, whether the three-colour candidate is refined too, how
// many rounds of one-level moves the winner gets under the exact palette, above which error (the summed squared
// 8-bit RGB error the encoder measures; 0: never) a block gets the second look of the default level, and how the
// winner is fitted to the three decoders at the end.

enum class Level { high, exhaustive, high_four_color };

struct LevelPlan {
    const Partition* four;
    const PartitionSystem* four_systems;
    size_t four_count;
    const Partition* three;
    const PartitionSystem* three_systems;
    size_t three_count;
    bool refine_three;
    int nudge_rounds;
    float second_look_above;
    int second_look_candidates;  // partitions the second look solves: the best unrounded scores of as many
                                 // pairs of first cuts
    int fit_rounds;     // rounds of one-level moves under the three decoders' error, last of all
    bool fit_screened;  // each round one move per channel, chosen with the codes held (else all twelve tried)
    bool four_runner_up;  // the two four-colour partitions of least estimated error both evaluated, the one of
                          // lower error under the exact palette refined (else only the first)
};

// The default level's second look: for blocks above this error, this many partitions solved.
constexpr float kSecondLookAbove = 250.0f;
constexpr int kSecondLooks = 4;
constexpr int kMostSecondLooks = 8;
static_assert(kSecondLooks >= 1 && kSecondLooks <= kMostSecondLooks);

// The first look's runner-up is always one of the listed partitions (the forms start it from different values).
static_assert(sizeof kFourColourPartitions / sizeof kFourColourPartitions[0] >= 2);

constexpr LevelPlan plan_of(Level level) {
    constexpr size_t three_count = sizeof kThreeColourPartitions / sizeof kThreeColourPartitions[0];
    constexpr size_t four_count = sizeof kFourColourPartitions / sizeof kFourColourPartitions[0];
    if (level == Level::exhaustive)
        return {kAllFourColour.p, kAllFourColour.s, kAllFourColourCount, kExhaustiveThreeColourPartitions,
                kExhaustiveThreeColourSystems.s, sizeof kExhaustiveThreeColourPartitions / sizeof(Partition), true, 1,
                0.0f, 0, 1, false, false};
    if (level == Level::high_four_color)
        return {kFourColourPartitions, kFourColourSystems.s, four_count, nullptr, nullptr, 0, false, 0,
                kSecondLookAbove, kSecondLooks, 1, true, true};
    return {kFourColourPartitions, kFourColourSystems.s, four_count, kThreeColourPartitions, kThreeColourSystems.s,
            three_count, false, 0, kSecondLookAbove, kSecondLooks, 1, true, true};
}

// Every four-colour partition, c1 <= c2 <= c3 counting up with c3 fastest (969, solvable or not), with its system
// and its score weight d^2 / det (0 for the four that put every pixel in one cluster), for the second look, and the
// low ten bits of its key there, 1023 - n for partition n (0 for the four, which it never scores).
constexpr size_t kTriangleCount = 969;

constexpr auto make_triangle() {
    struct Triangle {
        Partition p[kTriangleCount];
        PartitionSystem s[kTriangleCount];
        float weight[kTriangleCount];
        uint32_t tag[kTriangleCount];
    } t{};
    size_t n = 0;
    for (int c1 = 0; c1 <= 16; ++c1)
        for (int c2 = c1; c2 <= 16; ++c2)
            for (int c3 = c2; c3 <= 16; ++c3, ++n) {
                t.p[n] = {static_cast<uint8_t>(c1), static_cast<uint8_t>(c2), static_cast<uint8_t>(c3)};
                t.s[n] = system_of(t.p[n], false);
                t.weight[n] = t.s[n].weight;
                t.tag[n] = t.weight[n] > 0.0f ? static_cast<uint32_t>(1023 - n) : 0u;
            }
    return t;
}
constexpr auto kTriangle = make_triangle();
static_assert(kTriangle.p[1].c3 == 1 && kTriangle.weight[1] > 0.0f && kTriangle.weight[0] == 0.0f &&
              kTriangle.p[kTriangleCount - 1].c1 == 16 && kTriangle.tag[1] == 1022 && kTriangle.tag[0] == 0);

// ---------------------------------------------------------------------------------------------------------------
// Single-colour endpoints: for every 8-bit value v, the levels (a, b) whose palette entry a + (b - a) / 3, computed
// as the encoder computes it, lies nearest v. For each a (counting up) the two b around the ideal (3v - 2a) are
// tried, the lower first; the first pair nearer than every earlier one is kept. Indexed by v; a in the high byte,
// b in the low byte.

struct SingleColourTable {
    uint16_t five[256];
    uint16_t six[256];
};

constexpr SingleColourTable make_single_colour_table() {
    SingleColourTable t{};
    for (int v = 0; v < 256; ++v) {
        for (int bits = 5; bits <= 6; ++bits) {
            const int top = bits == 5 ? 31 : 63;
            const float from = bits == 5 ? kFrom5 : kFrom6;
            const float value = static_cast<float>(v);
            float best = 1e30f;
            uint16_t pair = 0;
            for (int a = 0; a <= top; ++a) {
                const float ea = static_cast<float>(a) * from;
                const float ideal = (3.0f * value - 2.0f * ea) / from;
                int low = ideal < 0.0f ? 0 : static_cast<int>(ideal);
                low = low > top ? top : low;
                for (int b = low; b <= low + 1 && b <= top; ++b) {
                    const float eb = static_cast<float>(b) * from;
                    const float p = ea + (eb - ea) * kOneThird;
                    const float d = p > value ? p - value : value - p;
                    if (d < best) {
                        best = d;
                        pair = static_cast<uint16_t>(a << 8 | b);
                    }
                }
            }
            (bits == 5 ? t.five : t.six)[v] = pair;
        }
    }
    return t;
}
constexpr SingleColourTable kSingleColour = make_single_colour_table();

}  // namespace converter::bc1hq
