// The end of a test or benchmark program that may have started the WebRTC stack: as the
// window program does, it settles the stack before it returns. Otherwise a thread of the
// stack may still be releasing a pipeline, or letting go of a dropped peer's elements,
// while the libraries' cleanup at exit runs: the DTLS elements then free their OpenSSL
// state after OpenSSL's own cleanup freed what it points into.
#pragma once

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "remote/webrtc/stack.h"
#include "support/eventually.h"

namespace kestrane::testing {

// Whether every teardown under way is one stuck for the process (stack.h), which never
// ends: the others, a dropped peer's references still to be let go of among them, ended.
// One that will stick counts as stuck only `kTeardownStuckAfter` after it began.
inline bool only_stuck_teardowns_left() {
  return remote::webrtc_teardowns_under_way() <= remote::stuck_webrtc_teardowns();
}

// Waits until the work posted to the stack so far has run and every teardown under way has
// ended (at once when the stack never started); once only stuck ones are left they are not
// waited for. Empty when settled, else what was left.
inline std::string settle_webrtc_stack_at_end() {
  (void)eventually(only_stuck_teardowns_left, std::chrono::milliseconds(5), kPatience);
  const std::size_t under_way = remote::webrtc_teardowns_under_way();
  if (under_way == 0 ? remote::settle_webrtc_stack(kPatience) : only_stuck_teardowns_left()) return {};
  return fmt::format("The WebRTC stack did not settle before the program's end: {} teardowns under way ({} stuck)",
                     remote::webrtc_teardowns_under_way(), remote::stuck_webrtc_teardowns());
}

}  // namespace kestrane::testing
