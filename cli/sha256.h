// SHA-256 (FIPS 180-4), for the manifest of a backup folder: what a run wrote and what it replaced, by content.
// Fed in pieces of any size; plain record and free functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace converter::cli {

using Sha256Digest = std::array<uint8_t, 32>;

struct Sha256 {
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};  // H(0): the first 32 bits of the
                                                                            // fractional parts of the square roots
                                                                            // of the first 8 primes
    uint64_t length = 0;  // bytes fed so far
    uint8_t block[64] = {};
    size_t used = 0;      // bytes waiting in `block`
};

// Feeds `size` bytes.
void sha256_add(Sha256& hash, const void* data, size_t size);
// The digest of everything fed; `hash` is spent afterwards.
Sha256Digest sha256_finish(Sha256& hash);

// The digest of one piece of memory.
Sha256Digest sha256_of(std::string_view bytes);

// 64 lower-case hex digits, and back (false unless exactly that form).
std::string sha256_hex(const Sha256Digest& digest);
bool sha256_from_hex(std::string_view text, Sha256Digest& digest);

}  // namespace converter::cli
