/*
 * Computes SHA-256 over data that arrives in pieces, and turns digests into hex text and back. The
 * caller's Sha256 record carries everything between calls: the chaining state, the byte count and
 * the tail of an incomplete block. Adding compresses each full block as soon as it has one;
 * finishing pads the tail, compresses the last one or two blocks and reads the digest out of the
 * state. A record therefore takes any number of adds, then one finish, and a new message needs a
 * new record.
 */
#include "cli/sha256.h"

#include <cstring>

namespace converter::cli {
namespace {

// K: the first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
static_assert(round_constants[0] == 0x428a2f98 && round_constants[63] == 0xc67178f2);

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit value.
constexpr uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Assembled byte by byte, so the result does not depend on the machine's byte order and p needs no
// alignment.
uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The compression function over one 64-byte block.
void compress(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (unsigned i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    for (unsigned i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (unsigned i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + round_constants[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
}

}  // namespace

// Between calls `used` stays below 64. With 60 bytes waiting and 100 fed, 4 complete the block, 64
// are compressed straight from the input and 32 are left waiting.
void sha256_add(Sha256& hash, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    hash.length += size;
    if (hash.used > 0) {
        const size_t take = size < 64 - hash.used ? size : 64 - hash.used;
        std::memcpy(hash.block + hash.used, bytes, take);
        hash.used += take;
        bytes += take;
        size -= take;
        // The input ran out before the block was full; going on would reset `used` and lose the
        // waiting bytes.
        if (hash.used < 64) return;
        compress(hash.state, hash.block);
        hash.used = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64) compress(hash.state, bytes);
    if (size > 0) std::memcpy(hash.block, bytes, size);
    hash.used = size;
}

// Works in the record's own block and state, so feeding it afterwards would continue from the
// padding.
Sha256Digest sha256_finish(Sha256& hash) {
    // The padding: a 1 bit, zeros up to 56 bytes into a block, and the length in bits, big-endian.
    const uint64_t bits = hash.length * 8;
    hash.block[hash.used++] = 0x80;
    // The length needs the last 8 bytes. After 55 bytes the marker makes `used` 56 and one block
    // suffices; after 56 it is 57, so this block is zero-filled and the length goes into another.
    if (hash.used > 56) {
        std::memset(hash.block + hash.used, 0, 64 - hash.used);
        compress(hash.state, hash.block);
        hash.used = 0;
    }
    std::memset(hash.block + hash.used, 0, 56 - hash.used);
    for (unsigned i = 0; i < 8; ++i) hash.block[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    compress(hash.state, hash.block);
    Sha256Digest digest;
    for (unsigned i = 0; i < 8; ++i)
        for (unsigned k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(hash.state[i] >> (24 - 8 * k));
    return digest;
}

Sha256Digest sha256_of(std::string_view bytes) {
    Sha256 hash;
    sha256_add(hash, bytes.data(), bytes.size());
    return sha256_finish(hash);
}

std::string sha256_hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    return text;
}

// A wrong length leaves `digest` untouched, but a bad digit can leave it partly overwritten, so
// use it only on true.
bool sha256_from_hex(std::string_view text, Sha256Digest& digest) {
    if (text.size() != 64) return false;
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = value(text[2 * i]), low = value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace converter::cli
