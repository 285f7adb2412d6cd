// Linked into every test program that links the WebRTC stack (kestrane_test does it, and
// the configuration fails on a program without it): the program settles the stack after its
// last test, before it returns, however it is run.
#include <gtest/gtest.h>

#include <string>

#include "support/webrtc_settle.h"

namespace kestrane::testing {
namespace {

class SettleWebRtcStack final : public ::testing::Environment {
public:
  void TearDown() override {
    if (const std::string left = settle_webrtc_stack_at_end(); !left.empty()) ADD_FAILURE() << left;
  }
};

// GoogleTest owns the environment; registered as the program starts.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new SettleWebRtcStack());

}  // namespace
}  // namespace kestrane::testing
