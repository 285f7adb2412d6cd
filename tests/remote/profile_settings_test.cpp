/*
 * Runs read_remote_network_file on one temporary directory, first without the file, then with
 * accepted and refused texts written over each other.
 */
#include "remote/network/profile_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace kestrane::remote {
namespace {

TEST(RemoteNetworkFile, NamesTheAddressesIceGathersFromOrNothing) {
  kestrane::testing::TempDir dir;
  // The outer value says the read succeeded, the inner one that a file was there: absence is no
  // error.
  auto none = read_remote_network_file(dir.path());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  struct Case {
    std::string text;
    bool ok;
  };
  // The key may be missing, but a misspelled one is refused, as is empty text.
  const std::vector<Case> cases = {
      {R"({"ice_local_addresses":["127.0.0.1"]})", true},
      {R"({"ice_local_addresses":["127.0.0.1","::1"]})", true},
      {R"({})", true},
      {R"({"ice_local_addresses":["localhost"]})", false},
      {R"({"ice_local_addresses":"127.0.0.1"})", false},
      {R"({"ice_local_adresses":["127.0.0.1"]})", false},
      {R"(["127.0.0.1"])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the semicolon, so the text is on disk before the read.
    std::ofstream(dir / "remote-network.json") << c.text;
    auto file = read_remote_network_file(dir.path());
    EXPECT_EQ(file.has_value(), c.ok) << c.text;
    if (file && c.ok) {
      EXPECT_TRUE(file->has_value()) << c.text;
    }
  }
  std::ofstream(dir / "remote-network.json") << R"({"ice_local_addresses":["127.0.0.1"]})";
  EXPECT_EQ((*read_remote_network_file(dir.path()))->ice_local_addresses, std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace kestrane::remote
