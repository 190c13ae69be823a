// How much of a texture's top level an encoding keeps: the RGB error between two images of one size, each decoded to
// 8-bit RGBA as decompression stores it.
#pragma once

#include "ops/ops.h"
#include "texture/surface_set.h"

#include <cstdint>

namespace converter {

// The summed squared error over R, G and B of every pixel of `a` against `b` (both block-compressed, or in a format
// the row unpacker reads; same width and height), in 8-bit steps, and the number of samples (pixels x 3). False when
// the two cannot be compared (other sizes, no pixels, a format neither path reads, pixels of less than a byte). The figure is the same for every
// thread count (a sum of integers).
bool rgb_squared_error(const Surface& a, const Surface& b, uint64_t& squared_error, uint64_t& samples,
                       WalkThreads threads = {});

// 10 log10(255^2 / mean squared error) in dB; infinity when the error is 0.
double psnr_db(uint64_t squared_error, uint64_t samples);

}  // namespace converter
