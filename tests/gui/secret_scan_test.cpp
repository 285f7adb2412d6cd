// The two-program tests' secrets scan on a planted standard error: a sign-in's tokens,
// taken out of the credential envelope the program keeps in the keyring, are found in
// each form a program writes bytes in, a token that ends in "-" as well as any other; a
// clean log passes.
#include "gui/secret_scan.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "json/record.h"
#include "signin/credential_store.h"
#include "signin/records.h"
#include "support/temp_dir.h"

namespace kestrane::testing::secret_scan {
namespace {

// Of the account service's shape, the last character "-".
const std::string kAccess = "at-" + std::string(31, 'Q') + "-";
const std::string kRefresh = "rt-" + std::string(16, 'k') + std::string(16, '_');

// The keyring item a signed-in program keeps: its sign-in record in a credential envelope.
std::string stored_sign_in() {
  signin::ProductCredentialRecord record;
  record.subject = "user-1";
  record.display_name = "Test User";
  record.access_token.assign(kAccess);
  record.refresh_token.assign(kRefresh);
  record.scopes = {"openid"};
  const platform::SecretBytes secret = signin::encode_product_credential_record(record);
  return std::string(signin::encode_envelope(3, secret.view()).view());
}

// A standard error as a program writes it, with `planted` on one line of its own.
std::string planted_log(const std::string& planted) {
  TempDir dir("secret-scan");
  const auto path = dir.path() / "stderr.log";
  {
    std::ofstream out(path, std::ios::binary);
    out << "Workspace trace connect: offer sent\n"
        << "agent-trace text signin-panel \"Signed in as Test User\"\n"
        << "Workspace trace channel: open " << planted << "\n"
        << "Workspace trace closed\n";
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the scan fails the test over `log`.
bool flagged(const std::string& log, const std::vector<std::string>& secrets) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    expect_clean(log, secrets);
  }
  return results.size() > 0;
}

TEST(SecretScan, TheKeyringItemGivesTheSignInsTokens) {
  const auto secrets = blob_secrets(stored_sign_in());
  EXPECT_EQ(secrets, (std::vector<std::string>{kAccess, kRefresh}));
  // A blob of another kind is looked for whole; a short one not at all.
  EXPECT_EQ(blob_secrets("not an envelope at all"), std::vector<std::string>{"not an envelope at all"});
  EXPECT_TRUE(blob_secrets("short").empty());
}

TEST(SecretScan, FindsATokenInEveryFormAProgramWritesIt) {
  const auto secrets = blob_secrets(stored_sign_in());
  for (const std::string& token : {kAccess, kRefresh})
    for (const auto& [form, text] : encodings(token)) {
      SCOPED_TRACE(form);
      const std::string log = planted_log("token=" + text + " ");
      EXPECT_TRUE(find_secret(log, secrets).has_value());
      EXPECT_TRUE(flagged(log, secrets));
    }
  // Quoted, as JSON carries it, with nothing after the final "-" but the quotation mark.
  EXPECT_TRUE(flagged(planted_log("{\"access_token\":\"" + kAccess + "\"}"), secrets));
  EXPECT_TRUE(flagged(planted_log(kAccess), secrets));
}

TEST(SecretScan, TheFormsAreTheProgramsOwn) {
  const auto forms = encodings("ab/c d");
  const std::map<std::string, std::string> by_name(forms.begin(), forms.end());
  EXPECT_EQ(by_name.at("plain"), "ab/c d");
  EXPECT_EQ(by_name.at("hex"), "61622f632064");
  EXPECT_EQ(by_name.at("upper-case hex"), "61622F632064");
  EXPECT_EQ(by_name.at("base64"), "YWIvYyBk");
  EXPECT_EQ(by_name.at("base64url"), "YWIvYyBk");
  EXPECT_EQ(by_name.at("percent-escaped"), "ab%2Fc%20d");
  EXPECT_EQ(by_name.at("percent-escaped (lower-case)"), "ab%2fc%20d");
  const auto binary = encodings("\xFF\xFE\xFD");
  const std::map<std::string, std::string> binary_by_name(binary.begin(), binary.end());
  EXPECT_EQ(binary_by_name.at("base64"), "//79");
  EXPECT_EQ(binary_by_name.at("base64url"), "__79");
  // Padding is left off, so a padded copy is found too.
  EXPECT_TRUE(find_secret("key YWJjZGVmZ2g= end", {"abcdefgh"}).has_value());
}

TEST(SecretScan, ACleanLogPasses) {
  const auto secrets = blob_secrets(stored_sign_in());
  const std::string log = planted_log("remote-row ready");
  EXPECT_EQ(find_secret(log, secrets), std::nullopt);
  EXPECT_FALSE(flagged(log, secrets));
}

}  // namespace
}  // namespace kestrane::testing::secret_scan
