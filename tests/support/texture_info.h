// Test support: texture descriptions of the common 2-D shape.
#pragma once

#include "texture/surface_set.h"

namespace converter::test {

inline TextureInfo info_2d(PixelFormat format, uint64_t w, uint64_t h, uint64_t mips = 1, uint64_t items = 1) {
    TextureInfo info;
    info.width = w;
    info.height = h;
    info.depth = 1;
    info.array_size = items;
    info.mip_levels = mips;
    info.format = format;
    info.dimension = texture_2d;
    return info;
}

}  // namespace converter::test
