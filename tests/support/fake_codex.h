// The config.toml that points the real Codex CLI at our loopback fake of the model API
// (tests/fixtures/codex/fake_model_api.js listening on `port`); the key is read from
// FAKE_API_KEY.
#pragma once

#include <string>

namespace kestrane::testing {

inline std::string fake_codex_config(int port) {
  return "model = \"fake-model\"\n"
         "model_provider = \"fake\"\n"
         "[model_providers.fake]\n"
         "name = \"Fake\"\n"
         "base_url = \"http://127.0.0.1:" + std::to_string(port) + "/v1\"\n"
         "wire_api = \"responses\"\n"
         "env_key = \"FAKE_API_KEY\"\n";
}

}  // namespace kestrane::testing
