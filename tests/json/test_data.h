#pragma once
// Reads the test data kept in the repository. Missing data fails the test that wanted it,
// naming what is missing, so a partial checkout never passes by testing nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline std::string ReadTestData(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "test data missing: " << path.string() << " (folder "
                      << path.parent_path().string() << ")";
        return std::string();
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool TestDataFolderExists(const std::filesystem::path& folder) {
    if (std::filesystem::is_directory(folder)) return true;
    ADD_FAILURE() << "test data folder missing: " << folder.string();
    return false;
}
