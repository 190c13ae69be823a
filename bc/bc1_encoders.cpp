/*
 * Turns an encoder choice into a function pointer, fixed for single blocks and taken from the
 * caller's kernel table for runs, so both switches must pair each choice with the same encoder.
 */
#include "bc/bc1_encoders.h"

#include "bc/bc1_encoder.h"
#include "bc/bc1_hq_encoder.h"

namespace converter {

Bc1BlockEncoder bc1_block_encoder(Bc1Encoder encoder) {
    switch (encoder) {
    case Bc1Encoder::high_quality: return encode_bc1_hq_block;
    case Bc1Encoder::exhaustive: return encode_bc1_exhaustive_block;
    case Bc1Encoder::library: break;
    }
    // Also reached by values outside the enumeration, which therefore get the library encoder.
    return encode_bc1_block;
}

Bc1RunEncoder bc1_run_encoder(const BlockKernels& kernels, Bc1Encoder encoder) {
    switch (encoder) {
    case Bc1Encoder::high_quality: return kernels.encode_bc1_hq_run;
    case Bc1Encoder::exhaustive: return kernels.encode_bc1_exhaustive_run;
    case Bc1Encoder::library: break;
    }
    // Returned by value, so the caller need not keep `kernels` itself.
    return kernels.encode_bc1_run;
}

}  // namespace converter
