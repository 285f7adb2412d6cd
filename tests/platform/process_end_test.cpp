// The process's end beside its threads' work: what counts as work under way, for how long a
// detached thread's body counts, and how the process ends while any is.
#include "platform/process_end.h"

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "support/eventually.h"

namespace kestrane::platform {
namespace {

// A capture that notes, as it goes, whether the work it belongs to still counted.
struct NotesItsEnd {
  std::shared_ptr<bool> counted_at_end;
  ~NotesItsEnd() {
    if (counted_at_end) *counted_at_end = exit_holds() > 0;
  }
};

TEST(ExitHold, CountsFromItsMakingUntilItsReleaseOrItsEnd) {
  const std::size_t before = exit_holds();
  {
    ExitHold hold;
    EXPECT_EQ(exit_holds(), before + 1);
    EXPECT_TRUE(exit_work_under_way());
    ExitHold moved = std::move(hold);
    EXPECT_EQ(exit_holds(), before + 1) << "a moved hold counts once";
    moved.release();
    EXPECT_EQ(exit_holds(), before);
    ExitHold again;
    EXPECT_EQ(exit_holds(), before + 1);
  }
  EXPECT_EQ(exit_holds(), before);
}

// A detached thread's body counts before its thread exists, and until what it captured is
// gone: a process that saw the count drop may be running its static destructors already.
TEST(CountedThreadWork, CountsFromTheCallUntilTheBodyAndItsCapturesAreGone) {
  ASSERT_EQ(exit_holds(), 0u);
  auto counted_at_end = std::make_shared<bool>(false);
  std::promise<void> go;
  auto released = go.get_future().share();
  std::function<void()> body =
      counted_thread_work([released, notes = NotesItsEnd{counted_at_end}] { released.wait(); });
  EXPECT_EQ(exit_holds(), 1u) << "counted before its thread is started";
  auto thread = start_named_thread("counted", std::move(body));
  ASSERT_TRUE(thread) << thread.error();
  thread->detach();
  EXPECT_EQ(exit_holds(), 1u);
  go.set_value();
  EXPECT_TRUE(kestrane::testing::eventually([] { return exit_holds() == 0; }));
  EXPECT_TRUE(*counted_at_end) << "the body's captures went after the count dropped";
}

TEST(CountedThreadWork, ABodyNeverRunStopsCountingWithItsLastCopy) {
  ASSERT_EQ(exit_holds(), 0u);
  auto counted_at_end = std::make_shared<bool>(false);
  {
    std::function<void()> body = counted_thread_work([notes = NotesItsEnd{counted_at_end}] {});
    std::function<void()> copy = body;
    body = nullptr;
    EXPECT_EQ(exit_holds(), 1u);
  }
  EXPECT_EQ(exit_holds(), 0u);
  EXPECT_TRUE(*counted_at_end);
}

std::size_t g_layer_count = 0;
std::size_t layer_count() { return g_layer_count; }

// How the process ends: at once with the code while work is under way (the exit handlers
// would change the status to 9), through `exit` otherwise (the statement's own _Exit(3)).
TEST(ProcessEndDeathTest, EndsAtOnceWithoutItsExitHandlersOnlyWhileWorkIsUnderWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool hold;
    std::size_t layer;
    int code;
  };
  const Case cases[] = {{"nothing under way", false, 0, 3}, {"a hold", true, 0, 7}, {"a layer's count", false, 2, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          std::atexit([] { std::_Exit(9); });
          std::optional<ExitHold> hold;
          if (c.hold) hold.emplace();
          g_layer_count = c.layer;
          count_at_exit(&layer_count);
          end_process_if_work_under_way(7);
          std::_Exit(3);
        },
        ::testing::ExitedWithCode(c.code), "");
  }
}

}  // namespace
}  // namespace kestrane::platform
