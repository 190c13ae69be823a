// The scalar steps of the high-quality BC1 encoder (bc/bc1_hq_encoder.cpp), for the tools that study it: the
// partition lists' selection (bench/bc1_partition_select.cpp) runs these very operations, so that the lists it
// chooses are the ones the encoder's rounding and search favour. Errors leave out the block's constant part (its
// spread) unless said otherwise.
#pragma once

#include "bc/bc1_hq_tables.h"

namespace converter::bc1hq {

constexpr float kLargest = 3.40282347e+38f;

// The pixels and what every stage reads of them.
struct Pixels {
    float x[16][3];  // channel values
    float d[16][3];  // centred on the mean
    float mean[3];
    float sum[3];
    float spread;          // sum of |d_i|^2: the error every candidate's error leaves out
    float prefix[17][3];   // sums of the first n pixels along the principal axis
    float squares3[16];    // 3 |x_i|^2
};

// Endpoint levels (a, b) per channel, the mode, and the summed squared error, less the block's constant part.
struct Candidate {
    float a[3];
    float b[3];
    bool three;
    float error;
};

// What every candidate reads, from the channel values `x`: the mean, the centred pixels, their spread, and the
// prefix sums of the pixels in the order of their projections on the principal axis.
void prepare(Pixels& p);

// The error of endpoint levels (la, lb) under the exact palette, each pixel at its nearest entry; each pixel's step
// (0 at a) goes to `steps` if given.
float evaluate(const Pixels& p, const float* la, const float* lb, bool three, float* steps);

// A partition's least-squares endpoints rounded to 5:6:5 levels, to (la, lb), and their error estimated for the
// partition's own weights (times the squared denominator): the search's ranking.
float solve(const float (*prefix)[3], const float* sum, Partition part, const PartitionSystem& s, bool three,
            float* la, float* lb);

// One refinement of `k`, whose steps are `steps`: kept when its error falls.
void refine(const Pixels& p, Candidate& k, const float* steps);

// The single-colour endpoints of the block's mean, four-colour mode, its error evaluated.
Candidate single_colour(const Pixels& p);

// The default level's second look with `candidates` partitions solved.
Candidate second_look(const Pixels& p, int candidates);

// The default level's finish of a winner `k` (evaluated under the exact palette): its summed squared error under the
// three decoders after the fit to them, the block's whole error (nothing left out), what the benchmark pools.
float fitted_error(const Pixels& p, const Candidate& k);

// The same finish written out: the fitted winner as the BC1 block the default level stores (8 bytes to `out`).
void write_fitted(const Pixels& p, const Candidate& k, uint8_t* out);

}  // namespace converter::bc1hq
