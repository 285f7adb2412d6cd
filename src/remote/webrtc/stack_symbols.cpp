#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <nice/debug.h>

#define KESTRANE_STACK_SYMBOLS_REAL_NAMES
#include "remote/webrtc/stack_symbols.h"

#include <mutex>
#include <vector>

#include "platform/shared_library.h"

namespace kestrane::remote::stack_symbols {
namespace {

// By their sonames, as the distribution installs them; the WebRTC library brings the core
// and SDP libraries with it.
constexpr const char* kLibraries[] = {"libgstwebrtc-1.0.so.0", "libgstsdp-1.0.so.0", "libgstreamer-1.0.so.0",
                                      "libnice.so.10"};

std::string load_all() {
  // Kept open for the rest of the process, never closed at exit: the WebRTC thread and
  // pipelines torn down during exit still run their code.
  static auto& opened = *new std::vector<platform::SharedLibrary>();
  for (const char* name : kLibraries) {
    auto library = platform::SharedLibrary::open(name);
    if (!library) return library.error();
    opened.push_back(std::move(*library));
  }
  auto resolve = [&](const char* name, auto& slot) -> bool {
    for (const auto& library : opened) {
      if (auto address = library.symbol(name)) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(*address);
        return true;
      }
    }
    return false;
  };
  Table resolved;
#define KESTRANE_STACK_SYMBOL_RESOLVE(name) \
  if (!resolve(#name, resolved.name)) return "the WebRTC libraries have no " #name;
  KESTRANE_STACK_SYMBOLS(KESTRANE_STACK_SYMBOL_RESOLVE)
#undef KESTRANE_STACK_SYMBOL_RESOLVE
  table = resolved;
  return {};
}

}  // namespace

const std::string& load() {
  static std::once_flag once;
  // Never destroyed: the WebRTC thread and the runtimes' threads read it, and one of them
  // may still run as the process exits.
  static auto* error = new std::string();
  std::call_once(once, [] { *error = load_all(); });
  return *error;
}

}  // namespace kestrane::remote::stack_symbols
