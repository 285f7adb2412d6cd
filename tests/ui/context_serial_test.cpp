// State the trace and the hand-drawn widgets keep between calls, outside the toolkit, is
// read only in the context that wrote it: a context made after one was destroyed, at the
// freed one's address and with its frame count back where the first one's stood, reads
// nothing of it.
#include "ui/context_serial.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>

#include "imgui_fixture.h"
#include "imgui_internal.h"
#include "ui/control_trace.h"
#include "ui/interact.h"

namespace kestrane::ui {
namespace {

using testing::ImGuiFixture;

// The toolkit's allocator, for as long as this lives, hands out the blocks of one arena in
// order and frees nothing: two contexts made the same way, each from the start of the
// arena, lie at the same addresses, as the next test's context often does by chance.
class SameAddresses {
 public:
  SameAddresses() {
    ImGui::GetAllocatorFunctions(&alloc_, &free_, &user_);
    ImGui::SetAllocatorFunctions(take, give_back, this);
  }
  ~SameAddresses() { ImGui::SetAllocatorFunctions(alloc_, free_, user_); }
  SameAddresses(const SameAddresses&) = delete;
  SameAddresses& operator=(const SameAddresses&) = delete;

  // The next context starts where the first one did.
  void rewind() { used_ = 0; }

 private:
  static void* take(std::size_t size, void* user) {
    auto& self = *static_cast<SameAddresses*>(user);
    size = (size + 15) & ~std::size_t{15};
    if (self.used_ + size > kBytes) return nullptr;
    void* block = self.arena_.get() + self.used_;
    self.used_ += size;
    return block;
  }
  static void give_back(void*, void*) {}

  static constexpr std::size_t kBytes = std::size_t{64} << 20;
  alignas(16) std::unique_ptr<std::byte[]> arena_{new std::byte[kBytes]};
  std::size_t used_ = 0;
  ImGuiMemAllocFunc alloc_ = nullptr;
  ImGuiMemFreeFunc free_ = nullptr;
  void* user_ = nullptr;
};

// Where the two contexts and their host windows lie, to check the second one took the
// first one's place.
struct Place {
  ImGuiContext* context = nullptr;
  ImGuiWindow* window = nullptr;
};

constexpr int kFrames = 3;  // the frames drawn before the one compared

// Draws kFrames empty frames in `f`, then `body` in the next, `before` run ahead of it;
// returns where it was drawn.
Place at_the_compared_frame(ImGuiFixture& f, const std::function<void()>& body,
                            const std::function<void()>& before = [] {}) {
  for (int i = 0; i < kFrames; ++i) f.frame([] {});
  before();
  Place place{f.context(), nullptr};
  f.frame([&] {
    place.window = ImGui::GetCurrentWindow();
    body();
  });
  return place;
}

::testing::AssertionResult same_place(const Place& first, const Place& second) {
  if (first.context == second.context && first.window == second.window) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the second context did not take the first one's place (context " << first.context
                                       << " then " << second.context << ", window " << first.window << " then "
                                       << second.window << ")";
}

TEST(ContextSerial, EachContextHasANumberOfItsOwnEvenAtAFreedOnesAddress) {
  SameAddresses same;
  Place first, second;
  std::uint64_t first_serial = 0, second_serial = 0;
  {
    ImGuiFixture f;
    first = at_the_compared_frame(f, [&] { first_serial = context_serial(*GImGui); });
    EXPECT_EQ(context_serial(*f.context()), first_serial) << "a context's number changed";
  }
  same.rewind();
  ImGuiFixture f;
  second = at_the_compared_frame(f, [&] { second_serial = context_serial(*GImGui); });
  ASSERT_TRUE(same_place(first, second));
  EXPECT_NE(first_serial, 0u);
  EXPECT_NE(second_serial, first_serial);
}

// A reason line drawn in the first context's frame is not the reason of a control drawn
// disabled in the same window of the second, in its frame of the same number.
TEST(ContextSerial, ADisabledControlReadsNoReasonAnEarlierContextDrew) {
  SameAddresses same;
  DisabledControls controls;
  const DisabledControlsScope scope(&controls);
  Place first;
  {
    ImGuiFixture f;
    first = at_the_compared_frame(f, [] { note_disabled_reason("Stop the agent first"); });
  }
  same.rewind();
  ImGuiFixture f;
  const Place second = at_the_compared_frame(f, [] {
    ImGui::BeginDisabled();
    ImGui::Button("Go");
    note_control_state("go", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    ImGui::EndDisabled();
  });
  ASSERT_TRUE(same_place(first, second));
  EXPECT_EQ(controls, (DisabledControls{{"go", ""}}));
}

// Tab on the last widget of the first context's window passes the focus on to the next
// widget drawn there in that frame, of which there is none; the first widget of the second
// context's frame of the same number does not take it.
TEST(ContextSerial, AWidgetTakesNoFocusAnEarlierContextPassedOn) {
  SameAddresses same;
  const auto widgets = [](bool tab_on_last) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID first = window->GetID("first"), last = window->GetID("last");
    if (tab_on_last) {
      ImGui::SetFocusID(last, window);
      GImGui->NavDisableHighlight = false;
    }
    interact(ImRect(10, 10, 60, 30), first, Sense::Click);
    interact(ImRect(10, 40, 60, 60), last, Sense::Click);
  };
  Place first;
  {
    ImGuiFixture f;
    first = at_the_compared_frame(f, [&] { widgets(true); }, [&] { f.key(ImGuiKey_Tab, true); });
    f.key(ImGuiKey_Tab, false);
  }
  same.rewind();
  ImGuiFixture f;
  ImGuiID focused = 0, first_widget = 0;
  const Place second = at_the_compared_frame(f, [&] {
    widgets(false);
    focused = GImGui->NavId;
    first_widget = ImGui::GetCurrentWindow()->GetID("first");
  });
  ASSERT_TRUE(same_place(first, second));
  EXPECT_NE(focused, first_widget) << "the first widget took the focus the earlier context passed on";
}

}  // namespace
}  // namespace kestrane::ui
