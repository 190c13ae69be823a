/*
 * Turns outcome codes and pixel format codes into the fixed words shown to people and put into
 * reports. The outcome functions are separate switches over the same enum, so a new outcome needs
 * a case in the group and token switches, and one in the reason switch if it is a skip. Whether an
 * outcome counts as a skip is not listed anywhere else: it follows from having a reason. Format
 * names come from a table indexed by the code itself, with a numbered text for codes that have no
 * name. Nothing here keeps state, and the outcome texts are string literals that the caller must
 * not free.
 */
#include "cli/entry.h"

namespace converter::cli {

// Many outcomes fold into one word: every skipped_ value and excluded give "skipped". The two runs
// of skip cases return the same text, so it makes no difference which one a new skip joins.
// Leftovers stay apart from the skips, as "leftover" or, once deleted, "removed". There is no
// default, which lets a compiler with switch warnings point out an enumerator that was forgotten.
const char* outcome_group(Outcome outcome) {
    switch (outcome) {
    case Outcome::converted: return "converted";
    case Outcome::would_convert: return "would convert";
    case Outcome::skipped_alpha:
    case Outcome::skipped_empty:
    case Outcome::skipped_bc1:
    case Outcome::skipped_not_compressed:
    case Outcome::skipped_bc4:
    case Outcome::skipped_bc5:
    case Outcome::skipped_bc6h:
    case Outcome::skipped_link:
    case Outcome::skipped_special:
    case Outcome::skipped_backup:
    case Outcome::skipped_hard_links:
    case Outcome::skipped_read_only:
    case Outcome::skipped_converted_meanwhile:
    case Outcome::excluded: return "skipped";
    case Outcome::skipped_size_not_reached:
    case Outcome::skipped_format_kept:
    case Outcome::skipped_output_exists:
    case Outcome::skipped_normal_map:
    case Outcome::skipped_not_exact:
    case Outcome::skipped_low_quality:
    case Outcome::skipped_unaligned: return "skipped";
    case Outcome::failed: return "failed";
    case Outcome::not_processed: return "not processed";
    case Outcome::leftover: return "leftover";
    case Outcome::leftover_removed: return "removed";
    }
    // Every enumerator has a case above, so this is reached only by a value outside the enum, such
    // as one cast from a number.
    return "unknown";
}

// Each token is spelled like its enumerator, but the text is written out by hand, so renaming an
// enumerator leaves the report's wording alone. Changing a token breaks whatever reads the JSON
// report by it. Note that excluded is a skip whose token lacks the skipped_ prefix: a prefix test
// on tokens would miss it, where is_skip does not.
const char* outcome_token(Outcome outcome) {
    switch (outcome) {
    case Outcome::converted: return "converted";
    case Outcome::would_convert: return "would_convert";
    case Outcome::skipped_alpha: return "skipped_alpha";
    case Outcome::skipped_empty: return "skipped_empty";
    case Outcome::skipped_bc1: return "skipped_bc1";
    case Outcome::skipped_not_compressed: return "skipped_not_compressed";
    case Outcome::skipped_bc4: return "skipped_bc4";
    case Outcome::skipped_bc5: return "skipped_bc5";
    case Outcome::skipped_bc6h: return "skipped_bc6h";
    case Outcome::skipped_link: return "skipped_link";
    case Outcome::skipped_special: return "skipped_special";
    case Outcome::skipped_backup: return "skipped_backup";
    case Outcome::failed: return "failed";
    case Outcome::not_processed: return "not_processed";
    case Outcome::skipped_hard_links: return "skipped_hard_links";
    case Outcome::skipped_read_only: return "skipped_read_only";
    case Outcome::leftover: return "leftover";
    case Outcome::leftover_removed: return "leftover_removed";
    case Outcome::skipped_converted_meanwhile: return "skipped_converted_meanwhile";
    case Outcome::excluded: return "excluded";
    case Outcome::skipped_size_not_reached: return "skipped_size_not_reached";
    case Outcome::skipped_format_kept: return "skipped_format_kept";
    case Outcome::skipped_output_exists: return "skipped_output_exists";
    case Outcome::skipped_normal_map: return "skipped_normal_map";
    case Outcome::skipped_not_exact: return "skipped_not_exact";
    case Outcome::skipped_low_quality: return "skipped_low_quality";
    case Outcome::skipped_unaligned: return "skipped_unaligned";
    }
    return "unknown";
}

// The text does double duty, because is_skip asks only whether it is empty. A skip added to the
// enum without a sentence here would fall to the default and stop counting as a skip, and a
// sentence given to failed or leftover would turn that outcome into one.
const char* skip_reason(Outcome outcome) {
    switch (outcome) {
    case Outcome::skipped_alpha: return "the alpha channel carries information";
    case Outcome::skipped_empty: return "the texture has no surfaces";
    case Outcome::skipped_bc1: return "already BC1 (--include-bc1 re-encodes it)";
    case Outcome::skipped_not_compressed: return "not block-compressed";
    case Outcome::skipped_bc4: return "BC4: no space to gain (--include-bc4 converts it)";
    case Outcome::skipped_bc5: return "BC5: two-channel texture, usually a normal map (--include-bc5 converts it)";
    case Outcome::skipped_bc6h: return "BC6H: HDR texture; BC1 would clip it (--include-bc6h converts it)";
    case Outcome::skipped_link: return "a symbolic link; links inside folders are not followed";
    case Outcome::skipped_special: return "not a regular file";
    case Outcome::skipped_backup: return "a folder of backups made by --backup; not searched";
    case Outcome::skipped_hard_links: return "has several names (hard links); converting would split them";
    case Outcome::skipped_read_only: return "read-only; left as it is (--force converts it and keeps it read-only)";
    case Outcome::skipped_converted_meanwhile: return "converted meanwhile by another program";
    case Outcome::excluded: return "excluded by --exclude";
    case Outcome::skipped_size_not_reached: return "above the size limit, but its mip levels cannot bring it there";
    case Outcome::skipped_format_kept: return "within the size limit; formats are kept (--keep-format)";
    case Outcome::skipped_output_exists: return "a file this tool did not write is already at its output; left";
    case Outcome::skipped_normal_map:
        return "normal map (by its name); BC1 would band its lighting (--include-normal-maps converts it)";
    case Outcome::skipped_not_exact: return "only exact conversions asked (--lossless); it would be encoded again";
    case Outcome::skipped_low_quality: return "BC1 would keep too little of it (--min-psnr)";
    case Outcome::skipped_unaligned: return "its top level's sides are not multiples of 4 (Direct3D refuses that)";
    // An empty literal rather than null: is_skip reads the first character without testing the
    // pointer.
    default: return "";
    }
}

// skipped_empty has a sentence, so its first character is 't' and the result is true; failed gets
// the empty text, whose first character is the terminator, so the result is false.
bool is_skip(Outcome outcome) { return skip_reason(outcome)[0] != '\0'; }

std::string format_name(PixelFormat format) {
    // DXGI_FORMAT names 0 to 132 in code order; codes 121 to 129 have none.
    static constexpr const char* names[] = {
        "UNKNOWN", "R32G32B32A32_TYPELESS", "R32G32B32A32_FLOAT", "R32G32B32A32_UINT", "R32G32B32A32_SINT",
        "R32G32B32_TYPELESS", "R32G32B32_FLOAT", "R32G32B32_UINT", "R32G32B32_SINT", "R16G16B16A16_TYPELESS",
        "R16G16B16A16_FLOAT", "R16G16B16A16_UNORM", "R16G16B16A16_UINT", "R16G16B16A16_SNORM", "R16G16B16A16_SINT",
        "R32G32_TYPELESS", "R32G32_FLOAT", "R32G32_UINT", "R32G32_SINT", "R32G8X24_TYPELESS",
        "D32_FLOAT_S8X24_UINT", "R32_FLOAT_X8X24_TYPELESS", "X32_TYPELESS_G8X24_UINT", "R10G10B10A2_TYPELESS",
        "R10G10B10A2_UNORM", "R10G10B10A2_UINT", "R11G11B10_FLOAT", "R8G8B8A8_TYPELESS", "R8G8B8A8_UNORM",
        "R8G8B8A8_UNORM_SRGB", "R8G8B8A8_UINT", "R8G8B8A8_SNORM", "R8G8B8A8_SINT", "R16G16_TYPELESS",
        "R16G16_FLOAT", "R16G16_UNORM", "R16G16_UINT", "R16G16_SNORM", "R16G16_SINT", "R32_TYPELESS", "D32_FLOAT",
        "R32_FLOAT", "R32_UINT", "R32_SINT", "R24G8_TYPELESS", "D24_UNORM_S8_UINT", "R24_UNORM_X8_TYPELESS",
        "X24_TYPELESS_G8_UINT", "R8G8_TYPELESS", "R8G8_UNORM", "R8G8_UINT", "R8G8_SNORM", "R8G8_SINT",
        "R16_TYPELESS", "R16_FLOAT", "D16_UNORM", "R16_UNORM", "R16_UINT", "R16_SNORM", "R16_SINT", "R8_TYPELESS",
        "R8_UNORM", "R8_UINT", "R8_SNORM", "R8_SINT", "A8_UNORM", "R1_UNORM", "R9G9B9E5_SHAREDEXP",
        "R8G8_B8G8_UNORM", "G8R8_G8B8_UNORM", "BC1_TYPELESS", "BC1_UNORM", "BC1_UNORM_SRGB", "BC2_TYPELESS",
        "BC2_UNORM", "BC2_UNORM_SRGB", "BC3_TYPELESS", "BC3_UNORM", "BC3_UNORM_SRGB", "BC4_TYPELESS", "BC4_UNORM",
        "BC4_SNORM", "BC5_TYPELESS", "BC5_UNORM", "BC5_SNORM", "B5G6R5_UNORM", "B5G5R5A1_UNORM", "B8G8R8A8_UNORM",
        "B8G8R8X8_UNORM", "R10G10B10_XR_BIAS_A2_UNORM", "B8G8R8A8_TYPELESS", "B8G8R8A8_UNORM_SRGB",
        "B8G8R8X8_TYPELESS", "B8G8R8X8_UNORM_SRGB", "BC6H_TYPELESS", "BC6H_UF16", "BC6H_SF16", "BC7_TYPELESS",
        "BC7_UNORM", "BC7_UNORM_SRGB", "AYUV", "Y410", "Y416", "NV12", "P010", "P016", "420_OPAQUE", "YUY2",
        "Y210", "Y216", "NV11", "AI44", "IA44", "P8", "A8P8", "B4G4R4A4_UNORM", "R10G10B10_FLOAT_E3M7_A2_UNORM",
        "R10G10B10_FLOAT_E4M6_A2_UNORM", "PLANAR16", "PLANAR16_TYPELESS_A", "PLANAR16_TYPELESS_B", nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "P208", "V208", "V408"};
    // This checks the count, not the order. Adding one name and dropping another further on would
    // still pass, while every name between them moved to the wrong code.
    static_assert(sizeof names / sizeof names[0] == 133, "one name per code from 0 to 132");
    // The bounds test has to come before the lookup. The null test covers the gap in the codes,
    // because building a std::string from a null pointer is undefined: 77 gives "BC3_UNORM", while
    // 125 is inside the table but null and goes on to the numbered text.
    if (format < sizeof names / sizeof names[0] && names[format] != nullptr) return names[format];
    // Compared by constant instead of being put in the table, which ends at 132 and would have to
    // be padded with nulls to reach any code further up.
    if (format == R10G10B10_SNORM_A2_UNORM) return "R10G10B10_SNORM_A2_UNORM";
    if (format == R4G4_UNORM) return "R4G4_UNORM";
    // The number is kept in the text, so a code without a name can still be told from another in a
    // report: 125 gives "format 125".
    return "format " + std::to_string(format);
}

}  // namespace converter::cli
