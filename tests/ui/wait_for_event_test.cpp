// The window's sleep until the repaint a frame asked for: SDL ends a timeout by its own
// millisecond clock, often up to a millisecond early, and a frame that comes before its
// deadline finds nothing due and asks for another at once. The wait gives up only once the
// whole time asked for has passed, and an event that comes ends it at once.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <thread>

#include "ui/window_host.h"

namespace kestrane::ui {
namespace {

using namespace std::chrono_literals;

TEST(WaitForEvent, GivesUpNoEarlierThanItsTimeoutAndTakesAnEventAtOnce) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  int early = 0;
  for (int i = 0; i < 60; ++i) {
    // Each wait starts at another point of SDL's millisecond.
    std::this_thread::sleep_for(std::chrono::microseconds(97 * (i % 11)));
    const auto start = std::chrono::steady_clock::now();
    SDL_Event event;
    EXPECT_FALSE(wait_for_event(event, 3ms));
    if (std::chrono::steady_clock::now() - start < 3ms) ++early;
  }
  EXPECT_EQ(early, 0) << "waits of 60 that ended before their 3 ms";

  SDL_Event pushed{};
  pushed.type = SDL_USEREVENT;
  SDL_Event event;
  for (const auto timeout : {std::optional(std::chrono::milliseconds(60000)), std::optional<std::chrono::milliseconds>()}) {
    ASSERT_EQ(SDL_PushEvent(&pushed), 1) << SDL_GetError();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for_event(event, timeout));
    EXPECT_EQ(event.type, static_cast<Uint32>(SDL_USEREVENT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
  EXPECT_FALSE(wait_for_event(event, 0ms));
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
}  // namespace kestrane::ui
