/* stb_dxt (Debian's libstb-dev) as a black-box peer for interop tests: encodes WIDTH x HEIGHT RGBA8 pixels (a raw
   file, row after row) as BC1 (its normal mode, edge blocks padded by replication) and writes a DXT1 DDS file.
     stb_dxt_encode RAW WIDTH HEIGHT OUT.dds
   Exit status: 0 when written, 1 when a file could not be read or written, 2 for bad arguments. */
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8), p[2] = (unsigned char)(v >> 16), p[3] = (unsigned char)(v >> 24);
}

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const int width = atoi(argv[2]), height = atoi(argv[3]);
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 2;
    unsigned char* pixels = malloc((size_t)width * height * 4);
    FILE* in = fopen(argv[1], "rb");
    if (pixels == NULL || in == NULL || fread(pixels, 4, (size_t)width * height, in) != (size_t)width * height) return 1;
    fclose(in);
    const int bx = (width + 3) / 4, by = (height + 3) / 4;
    unsigned char header[128] = {0};
    memcpy(header, "DDS ", 4);
    put32(header + 4, 124);
    put32(header + 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
    put32(header + 12, (uint32_t)height);
    put32(header + 16, (uint32_t)width);
    put32(header + 20, (uint32_t)(bx * by * 8));
    put32(header + 28, 1);
    put32(header + 76, 32);
    put32(header + 80, 0x4);
    memcpy(header + 84, "DXT1", 4);
    put32(header + 108, 0x1000);
    FILE* out = fopen(argv[4], "wb");
    if (out == NULL || fwrite(header, 1, 128, out) != 128) return 1;
    for (int y = 0; y < by; ++y)
        for (int x = 0; x < bx; ++x) {
            unsigned char block[64], bytes[8];
            for (int i = 0; i < 16; ++i) {
                int px = x * 4 + i % 4, py = y * 4 + i / 4;
                if (px >= width) px = width - 1;
                if (py >= height) py = height - 1;
                memcpy(block + 4 * i, pixels + ((size_t)py * width + px) * 4, 4);
            }
            stb_compress_dxt_block(bytes, block, 0, STB_DXT_NORMAL);
            if (fwrite(bytes, 1, 8, out) != 8) return 1;
        }
    free(pixels);
    return fclose(out) == 0 ? 0 : 1;
}
