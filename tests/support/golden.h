// Golden files under tests/fixtures/<folder>/: compared byte for byte. After an intended
// format change, run the test with KESTRANE_REGENERATE_GOLDEN=1 and review the diff.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace kestrane::testing {

inline std::string fixture_path(std::string_view folder, std::string_view name) {
  return std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/" + std::string(folder) + "/" + std::string(name);
}

// The whole file, or "" when it cannot be read.
inline std::string read_fixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void expect_golden(std::string_view folder, std::string_view name, const std::string& actual) {
  const std::string path = fixture_path(folder, name);
  if (std::getenv("KESTRANE_REGENERATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  const std::string expected = read_fixture(path);
  ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
  EXPECT_EQ(actual, expected) << "golden file " << path << " differs";
}

}  // namespace kestrane::testing
