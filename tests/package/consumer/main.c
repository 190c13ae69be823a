/* A host program in plain C: writes a small opaque DXT3 texture, has the library convert it and checks it is BC1;
   then asks for a dry run of the same through the options export and checks its report. */
#include <reconvert.h>

#include <stdio.h>
#include <string.h>

static void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* 8 x 8, one level: the 128-byte header, then four DXT3 blocks with every alpha 15/15. */
static int write_sample(const char* name) {
    unsigned char file[128 + 4 * 16];
    memset(file, 0, sizeof file);
    memcpy(file, "DDS ", 4);
    put32(file + 4, 124);                     /* header size */
    put32(file + 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000); /* caps, height, width, pixel format, linear size */
    put32(file + 12, 8);                      /* height */
    put32(file + 16, 8);                      /* width */
    put32(file + 20, 4 * 16);                 /* linear size */
    put32(file + 76, 32);                     /* pixel format size */
    put32(file + 80, 0x4);                    /* FOURCC */
    memcpy(file + 84, "DXT3", 4);
    put32(file + 108, 0x1000);                /* texture */
    for (int b = 0; b < 4; ++b) {
        unsigned char* block = file + 128 + 16 * b;
        memset(block, 0xFF, 8);               /* alpha 15 everywhere */
        block[8] = 0x00, block[9] = 0xF8;     /* red */
        block[10] = 0x1F, block[11] = 0x00;   /* blue */
        block[12] = 0x00, block[13] = 0x55, block[14] = 0xAA, block[15] = 0xFF;
    }
    FILE* out = fopen(name, "wb");
    if (out == NULL) return 0;
    const int written = fwrite(file, 1, sizeof file, out) == sizeof file;
    return fclose(out) == 0 && written;
}

/* The file's size and its FourCC ("????" when it is too short to have one). */
static size_t read_back(const char* name, char fourcc[5]) {
    unsigned char after[256];
    FILE* in = fopen(name, "rb");
    const size_t size = in != NULL ? fread(after, 1, sizeof after, in) : 0;
    if (in != NULL) fclose(in);
    memcpy(fourcc, size >= 88 ? (const char*)after + 84 : "????", 4);
    fourcc[4] = 0;
    return size;
}

int main(void) {
    char fourcc[5];
    if (!write_sample("sample.dds") || !write_sample("dry.dds")) {
        fprintf(stderr, "consumer: could not write the samples\n");
        return 1;
    }
    const int32_t status = reconvert_dxt3(u"sample.dds");
    const int32_t null_status = reconvert_dxt3(NULL);
    const size_t size = read_back("sample.dds", fourcc);
    printf("reconvert_dxt3: status %d, %u bytes, format %s; null path: status %d\n", (int)status, (unsigned)size,
           fourcc, (int)null_status);
    int ok = status == RECONVERT_STATUS_DONE && size == 128 + 4 * 8 && strcmp(fourcc, "DXT1") == 0 &&
             null_status == RECONVERT_STATUS_LOAD_FAILED;

    reconvert_report report;
    memset(&report, 0, sizeof report);
    report.size = sizeof report;
    reconvert_options options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.flags = RECONVERT_DRY_RUN;
    options.report = &report;
    const int32_t dry_status = reconvert_with_options(u"dry.dds", &options);
    const size_t dry_size = read_back("dry.dds", fourcc);
    printf("reconvert_with_options, dry run: status %d, detail %u, %ux%u, file %u bytes, format %s\n",
           (int)dry_status, (unsigned)report.detail, (unsigned)report.width, (unsigned)report.height,
           (unsigned)dry_size, fourcc);
    ok = ok && dry_status == RECONVERT_STATUS_DONE && report.detail == RECONVERT_DETAIL_WOULD_CONVERT &&
         report.width == 8 && report.height == 8 && dry_size == 128 + 4 * 16 && strcmp(fourcc, "DXT3") == 0;
    return ok ? 0 : 1;
}
