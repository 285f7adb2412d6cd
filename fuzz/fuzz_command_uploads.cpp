// Fuzzes the host's assembly of uploaded commands: the input is read as a series of
// CommandFragment texts (cut at line feeds); whatever completes is a command message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/uploads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane::sync;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CommandUpload upload;
  std::uint64_t now = 0;
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    auto fragment = read_command_fragment_json(input.substr(at, end - at));
    at = end + 1;
    now += 1000;
    if (!fragment) continue;
    Result<UploadProgress> progress = accept_command_fragment(upload, fragment->command_fragment, now);
    if (progress && std::holds_alternative<ClientControl>(*progress) &&
        !std::holds_alternative<control::Command>(std::get<ClientControl>(*progress))) {
      std::abort();
    }
    if (upload.received.size() > kMaxUploadBytes) std::abort();
  }
  return 0;
}
