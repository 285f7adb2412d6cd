/*
 * Gathers the secret values held in the session's keyring and fails the running test when a
 * program's log contains one of them. Stored bytes go through a decoder that picks out tokens or a
 * private key, and the resulting list is later handed to the log check, which rewrites each value
 * in several encodings and searches for each as a plain substring. Pattern checks stand beside
 * that search, for things the list can't hold. Nothing is cached between calls, so a list shows
 * the keyring as it was when read.
 */
#include "gui/secret_scan.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <regex>
#include <span>
#include <sstream>

#include "discovery/records.h"
#include "json/base64.h"
#include "json/digest.h"
#include "json/record.h"
#include "signin/authorization.h"
#include "signin/credential_store.h"
#include "signin/records.h"
#include "text/hex.h"

namespace kestrane::testing::secret_scan {
namespace {

// Inclusive: a value of exactly 8 bytes is kept. The limit applies to values read from a blob, not
// to a list a caller builds itself.
constexpr std::size_t kShortest = 8;

std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Only the two characters after a "%" change, so "ab%2FC" becomes "ab%2fC". The bound i + 2 keeps
// a "%" near the end from reading past the string.
std::string lower_escapes(std::string s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == '%')
      for (std::size_t j = i + 1; j <= i + 2; ++j)
        if (s[j] >= 'A' && s[j] <= 'F') s[j] = static_cast<char>(s[j] - 'A' + 'a');
  return s;
}

void keep(std::vector<std::string>& out, std::string_view value) {
  if (value.size() >= kShortest) out.emplace_back(value);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> encodings(std::string_view secret) {
  // Padding depends on what follows a value in the text: "abcdefgh" encodes to "YWJjZGVmZ2g=", and
  // without its "=" it matches both the padded and the bare copy.
  std::string base64 = json::base64(bytes_of(secret));
  while (!base64.empty() && base64.back() == '=') base64.pop_back();
  const std::string hex = text::lower_hex(secret);
  const std::string percent = signin::percent_encode_component(secret);
  return {{"plain", std::string(secret)},     {"hex", hex},
          {"upper-case hex", upper(hex)},     {"base64", std::move(base64)},
          {"base64url", json::base64url(bytes_of(secret))}, {"percent-escaped", percent},
          {"percent-escaped (lower-case)", lower_escapes(percent)}};
}

std::optional<std::string> find_secret(std::string_view text, const std::vector<std::string>& secrets) {
  // An empty string is found at position 0 of any text, so an empty secret is skipped rather than
  // reported everywhere.
  for (std::size_t i = 0; i < secrets.size(); ++i)
    for (const auto& [form, encoded] : encodings(secrets[i]))
      if (!encoded.empty() && text.find(encoded) != std::string_view::npos)
        return "secret " + std::to_string(i) + " as " + form;
  return std::nullopt;
}

std::vector<std::string> blob_secrets(std::string_view blob) {
  std::vector<std::string> out;
  auto envelope = signin::decode_envelope(blob);
  if (!envelope) {
    keep(out, blob);
    return out;
  }
  // This view points into the envelope, which must outlive it; keep() copies what it takes.
  const std::string_view secret = envelope->secret.view();
  if (auto record = json::read_json<signin::ProductCredentialRecord>(secret)) {
    keep(out, record->access_token.view());
    keep(out, record->refresh_token.view());
  } else if (auto material = json::read_json<discovery::DeviceIdentityMaterial>(secret)) {
    keep(out, material->private_key.bytes.view());
  } else {
    keep(out, secret);
  }
  return out;
}

std::vector<std::string> keyring_secrets() {
  std::vector<std::string> out;
  // Shared by the calls below. GLib wants it null before each one, hence the clearing before every
  // continue.
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &error);
  if (!service) {
    if (error) g_error_free(error);
    return out;
  }
  GList* collections = secret_service_get_collections(service);
  for (GList* c = collections; c; c = c->next) {
    SecretCollection* collection = SECRET_COLLECTION(c->data);
    // A locked collection or item is passed over, so its values are missing from the result.
    if (secret_collection_get_locked(collection)) continue;
    if (!secret_collection_load_items_sync(collection, nullptr, &error)) {
      g_clear_error(&error);
      continue;
    }
    GList* items = secret_collection_get_items(collection);
    for (GList* i = items; i; i = i->next) {
      SecretItem* item = SECRET_ITEM(i->data);
      if (secret_item_get_locked(item) || !secret_item_load_secret_sync(item, nullptr, &error)) {
        g_clear_error(&error);
        continue;
      }
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize length = 0;
        // The length is passed on because the stored bytes may contain zeros. The values are
        // copied out before the unref ends the buffer's life.
        const gchar* bytes = secret_value_get(value, &length);
        for (std::string& s : blob_secrets(std::string_view(bytes, length))) out.push_back(std::move(s));
        secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
  }
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  return out;
}

void expect_clean(const std::string& err, const std::vector<std::string>& secrets) {
  static const std::regex ipv4(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)");
  // The account service's token shape, ended by anything that cannot be part of it (a
  // word boundary would not follow a token that ends in "-"): a token refreshed since is
  // no longer in the keyring, but was as secret.
  static const std::regex token(R"((^|[^A-Za-z0-9_-])(at|rt)-[A-Za-z0-9_-]{32}(?![A-Za-z0-9_-]))");
  std::istringstream lines(err);
  std::size_t connection_lines = 0;
  // Skipping agent-trace lines exempts them from the address check only; the session id, token and
  // secret checks below search the whole text.
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("agent-trace ", 0) == 0) continue;
    connection_lines += line.rfind("Workspace trace ", 0) == 0 ? 1 : 0;
    std::smatch m;
    EXPECT_FALSE(std::regex_search(line, m, ipv4)) << line;
  }
  EXPECT_GT(connection_lines, 0u);  // the connection's trace was there to look at
  EXPECT_EQ(err.find("sess-"), std::string::npos);
  EXPECT_FALSE(std::regex_search(err, token)) << "a token of the account service's shape";
  EXPECT_EQ(find_secret(err, secrets), std::nullopt);
}

}  // namespace kestrane::testing::secret_scan
