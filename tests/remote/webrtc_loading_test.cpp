// The WebRTC stack's libraries are mapped when the stack first starts, not with the
// program; once mapped, the stack works as it would linked. Each test runs in a process of
// its own, however the program is run, so nothing else started the stack before it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "async_support.h"
#include "own_process.h"
#include "pair_support.h"
#include "remote/webrtc/stack.h"
#include "support/eventually.h"

namespace kestrane::remote {
namespace {

using testing::run_async;

// Whether a library whose file name starts with `stem` is mapped into this process.
bool mapped(const std::string& stem) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.rfind('/');
    if (slash != std::string::npos && line.compare(slash + 1, stem.size(), stem) == 0) return true;
  }
  return false;
}

TEST(WebRtcStackLoading, TheLibrariesAreMappedOnlyOnceTheStackStartsAndThenCarryMessages) {
  in_own_process([] {
    const char* libraries[] = {"libgstreamer-1.0.so", "libgstwebrtc-1.0.so", "libgstsdp-1.0.so", "libnice.so"};
    for (const char* library : libraries) EXPECT_FALSE(mapped(library)) << library;
    // Settling a stack that never started neither starts it nor maps anything.
    EXPECT_TRUE(settle_webrtc_stack(std::chrono::milliseconds(100)));
    EXPECT_EQ(ice_check_watches(), 0u);
    for (const char* library : libraries) EXPECT_FALSE(mapped(library)) << library;

    prepare_webrtc_stack();
    ASSERT_TRUE(testing::eventually([] { return webrtc_stack_ready(); }));
    for (const char* library : libraries) EXPECT_TRUE(mapped(library)) << library;
    run_async([]() -> Task<void> {
      auto pair = co_await connect_pair();
      CO_ASSERT_TRUE(pair.has_value());
      co_await carry_once_and_close(*pair, pattern(65536, 2));
    });
  });
}

TEST(WebRtcStackLoading, ParsingADescriptionFirstLoadsTheLibrariesOnItsOwn) {
  in_own_process([] {
    EXPECT_FALSE(mapped("libgstsdp-1.0.so"));
    EXPECT_TRUE(stack_parses_sdp("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"));
    EXPECT_TRUE(mapped("libgstsdp-1.0.so"));
  });
}

}  // namespace
}  // namespace kestrane::remote
