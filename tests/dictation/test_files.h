// Whole files and folder listings on real folders, for the file tests that share one
// unity translation unit.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_contents.h"

// Not "testing": these tests name kestrane::testing's temporary folders unqualified.
namespace kestrane::dictation::test_files {

inline void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string read(const std::filesystem::path& path) { return kestrane::testing::slurp(path); }

// The names in a folder, sorted.
inline std::vector<std::string> names(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kestrane::dictation::test_files
