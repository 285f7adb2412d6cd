// Absolute addresses read by the browsers' rules: what each part becomes, and what is
// refused; and hexadecimal text.
#include <gtest/gtest.h>

#include "text/hex.h"
#include "text/url.h"

namespace kestrane::text {
namespace {

TEST(Url, PartsAsTheRulesMakeThem) {
  struct Case {
    const char* input;
    const char* href;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://example.com/a/b", "https://example.com/a/b"},
      {"HTTPS://EXAMPLE.COM/A", "https://example.com/A"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:0443/x", "https://example.com/x"},
      {"https://example.com:8443/x", "https://example.com:8443/x"},
      {"https://example.com:/x", "https://example.com/x"},
      {"http://example.com:80", "http://example.com/"},
      {"https://example.com", "https://example.com/"},
      {"https://example.com/a/../b", "https://example.com/b"},
      {"https://example.com/a/./b", "https://example.com/a/b"},
      {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
      {"https://example.com/a/.%2e", "https://example.com/"},
      {"https://example.com/a/%2e/", "https://example.com/a/"},
      {"https://example.com/../../x", "https://example.com/x"},
      {"https://example.com\\a\\..\\b", "https://example.com/b"},
      {"https:example.com/x", "https://example.com/x"},
      {"https:\\\\example.com/x", "https://example.com/x"},
      {"https://ex%41mple.com/", "https://example.com/"},
      {"https://user:pass@example.com/", "https://user:pass@example.com/"},
      {"https://a@b@example.com/", "https://a%40b@example.com/"},
      {"https://example.com/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f"},
      {"https://example.com/?q='x'", "https://example.com/?q=%27x%27"},
      {"https://example.com/\xC3\xA9", "https://example.com/%C3%A9"},
      {" \thttps://exam\nple.com/x \n", "https://example.com/x"},
      {"https://127.0.0.1/", "https://127.0.0.1/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://2130706433/", "https://127.0.0.1/"},
      {"https://[::1]:8080/", "https://[::1]:8080/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"example.com/x", nullptr},
      {"/downloads/x", nullptr},
      {"1https://example.com/", nullptr},
      {"https://", nullptr},
      {"https:///x", "https://x/"},
      {"https://user@/x", nullptr},
      {"https://example.com:65536/", nullptr},
      {"https://example.com:8x/", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://exa%20mple.com/", nullptr},
      {"https://ex<ample.com/", nullptr},
      {"https://\xC3\xA9xample.com/", nullptr},
      {"https://256.0.0.1/", nullptr},
      {"https://1.2.3.4.5/", nullptr},
      {"https://[::1/", nullptr},
  };
  for (const Case& c : cases) {
    const auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url) << c.input << " read as " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  const auto url = parse_url("HTTPS://u@Example.COM:443/downloads/x?q#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_TRUE(url->special);
  EXPECT_EQ(url->username, "u");
  EXPECT_FALSE(url->password);
  EXPECT_EQ(url->host, "example.com");
  EXPECT_FALSE(url->port);
  EXPECT_EQ(url->path, "/downloads/x");
  EXPECT_EQ(url->query, "q");
  EXPECT_EQ(url->fragment, "f");
}

TEST(Hex, DigitPairs) {
  EXPECT_EQ(decode_hex(""), std::vector<unsigned char>{});
  EXPECT_EQ(decode_hex("0aF9"), (std::vector<unsigned char>{0x0a, 0xf9}));
  for (const char* bad : {"a", "0x", "-1", "+0", "g0", " 0", "0 ", "\xC3\xA9"}) EXPECT_FALSE(decode_hex(bad)) << bad;
}

}  // namespace
}  // namespace kestrane::text
