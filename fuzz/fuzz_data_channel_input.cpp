// Fuzzes what a peer and the environment hand the WebRTC data path: a data channel frame
// (decoded, then written and read back unchanged), a session description's checks, the
// ICE server list, and the masking of addresses in library diagnostics. The first byte
// picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "remote/trace/trace.h"
#include "remote/webrtc/descriptions.h"
#include "remote/webrtc/frames.h"
#include "remote/webrtc/ice_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  using namespace kestrane::remote;
  switch (data[0] % 4) {
    case 0: {
      auto frame = decode_transport_frame(input);
      if (!frame) return 0;
      auto bytes = encode_transport_frame(*frame);
      if (!bytes || *bytes != input) std::abort();
      break;
    }
    case 1: {
      auto fingerprint = check_workspace_sdp(input);
      if (fingerprint && fingerprint->size() != 95) std::abort();
      (void)first_usable_candidate_port(input, false);
      (void)first_usable_candidate_port(input, true);
      (void)candidate_summary_line("fuzz", input);
      break;
    }
    case 2: {
      auto config = read_ice_config(input, std::string_view("1"));
      if (config) (void)stack_ice_settings(*config, std::vector<std::string>{"127.0.0.1"});
      break;
    }
    case 3: {
      const std::string masked = mask_addresses(input);
      if (masked.size() > input.size() * 22 + 22) std::abort();
      break;
    }
  }
  return 0;
}
