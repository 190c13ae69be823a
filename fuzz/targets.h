// The bodies of the fuzz targets, shared by the libFuzzer entry points (fuzz/*_fuzz.cpp), their plain replay builds
// (fuzz/replay_main.cpp) and the unit test that replays the committed corpus in every build.
//
// Each target feeds one input to a layer of the library and checks what must hold whatever the input is. It returns
// null when all is well, or a short description of the broken rule. Memory errors, leaks and undefined behaviour are
// the sanitizers' to report; these checks cover what no sanitizer sees: a failure that leaves state behind, a texture
// lost or half written, memory out of proportion to the input, a temporary file left over.
//
//   header: decode_dds_header over the bytes as a file front.
//   load:   load_dds_file over the bytes as a whole file, then the opacity test over every loaded pixel.
//   job:    the whole job over the bytes as a file, as a host calls it: reconvert_dxt3, then reconvert_with_options
//           with flags taken from the bytes.
//   mip_drop: plan_mip_drop over the bytes as a file, under a few size limits, and the plan applied in memory.
#pragma once

#include "converter/job.h"
#include "reconvert.h"
#include "dds/dds.h"
#include "dds/mip_drop.h"
#include "ops/ops.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace converter::fuzz {

// What an entry point does with a broken rule: say which, and abort, so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* broken) {
    std::fprintf(stderr, "fuzz target: %s\n", broken);
    std::fflush(stderr);
    std::abort();
}

// A file name in a folder of its own below the current one for this process, so that parallel fuzzing jobs do not
// meet, not even through the temporaries their saves make beside the file.
inline std::string work_file_name(const char* target) {
#if defined(_WIN32)
    const long pid = static_cast<long>(_getpid());
#else
    const long pid = static_cast<long>(getpid());
#endif
    const std::string folder = std::string("fuzz-") + target + "-" + std::to_string(pid);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder + "/texture.dds";
}

// Loaded pixels are at most four times the stored bytes (8-bit palette indices become 32-bit RGBA).
constexpr uint64_t max_widening = 4;

inline bool write_whole_file(const std::string& name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> read_whole_file(const std::string& name) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t chunk[16384];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

// The library's UTF-16 form of a plain ASCII name.
inline std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The rules every decoded front obeys.
inline const char* check_decoded_info(const TextureInfo& info, LegacyConversion conversion) {
    if (info.format == 0 || info.format > max_pixel_format || (info.format >= 111 && info.format <= 114))
        return "decoded a format that is not accepted";
    if (info.mip_levels == 0 || info.array_size == 0) return "decoded no mip level or no array item";
    const bool dx10 = has(conversion, LegacyConversion::dx10_header);
    if (!dx10 && info.array_size != 1 && info.array_size != 6) return "a legacy file with an array";
    if ((info.misc_flags & misc_texture_cube) != 0 && (info.dimension != texture_2d || info.array_size % 6 != 0))
        return "a cube map that is not 2-D with six faces per cube";
    switch (info.dimension) {
    case texture_1d:
        if (!dx10 || info.height != 1 || info.depth != 1) return "a 1-D texture with height or depth";
        break;
    case texture_2d:
        if (info.depth != 1) return "a 2-D texture with depth";
        break;
    case texture_3d:
        if (info.array_size != 1) return "a volume array";
        break;
    default: return "decoded an unknown dimension";
    }
    return nullptr;
}

inline const char* header_target(const uint8_t* data, size_t size) {
    TextureInfo info;
    LegacyConversion conversion = LegacyConversion::none;
    const HRESULT hr = decode_dds_header(data, size, info, conversion);
    // The front is 148 bytes at most: what follows it must not change the outcome.
    if (size > dds_dx10_front_size) {
        TextureInfo front_info;
        LegacyConversion front_conversion = LegacyConversion::none;
        const HRESULT front_hr = decode_dds_header(data, dds_dx10_front_size, front_info, front_conversion);
        if (front_hr != hr || (hr == S_OK && (std::memcmp(&front_info, &info, sizeof info) != 0 ||
                                              front_conversion != conversion)))
            return "bytes after the 148-byte front changed the decoded header";
    }
    if (hr != S_OK) return nullptr;
    return check_decoded_info(info, conversion);
}

// A plan answers as the loader's own checks do, and applied it gives a file that those checks take, of the shape
// planned, holding the source's bytes: all of them when nothing is dropped.
inline const char* mip_drop_target(const uint8_t* data, size_t size) {
    const uint64_t front_bytes = size < mip_drop_front_bytes ? size : mip_drop_front_bytes;
    DdsFileLayout layout;
    const HRESULT described = describe_dds_file(data, front_bytes, size, layout);
    for (const uint64_t limit : {uint64_t(1), uint64_t(3), uint64_t(16), uint64_t(4096)}) {
        MipDropPlan plan;
        const HRESULT hr = plan_mip_drop(data == nullptr ? reinterpret_cast<const uint8_t*>("") : data, front_bytes,
                                         size, limit, plan);
        if (hr != described) return "a plan and the loader's checks disagree about the file";
        if (hr != S_OK) continue;
        if (plan.new_size > size || plan.source_size != size) return "a plan that grows the file";
        if ((plan.levels_dropped == 0) != (plan.front_size == 0) ||
            plan.after.mip_levels + plan.levels_dropped != plan.before.mip_levels)
            return "a plan whose levels and front disagree";
        const uint64_t longest = std::max({plan.after.width, plan.after.height, plan.after.depth});
        if ((plan.verdict == MipDropVerdict::dropped) != (plan.levels_dropped > 0 && longest <= limit))
            return "a drop that does not reach the limit, or a reached limit not called dropped";
        std::vector<uint8_t> out(static_cast<size_t>(plan.new_size));
        if (apply_mip_drop(plan, data, size, out.data(), out.size()) != S_OK) return "a plan that does not apply";
        if (plan.levels_dropped == 0) {
            if (size != 0 && std::memcmp(out.data(), data, size) != 0) return "a file left alone came out changed";
            continue;
        }
        DdsFileLayout result;
        if (describe_dds_file(out.data(), std::min<uint64_t>(out.size(), mip_drop_front_bytes), out.size(), result) !=
                S_OK ||
            result.trailing_size != 0 || result.info.width != plan.after.width ||
            result.info.height != plan.after.height || result.info.depth != plan.after.depth ||
            result.info.mip_levels != plan.after.mip_levels || result.info.format != layout.info.format ||
            result.info.array_size != layout.info.array_size)
            return "a dropped file that is not the file planned";
    }
    return nullptr;
}

// `name`: a file in the current folder that the target may create and delete.
inline const char* load_target(const uint8_t* data, size_t size, const std::string& name) {
    if (!write_whole_file(name, data, size)) return nullptr;  // a full disk is not the library's fault
    SurfaceSet set;
    const HRESULT hr = load_dds_file(utf16(name).c_str(), set);
    std::remove(name.c_str());
    if (hr != S_OK) {
        if (set.surfaces != nullptr || set.buffer != nullptr || set.surface_count != 0 || set.buffer_size != 0)
            return "a failed load left surfaces or pixels in the set";
        return nullptr;
    }
    if (set.surfaces == nullptr || set.surface_count == 0) return "a successful load without surfaces";
    if (set.surface_count > size || set.buffer_size > max_widening * size)
        return "a load holds more than its file can describe";
    if (const char* broken = check_decoded_info(set.info, LegacyConversion::dx10_header)) return broken;
    for (uint64_t i = 0; i < set.surface_count; ++i) {
        const Surface& s = set.surfaces[i];
        if (s.pixels == nullptr || s.pixels < set.buffer || s.format != set.info.format ||
            s.slice_pitch > set.buffer_size || uint64_t(s.pixels - set.buffer) > set.buffer_size - s.slice_pitch)
            return "a loaded surface outside the set's buffer";
    }
    (void)is_alpha_all_opaque(set);  // reads every pixel of every surface
    return nullptr;
}

// A single 1-D texture is written with the plain header, which has no 1-D form: it reads back as 2-D of height 1.
inline uint32_t written_dimension(const TextureInfo& info) {
    return info.dimension == texture_1d && info.array_size == 1 ? uint32_t(texture_2d) : info.dimension;
}

// Temporary files of a save have the fixed form is_temporary_name recognises and sit in the texture's folder (which
// the caller keeps for this texture alone, so that nobody else's temporaries are seen there).
inline bool temporary_left_beside(const std::string& name) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(name).parent_path();
    if (folder.empty()) folder = ".";
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (is_temporary_name(name.data(), name.size())) return true;
    }
    return false;
}

// A rewritten file: a complete BC1 file in `format` of the source's shape (`was`), `file_size` bytes long. Null, or
// what is wrong with it.
inline const char* rewritten_problem(const std::u16string& path, const TextureInfo& was, size_t file_size,
                                     PixelFormat format) {
    SurfaceSet result;
    uint32_t header_size = 0;
    uint8_t header[dds_dx10_front_size];
    // The extension, which every sRGB file has, can say 1-D; the plain header cannot.
    const uint32_t dimension = format == DXGI_FORMAT_BC1_UNORM_SRGB ? was.dimension : written_dimension(was);
    if (load_dds_file(path.c_str(), result) != S_OK) return "the rewritten file does not load";
    if (result.info.format != format) return "the rewritten file is not BC1 of the format reported";
    if (result.info.width != was.width || result.info.height != was.height || result.info.depth != was.depth ||
        result.info.array_size != was.array_size || result.info.mip_levels != was.mip_levels ||
        result.info.dimension != dimension ||
        (result.info.misc_flags & misc_texture_cube) != (was.misc_flags & misc_texture_cube))
        return "the rewritten file has another shape";
    if (encode_dds_header(result.info, header, header_size) != S_OK || file_size != header_size + result.buffer_size)
        return "the rewritten file has bytes beyond its surfaces";
    return nullptr;
}

// `reconvert`: the job as the host sees it (reconvert_dxt3 in the fuzz build).
template <typename Reconvert>
const char* job_target(const uint8_t* data, size_t size, const std::string& name, Reconvert reconvert) {
    if (!write_whole_file(name, data, size)) return nullptr;
    const std::u16string path = utf16(name);
    SurfaceSet source;
    const HRESULT load_hr = load_dds_file(path.c_str(), source);
    const int32_t status = reconvert(path.c_str());
    const std::vector<uint8_t> after = read_whole_file(name);
    const bool unchanged = after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0);
    const char* broken = nullptr;
    if (status < status_done || status > status_save_failed)
        broken = "a status outside 0 to 4";
    else if ((load_hr != S_OK) != (status == status_load_failed))
        broken = "the job and a plain load disagree about the file";
    else if (status != status_done && !unchanged)
        broken = "a failed job changed the file";
    else if (temporary_left_beside(name))
        broken = "a temporary file was left beside the texture";
    else if (status == status_done && !unchanged)
        broken = rewritten_problem(path, source.info, after.size(), DXGI_FORMAT_BC1_UNORM);
    std::remove(name.c_str());
    return broken;
}

// `with_options`: the options export as the host sees it, with `flags`; `dxt3` is reconvert_dxt3, which
// RECONVERT_REENCODE with every format included must equal, status and bytes. Beyond the job target's rules: the
// status stays within 0 to 7 and agrees with the report, the policy and dry runs leave the file as it was, and a
// rewritten file is BC1 in the format the report names.
template <typename WithOptions, typename Reconvert>
const char* options_target(const uint8_t* data, size_t size, const std::string& name, uint32_t flags,
                           WithOptions with_options, Reconvert dxt3) {
    constexpr uint32_t include_all =
        RECONVERT_INCLUDE_BC1 | RECONVERT_INCLUDE_BC4 | RECONVERT_INCLUDE_BC5 | RECONVERT_INCLUDE_BC6H;
    if (!write_whole_file(name, data, size)) return nullptr;
    const std::u16string path = utf16(name);
    SurfaceSet source;
    const HRESULT load_hr = load_dds_file(path.c_str(), source);
    reconvert_report report{};
    report.size = sizeof report;
    reconvert_options options{};
    options.size = sizeof options;
    options.flags = flags;
    options.threads = 1;
    options.report = &report;
    const int32_t status = with_options(path.c_str(), &options);
    const std::vector<uint8_t> after = read_whole_file(name);
    const bool unchanged = after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0);
    const bool policy = status == RECONVERT_STATUS_SKIPPED_POLICY || status == RECONVERT_STATUS_ALREADY_BC1;
    const char* broken = nullptr;
    const bool left_by_policy = (report.detail >= RECONVERT_DETAIL_POLICY_BC4 &&
                                 report.detail <= RECONVERT_DETAIL_POLICY_BC6H) ||
                                report.detail == RECONVERT_DETAIL_NORMAL_MAP ||
                                report.detail == RECONVERT_DETAIL_NOT_EXACT ||
                                report.detail == RECONVERT_DETAIL_QUALITY_FLOOR ||
                                report.detail == RECONVERT_DETAIL_UNALIGNED;
    if (status < 0 || status > RECONVERT_STATUS_SIZE_NOT_REACHED)
        broken = "a status outside 0 to 7";
    else if ((load_hr != S_OK) != (status == RECONVERT_STATUS_LOAD_FAILED))
        broken = "the options export and a plain load disagree about the file";
    else if ((status == RECONVERT_STATUS_ALREADY_BC1) != (report.detail == RECONVERT_DETAIL_ALREADY_BC1) ||
             (status == RECONVERT_STATUS_SKIPPED_POLICY) != left_by_policy)
        broken = "the status and the report's detail disagree";
    else if ((status != status_done || policy || (flags & RECONVERT_DRY_RUN) != 0) && !unchanged)
        broken = "a failed, skipped or dry-run call changed the file";
    else if (temporary_left_beside(name))
        broken = "a temporary file was left beside the texture";
    else if (status == status_done && !unchanged)
        broken = report.detail != RECONVERT_DETAIL_CONVERTED
                     ? "the file changed, but the report does not say converted"
                     : rewritten_problem(path, source.info, after.size(), report.target_format);
    if (broken == nullptr && (flags & RECONVERT_REENCODE) != 0 && (flags & include_all) == include_all &&
        (flags & RECONVERT_DRY_RUN) == 0) {
        std::vector<uint8_t> with_options_bytes = after;
        if (write_whole_file(name, data, size)) {
            const int32_t expected = dxt3(path.c_str());
            if (expected != status || read_whole_file(name) != with_options_bytes)
                broken = "RECONVERT_REENCODE with every format included differs from reconvert_dxt3";
        }
    }
    std::remove(name.c_str());
    return broken;
}

}  // namespace converter::fuzz
