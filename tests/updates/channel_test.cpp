// Where updates come from and go: the candidate profile's "update-channel.json" (every
// field checked, a file that is not one refused with why) and the update cache's place.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_dir.h"
#include "updates/channel.h"

namespace kestrane::updates {
namespace {

namespace fs = std::filesystem;

// 64 hexadecimal digits, so 32 bytes. The first test reads the first pair back as public_key[0] ==
// 0xd7 and the last as public_key[31] == 0x1a, and the refused cases are cut from or added to this
// same text, so a new key must change those two numbers too.
const std::string kKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

struct Folder {
  kestrane::testing::TempDir dir{"kestrane-update-channel"};
  fs::path ca = dir / "ca.pem";
  Folder() { std::ofstream(ca) << "certificate"; }
  // Truncates, so each call replaces the file of the call before. The stream is a temporary that
  // closes at the end of its statement, which puts the text on disk before the reader opens it.
  std::expected<std::optional<UpdateChannel>, std::string> read(const std::string& text) const {
    std::ofstream(dir / "update-channel.json", std::ios::trunc) << text;
    return read_update_channel(dir.path());
  }
};

// The values are pasted in without escaping, so they must hold no quote or backslash. `rest`
// brings its own leading comma: ",\"key\":1" gives a third member, and an empty `rest` leaves just
// the two.
std::string file(const std::string& domain, const std::string& key, const std::string& rest = "") {
  return "{\"domain\":\"" + domain + "\",\"public_key\":\"" + key + "\"" + rest + "}";
}

TEST(UpdateChannelFile, AWholeFileNamesTheChannel) {
  Folder f;
  // Asked before the first read(), while the folder holds only ca.pem. A missing file is a success
  // holding an empty optional, not an error, hence the two separate checks on `none` and `*none`.
  auto none = read_update_channel(f.dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no file: the built-in channel";
  auto got = f.read(file("updates.example.test", kKey,
                         ",\"ca_file\":\"" + f.ca.string() + "\",\"connect_to\":\"127.0.0.1:8443\""));
  // The message calls error() only when `got` holds an error; a success with no channel in it
  // prints nothing.
  ASSERT_TRUE(got && *got) << (got ? "" : got.error());
  EXPECT_EQ((*got)->domain, "updates.example.test");
  EXPECT_EQ((*got)->public_key[0], 0xd7);
  EXPECT_EQ((*got)->public_key[31], 0x1a);
  EXPECT_EQ((*got)->ca_file, f.ca);
  EXPECT_EQ((*got)->connect_to, "127.0.0.1:8443");
  got = f.read(file("updates.example.test", kKey, ",\"connect_to\":\"[::1]:443\""));
  ASSERT_TRUE(got && *got);
  // The second file names no CA, so the field is empty: nothing carries over from the file read
  // before it.
  EXPECT_FALSE((*got)->ca_file);
  EXPECT_EQ((*got)->connect_to, "[::1]:443");
}

TEST(UpdateChannelFile, WhatIsNotAChannelIsRefusedWithWhy) {
  Folder f;
  const std::string ca = ",\"ca_file\":\"" + f.ca.string() + "\"";
  // Keyed by the file's text, so two cases with the same text would become one. Each case spoils
  // one field of an otherwise good file, which pins the message to that field. Ports 0 and 65536
  // lie just outside 1 to 65535, and the keys have 63 and 66 digits, or 64 with two that are not
  // hexadecimal.
  const std::map<std::string, std::string> cases = {
      {file("Updates.example.test", kKey), "the domain must be a host name in lower case"},
      {file("updates.example.test:8443", kKey), "the domain must be a host name in lower case"},
      {file("updates.example.test/x", kKey), "the domain must be a host name in lower case"},
      {file("", kKey), "the domain must be a host name in lower case"},
      {file("updates.example.test", kKey.substr(1)), "the public key must be 64 hexadecimal digits"},
      {file("updates.example.test", kKey + "00"), "the public key must be 64 hexadecimal digits"},
      {file("updates.example.test", "zz" + kKey.substr(2)), "the public key must be 64 hexadecimal digits"},
      {file("updates.example.test", kKey, ",\"ca_file\":\"ca.pem\""),
       "the CA file must be an absolute path to a file"},
      {file("updates.example.test", kKey, ",\"ca_file\":\"" + (f.dir / "missing.pem").string() + "\""),
       "the CA file must be an absolute path to a file"},
      {file("updates.example.test", kKey, ",\"ca_file\":\"" + f.dir.path().string() + "\""),
       "the CA file must be an absolute path to a file"},
      {file("updates.example.test", kKey, ",\"connect_to\":\"10.0.0.1:8443\""),
       "connect_to must be a loopback address with its port"},
      {file("updates.example.test", kKey, ",\"connect_to\":\"127.0.0.1\""),
       "connect_to must be a loopback address with its port"},
      {file("updates.example.test", kKey, ",\"connect_to\":\"127.0.0.1:0\""),
       "connect_to must be a loopback address with its port"},
      {file("updates.example.test", kKey, ",\"connect_to\":\"127.0.0.1:65536\""),
       "connect_to must be a loopback address with its port"},
      // A name is looked up, so wherever it points is no loopback address.
      {file("updates.example.test", kKey, ",\"connect_to\":\"127.evil.test:8443\""),
       "connect_to must be a loopback address with its port"},
      {file("updates.example.test", kKey, ",\"connect_to\":\"localhost:8443\""),
       "connect_to must be a loopback address with its port"},
      {file("updates.example.test", kKey, ",\"connect_to\":\"[::2]:8443\""),
       "connect_to must be a loopback address with its port"},
  };
  const std::string prefix = (f.dir / "update-channel.json").string() + ": ";
  for (const auto& [text, why] : cases) {
    auto got = f.read(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), prefix + why) << text;
  }
  // Not the record at all: the record reader's own words, after the file's name.
  for (const std::string& text : {std::string("{\"domain\":"), file("updates.example.test", kKey, ",\"key\":1"),
                                  std::string("{\"domain\":\"updates.example.test\"}")}) {
    // In turn: JSON cut off after a colon, a member the record does not know, and a record without
    // its public key.
    auto got = f.read(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().starts_with(prefix)) << got.error();
  }
  // 65537 blanks, one byte over 64 KiB. The message has no colon after the path, unlike `prefix`:
  // the size is what is reported, not the blanks' failure to parse.
  std::ofstream(f.dir / "update-channel.json", std::ios::trunc) << std::string(64 * 1024 + 1, ' ');
  EXPECT_EQ(read_update_channel(f.dir.path()).error(), (f.dir / "update-channel.json").string() + " is too large");
}

TEST(UpdateCache, FollowsTheCacheHomeOrHome) {
  // nullopt is a variable that is not set and "" one that is set but empty; the cases need both.
  struct Case {
    std::optional<std::string> cache_home, home;
    std::optional<fs::path> expected;
  };
  // An absolute cache home wins even without a home. A relative, empty or unset one falls back to
  // .cache under the home, and a home that is itself relative or unset leaves no place at all.
  const std::vector<Case> cases = {
      {"/xdg/cache", "/home/u", fs::path("/xdg/cache/corvane-updates")},
      {"relative/cache", "/home/u", fs::path("/home/u/.cache/corvane-updates")},
      {"", "/home/u", fs::path("/home/u/.cache/corvane-updates")},
      {std::nullopt, "/home/u", fs::path("/home/u/.cache/corvane-updates")},
      {std::nullopt, "home/u", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"/xdg/cache", std::nullopt, fs::path("/xdg/cache/corvane-updates")},
  };
  for (const Case& c : cases) {
    // Answers in place of the process environment, so the result does not depend on who runs the
    // test. Names other than these two read as unset.
    const platform::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_CACHE_HOME") return c.cache_home;
      if (name == "HOME") return c.home;
      return std::nullopt;
    };
    EXPECT_EQ(default_update_cache(env), c.expected) << c.cache_home.value_or("-") << " " << c.home.value_or("-");
  }
}

}  // namespace
}  // namespace kestrane::updates
