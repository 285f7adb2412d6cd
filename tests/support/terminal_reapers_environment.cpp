// Linked into every test program that links the terminal sessions (kestrane_test does it):
// after the program's last test it waits for the reapers of the sessions its tests stopped
// or dropped, as the window does before it returns. A program that returned with them
// mid-way would leave the processes a reaper had frozen stopped for good, and those it had
// not reached yet (a CLI's background server in a session of its own) running on.
#include <gtest/gtest.h>

#include <chrono>

#include "support/eventually.h"
#include "terminal/session.h"

namespace kestrane::testing {
namespace {

class FinishTerminalReapers final : public ::testing::Environment {
public:
  void TearDown() override {
    if (!terminal::finish_released_sessions(std::chrono::steady_clock::now() + kPatience))
      ADD_FAILURE() << "the reapers of the terminal sessions released by the tests were still at work "
                    << kPatience.count() << " s after the last test";
  }
};

// GoogleTest owns the environment; registered as the program starts.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new FinishTerminalReapers());

}  // namespace
}  // namespace kestrane::testing
