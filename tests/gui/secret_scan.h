// The secrets scan of the two-program window tests: the secrets the programs keep, looked
// for by their values in what a program wrote (its standard error), in every form the
// program writes bytes in, so that a secret of any shape is found, whatever its last
// character. The values come from the test's own throw-away keyring: each item's
// credential envelope opened, the product sign-in's tokens and the device key taken out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrane::testing::secret_scan {

// The forms of `secret` a program of ours may write: as it is, lower- and upper-case hex,
// standard base64 and base64url (without padding, so a padded copy matches too), and
// percent-escaped with upper- or lower-case digits. Each as (form name, text).
std::vector<std::pair<std::string, std::string>> encodings(std::string_view secret);

// Where the first of `secrets` lies in `text`: "secret N as FORM" (the value itself never
// goes into a test's output); none when none is there.
std::optional<std::string> find_secret(std::string_view text, const std::vector<std::string>& secrets);

// The secret values in one keyring item's stored bytes: from a credential envelope, the
// access and refresh tokens of a saved sign-in, or the private key of a device identity,
// or else the envelope's whole secret; from anything else, the bytes themselves. Values
// shorter than 8 bytes are left out: they would match by chance.
std::vector<std::string> blob_secrets(std::string_view blob);

// The secret values of every item in the session bus's Secret Service (the keyring the
// test runs on); empty when none answers.
std::vector<std::string> keyring_secrets();

// What no program may write: an IPv4 address (outside the agent trace's copies of window
// texts: the sign-in panel shows the service's configured address), a session id, a
// token of the account service, and any of `secrets` in any of its forms. `err` must hold
// the connection's trace, so that there was something to look at.
void expect_clean(const std::string& err, const std::vector<std::string>& secrets);

}  // namespace kestrane::testing::secret_scan
