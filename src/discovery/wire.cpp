/*
 * Builds two exact texts for the discovery protocol: the enrolment request as JSON, and the
 * line-by-line text of a device proof.
 */
#include "discovery/wire.h"

#include "json/digest.h"

namespace kestrane::discovery {

json::Result<std::string> enrollment_request_body(std::string_view operation_id, std::string_view public_key,
                                                  std::string_view display_name, std::string_view platform,
                                                  std::string_view client_version) {
  // The arguments are matched to the struct's members by position. The views are copied because
  // the record owns its strings, and a failed write is passed on as the Result.
  return json::write_json(EnrollmentRequestBody{std::string(operation_id), std::string(public_key),
                                                std::string(display_name), std::string(platform),
                                                std::string(client_version)});
}

std::string device_proof_text(std::string_view method, std::string_view path,
                              const std::array<unsigned char, 32>& body_digest,
                              const std::array<unsigned char, 32>& token_digest, std::string_view device_id,
                              std::uint64_t timestamp, std::string_view nonce) {
  std::string text = "corvane-device-proof-v1\n";
  // The 120 spare bytes cover two digests of 43 base64url characters, up to 20 timestamp digits
  // and six line feeds, 112 in all, so the appends need no reallocation.
  text.reserve(text.size() + method.size() + path.size() + device_id.size() + nonce.size() + 120);
  text.append(method).push_back('\n');
  text.append(path).push_back('\n');
  text.append(json::base64url(body_digest)).push_back('\n');
  text.append(json::base64url(token_digest)).push_back('\n');
  text.append(device_id).push_back('\n');
  text.append(std::to_string(timestamp)).push_back('\n');
  text.append(nonce);
  return text;
}

}  // namespace kestrane::discovery
