// Little-endian loads and stores, through memcpy (never a pointer cast), for stored file and block data.
// The library targets little-endian hosts only (x86-64 Windows and Linux); this is the one place that assumes it.
#pragma once

#include <cstdint>
#include <cstring>

namespace converter {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored data is little-endian and read as such");

inline uint16_t load_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t load_u64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_u16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void store_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace converter
