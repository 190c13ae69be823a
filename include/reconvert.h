/* converter: re-encodes an opaque block-compressed DDS texture as BC1, in place.
 *
 *   int32_t reconvert_dxt3(const char16_t* path);
 *
 * `path` is a NUL-terminated UTF-16 file path (on Windows the same layout as wchar_t*), or null.
 * Returns:
 *   0  the file was rewritten as BC1 (or another program, such as another run, wrote exactly those bytes meanwhile),
 *      or left untouched because its alpha is not fully opaque or it has no surfaces
 *   1  path is null or the file could not be loaded
 *   2  the texture is not block-compressed (or could not be decoded); the file is untouched
 *   3  the texture could not be encoded as BC1; the file is untouched
 *   4  the new file could not be written, the file changed meanwhile, or it is read-only; the original is kept
 * The call is synchronous, and may run on several threads at once for different files. A large texture's blocks are
 * shared with the library's own worker threads (one pool for the process, made on first need, workers ending when
 * idle; CONVERTER_THREADS=1 keeps every call on its calling thread); nothing else is kept between calls.
 *
 *   int32_t reconvert_with_options(const char16_t* path, const reconvert_options* options);
 *
 * The same job with the choices the `reconvert` tool makes, for host programs. With a null `options` it is exactly
 * reconvert_dxt3. Otherwise, with every flag clear (a zeroed record with its `size` set):
 *   - BC4, BC5 and BC6H textures are left alone (status 5): BC4 has BC1's size, so nothing is gained; BC5 holds two
 *     channels, usually a normal map; BC6H is HDR, which BC1 clips to [0, 1]. RECONVERT_INCLUDE_BC4/BC5/BC6H convert
 *     them anyway.
 *   - BC1 textures are left alone (status 6), whatever their alpha; RECONVERT_INCLUDE_BC1 re-encodes the opaque ones.
 *   - BC2 and BC3 textures (UNORM, typeless or sRGB) whose alpha carries no information are transcoded exactly: each
 *     BC1 block is built from the block's own colour half, so the colours stay what they were. An sRGB source becomes
 *     BC1_UNORM_SRGB (the DX10 header: the legacy one cannot say sRGB), read through the same curve as before.
 *   - everything else that is converted (BC7, and the included formats) is re-encoded from its decoded pixels, by
 *     the encoder that `encoder` names (by default the high-quality one); an sRGB texture keeps its sRGB values and
 *     becomes BC1_UNORM_SRGB.
 * RECONVERT_REENCODE instead converts every file the policy lets through as reconvert_dxt3 does, to the same bytes.
 * RECONVERT_DRY_RUN reads and tests the file and returns what a real run would decide, writing nothing: the format
 * policy, the alpha test and the size limit apply, but nothing is encoded or written, so a texture the quality floor
 * would leave (status 5), a read-only file and an output that cannot be written (status 4) answer as converted.
 * Both exports: a path that is a symbolic link converts the file it leads to, beside it, and the link stays a link.
 * A file that another program changes or replaces while it is converted is left as that program made it (status 4,
 * hresult 0x800703EE; status 0, detail RECONVERT_DETAIL_CONVERTED_MEANWHILE, when that program, such as another
 * run, wrote exactly the bytes this call would have written); a read-only file is left as it is (status 4, access denied) unless RECONVERT_FORCE_READ_ONLY.
 * A flag or an encoder this version does not know makes the call refuse: status 1, report hresult E_INVALIDARG,
 * the file is not opened. Both records are read and written only as far as their `size` reaches, so a caller built
 * against an older, smaller header works; members it does not have take their zero defaults.
 * max_size: a texture whose top level is larger loses its largest mip levels, byte for byte: the levels kept are the
 * file's own bytes, only the header changes (every layout the library loads, cube maps, arrays and volumes too),
 * and with them the format policy applies to what remains, in the same single write (an opaque BC3 becomes BC1 at
 * the new size, exactly transcoded); with RECONVERT_KEEP_FORMAT only the limit applies. Dropping stops before a
 * block-compressed top level whose sides are not multiples of 4. A texture whose levels cannot bring it within the
 * limit is left as it is: status 7, report size_limit says why.
 * Statuses: those of reconvert_dxt3 (0 to 4), plus:
 *   5  RECONVERT_STATUS_SKIPPED_POLICY: left untouched by the format policy (BC4, BC5 or BC6H not included, a
 *      normal map by its name, RECONVERT_EXACT_ONLY, below the quality floor, an included uncompressed texture
 *      whose top level's sides are not multiples of 4); report detail says which
 *   6  RECONVERT_STATUS_ALREADY_BC1: already BC1, left untouched (unless RECONVERT_INCLUDE_BC1)
 *   7  RECONVERT_STATUS_SIZE_NOT_REACHED: above max_size, but its mip levels cannot bring it there; untouched
 */
#ifndef RECONVERT_H
#define RECONVERT_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(_WIN32)
#if defined(RECONVERT_BUILD)
#define RECONVERT_API __declspec(dllexport)
#else
#define RECONVERT_API __declspec(dllimport)
#endif
#elif defined(RECONVERT_BUILD)
#define RECONVERT_API __attribute__((visibility("default")))
#else
#define RECONVERT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

RECONVERT_API int32_t reconvert_dxt3(const char16_t* path);

typedef int32_t (*reconvert_dxt3_fn)(const char16_t* path);

/* Statuses (both exports return 0 to 4; only reconvert_with_options returns 5 to 7). */
#define RECONVERT_STATUS_DONE 0            /* converted, or left alone: alpha carries information, no surfaces */
#define RECONVERT_STATUS_LOAD_FAILED 1     /* null path (or unknown options), or the file could not be loaded */
#define RECONVERT_STATUS_NOT_COMPRESSED 2  /* not block-compressed, or could not be decoded; untouched */
#define RECONVERT_STATUS_ENCODE_FAILED 3   /* could not be encoded as BC1; untouched */
#define RECONVERT_STATUS_SAVE_FAILED 4     /* the new file could not be written (or the file changed); original kept */
#define RECONVERT_STATUS_SKIPPED_POLICY 5  /* left alone by the format policy (BC4, BC5 or BC6H not included, a
                                              normal map, exact only, the quality floor, an unaligned top level) */
#define RECONVERT_STATUS_ALREADY_BC1 6     /* already BC1; left alone */
#define RECONVERT_STATUS_SIZE_NOT_REACHED 7  /* above reconvert_options.max_size, but its mip levels cannot bring it
                                                there (none, too few, or the next breaks the 4x4 block rule); left */

/* reconvert_options.flags */
#define RECONVERT_REENCODE 0x01u      /* re-encode from decoded pixels with the library's own job (reconvert_dxt3's
                                         bytes) instead of transcoding BC2/BC3 exactly */
#define RECONVERT_INCLUDE_BC4 0x02u   /* convert BC4 too (same size as BC1: nothing to gain) */
#define RECONVERT_INCLUDE_BC5 0x04u   /* convert BC5 too (two channels, usually a normal map) */
#define RECONVERT_INCLUDE_BC6H 0x08u  /* convert BC6H too (HDR: BC1 clips it to [0, 1]) */
#define RECONVERT_INCLUDE_BC1 0x10u   /* re-encode textures that are already BC1 */
#define RECONVERT_DRY_RUN 0x20u       /* decide and report, write nothing */
#define RECONVERT_FORCE_READ_ONLY 0x40u  /* convert a read-only file too (by default it is left: status 4, access
                                            denied); the new file stays read-only */
#define RECONVERT_KEEP_FORMAT 0x80u   /* only the size limit (max_size) applies: no texture changes format */
#define RECONVERT_INCLUDE_NORMAL_MAPS 0x200u  /* re-encode normal maps from their pixels too: by default a texture
                                                whose name before .dds ends in _n, _msn, _nm, _nrm or _normal (any
                                                case) is left (status 5) where it would be re-encoded; BC1 bands
                                                their lighting. Exact transcoding of their colour blocks goes on. */
#define RECONVERT_EXACT_ONLY 0x400u   /* only exact conversions (BC2/BC3 transcoding, dropped levels): a texture that
                                         would be re-encoded from its pixels is left (status 5) */
#define RECONVERT_INCLUDE_UNCOMPRESSED 0x800u  /* convert uncompressed textures of 8 bits a channel or less too
                                                  (DX10 RGBA, BGRA, BGRX, UNORM or sRGB; the legacy 32-, 24- and
                                                  16-bit layouts): opaque ones to BC1, those with real alpha to BC3,
                                                  with the high-quality encoders, sRGB kept; a top level whose sides
                                                  are not multiples of 4 is left (status 5) */
#define RECONVERT_REPLACE_OUTPUT 0x100u  /* with output_path: replace a file already there (by default the call
                                            fails, status 4, HRESULT 0x80070050 "the file exists") */

/* reconvert_options.encoder: the BC1 encoder for textures that must be re-encoded from pixels (BC7 and the included
   block-compressed formats; uncompressed textures always take the high-quality encoders). */
#define RECONVERT_ENCODER_DEFAULT 0u  /* the best encoder this version has (now RECONVERT_ENCODER_HIGH_QUALITY); with
                                         RECONVERT_REENCODE the library's own */
#define RECONVERT_ENCODER_LIBRARY 1u  /* the library's own (weighted) encoder, as reconvert_dxt3 uses */
#define RECONVERT_ENCODER_HIGH_QUALITY 2u  /* least RGB error for its time: at least libsquish's cluster fit on
                                              photographs, in less time per block than stb_dxt */
#define RECONVERT_ENCODER_EXHAUSTIVE 3u    /* the same encoder trying every partition: about seven times slower,
                                              a few hundredths of a decibel more on detailed textures */

/* What a call did, filled in when reconvert_options.report is set. `size` is set by the caller; the call writes only
   the members that lie wholly inside it and never writes `size` itself. */
typedef struct reconvert_report {
    uint32_t size;           /* sizeof(reconvert_report) as the caller knows it */
    int32_t hresult;         /* the first failing HRESULT, 0 when nothing failed */
    uint32_t detail;         /* RECONVERT_DETAIL_* */
    uint32_t source_format;  /* DXGI format of the file as loaded (0 when it could not be loaded) */
    uint32_t target_format;  /* DXGI format written (or that a dry run would write); 0 when left alone */
    uint32_t width, height, depth, mip_levels, array_size;  /* array_size counts six faces per cube map */
    uint32_t exact;          /* 1 when what is (or would be) written is exact: the BC1 blocks are the source's own
                                colour blocks, or only levels are dropped and the kept ones are the file's bytes */
    uint32_t dimension;      /* 2 one-dimensional, 3 two-dimensional (cube maps too), 4 volume; 0 when not loaded */
    uint32_t misc_flags;     /* 0x4 for a cube map */
    /* The size limit (reconvert_options.max_size): what it did, and the texture written (or that a dry run would
       write): its top level's size, its mip levels and the file's length; zero when nothing is written. */
    uint32_t size_limit;     /* RECONVERT_LIMIT_* */
    uint32_t levels_dropped;
    uint32_t width_after, height_after, depth_after, mip_levels_after;
    uint32_t size_after;     /* bytes */
    /* A texture encoded again from its pixels (BC7, included formats): the RGB PSNR of its new top level against the
       old one in dB (+infinity when no pixel changed), measured before anything is written; 0 when not measured. */
    float rgb_psnr_db;
} reconvert_report;

/* reconvert_report.size_limit */
#define RECONVERT_LIMIT_NONE 0            /* no limit, or the texture is within it */
#define RECONVERT_LIMIT_DROPPED 1         /* its largest levels are dropped: the new top level is within the limit */
#define RECONVERT_LIMIT_DROPPED_PARTLY 2  /* dropped until the next level would break the 4x4 block rule (Direct3D
                                             refuses a block-compressed top level whose sides are not multiples of 4);
                                             still above the limit */
#define RECONVERT_LIMIT_NO_MIPS 3         /* above the limit with no smaller mip levels; left (status 7) */
#define RECONVERT_LIMIT_CHAIN_TOO_SHORT 4 /* above the limit, and so is its smallest level; left (status 7) */
#define RECONVERT_LIMIT_MISALIGNED 5      /* above the limit, and its next level breaks the 4x4 block rule; left */
#define RECONVERT_LIMIT_NOT_SUPPORTED 6   /* a layout whose levels are not dropped (planar video formats); left */

/* reconvert_report.detail */
#define RECONVERT_DETAIL_CONVERTED 0
#define RECONVERT_DETAIL_WOULD_CONVERT 1     /* dry run */
#define RECONVERT_DETAIL_ALPHA 2             /* the alpha channel carries information */
#define RECONVERT_DETAIL_EMPTY 3             /* no surfaces */
#define RECONVERT_DETAIL_ALREADY_BC1 4
#define RECONVERT_DETAIL_NOT_COMPRESSED 5
#define RECONVERT_DETAIL_POLICY_BC4 6        /* no space to gain */
#define RECONVERT_DETAIL_POLICY_BC5 7        /* two-channel texture, usually a normal map */
#define RECONVERT_DETAIL_POLICY_BC6H 8       /* HDR texture; BC1 would clip it */
#define RECONVERT_DETAIL_FAILED 9            /* see the status and hresult */
#define RECONVERT_DETAIL_CONVERTED_MEANWHILE 10  /* status 0: another program (another run) converted the file while
                                                    this call worked, to exactly the bytes this call would write */
#define RECONVERT_DETAIL_RESIZED 11          /* status 0: largest mip levels dropped to fit max_size, format kept:
                                                the kept levels are the file's own bytes */
#define RECONVERT_DETAIL_WOULD_RESIZE 12     /* dry run of the above */
#define RECONVERT_DETAIL_SIZE_NOT_REACHED 13 /* status 7; size_limit says why */
#define RECONVERT_DETAIL_FORMAT_KEPT 14      /* RECONVERT_KEEP_FORMAT and within the limit: left alone */
#define RECONVERT_DETAIL_NORMAL_MAP 15       /* status 5: a normal map by its name (RECONVERT_INCLUDE_NORMAL_MAPS) */
#define RECONVERT_DETAIL_NOT_EXACT 16        /* status 5: would be re-encoded, and RECONVERT_EXACT_ONLY */
#define RECONVERT_DETAIL_QUALITY_FLOOR 17    /* status 5: re-encoded it would keep less than min_psnr_db; report
                                                rgb_psnr_db says how much */
#define RECONVERT_DETAIL_UNALIGNED 18        /* status 5: uncompressed (included), its top level's sides not multiples
                                                of 4 */

/* The quality floor when reconvert_options.min_psnr_db is 0 (see the README for how it was chosen). */
#define RECONVERT_DEFAULT_MIN_PSNR_DB 30.0f

/* The options of reconvert_with_options. Set `size` to sizeof(reconvert_options); zero the rest for the defaults.
   Later versions only append members, so a caller built against this header keeps working. */
typedef struct reconvert_options {
    uint32_t size;              /* sizeof(reconvert_options) as the caller knows it */
    uint32_t flags;             /* RECONVERT_* flags above */
    uint32_t encoder;           /* RECONVERT_ENCODER_* */
    uint32_t threads;           /* threads for this call: 0 automatic, 1 only the calling thread */
    reconvert_report* report;   /* optional: what the call did */
    uint32_t max_size;          /* the size limit: a texture whose top level's longest side is above it loses its
                                   largest mip levels until it is not (0: no limit); see below */
    const char16_t* output_path;  /* null: the file is converted in place. Otherwise the result is written to this
                                     path (a NUL-terminated UTF-16 path whose folder exists) and the source is only
                                     read: never written, renamed or touched. The output is written as safely as in
                                     place (a temporary beside it, flushed, moved into place); a file already there
                                     is replaced only with RECONVERT_REPLACE_OUTPUT, and never when it is the source
                                     itself (status 4, access denied). If the source changes while it is read,
                                     nothing is written (status 4, hresult 0x800703EE). */
    float min_psnr_db;          /* the quality floor of textures encoded again from their pixels: below this RGB PSNR
                                   of the new top level against the old one the file is left (status 5, detail
                                   RECONVERT_DETAIL_QUALITY_FLOOR). 0: RECONVERT_DEFAULT_MIN_PSNR_DB; negative: none */
} reconvert_options;

RECONVERT_API int32_t reconvert_with_options(const char16_t* path, const reconvert_options* options);

typedef int32_t (*reconvert_with_options_fn)(const char16_t* path, const reconvert_options* options);

#ifdef __cplusplus
}
#endif

#endif /* RECONVERT_H */
