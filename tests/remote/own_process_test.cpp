// The process of its own that some remote tests run their bodies in (own_process.h).
#include "own_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrane::remote {
namespace {

// Blocks that nothing points to once it returns: several, so that a stale copy of one
// address left in a register or on the stack cannot hide them all.
[[gnu::noinline]] void lose_blocks() {
  for (int i = 0; i < 8; ++i) {
    void* volatile block = std::malloc(96);
    std::memset(block, i, 96);
    block = nullptr;
  }
}

TEST(OwnProcess, ALeakOfAChildThatLeftNoThreadsFailsTheTest) {
  if (!kOwnProcessLeakCheck) GTEST_SKIP() << "built without the leak checker";
  EXPECT_NONFATAL_FAILURE(in_own_process([] { lose_blocks(); }), "LeakSanitizer: detected memory leaks");
}

TEST(OwnProcess, TheDeathTestStyleIsTheProgramsAgainAfterwards) {
  const std::string before = GTEST_FLAG_GET(death_test_style);
  for (const char* style : {"fast", "threadsafe"}) {
    GTEST_FLAG_SET(death_test_style, style);
    in_own_process([] {});
    EXPECT_EQ(GTEST_FLAG_GET(death_test_style), style);
  }
  GTEST_FLAG_SET(death_test_style, before);
}

}  // namespace
}  // namespace kestrane::remote
