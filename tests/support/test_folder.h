// Test support: a scratch folder of the running test's own, and the save temporaries found in a folder.
#pragma once

#include "dds/dds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace converter::test {

// An empty folder in the current folder, named `prefix` and the running test's name; emptied if it was there.
inline std::string fresh_test_folder(const char* prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string folder = std::string(prefix) + info->name();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Names in a folder that have the form of a save's temporary.
inline std::vector<std::string> temporaries_in(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (is_temporary_name(name.data(), name.size())) found.push_back(name);
    }
    return found;
}

}  // namespace converter::test
