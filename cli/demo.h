// The built-in sample: two DXT3 textures written by the tool itself, so that the main command shows a conversion
// without any file or tool of the user's.
#pragma once

#include <filesystem>
#include <string>

namespace converter::cli {

// Writes a DXT3 (BC2) texture of width x height (multiples of 4) with its full mip chain, coloured by a smooth
// generated pattern. `alpha_gradient` false: every alpha is 15/15; true: alpha falls from left to right.
bool write_sample_dxt3(const std::filesystem::path& path, unsigned width, unsigned height, bool alpha_gradient,
                       std::string& error);

}  // namespace converter::cli
