#include "ui/picture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imgui_fixture.h"

namespace kestrane::ui {
namespace {

using testing::ImGuiFixture;

// One frame of the fixture, then whether it would change the picture on screen (and, when
// it would, that it was drawn).
bool draws(ImGuiFixture& f, ScreenPicture& picture, const std::function<void()>& body) {
  f.frame(body);
  const bool changed = picture.changes(*ImGui::GetDrawData());
  if (changed) picture.drawn();
  return changed;
}

// A frame that draws what the last drawn frame drew changes nothing; anything that
// differs in what reaches the screen does: a text, a colour, a place, a clip rectangle,
// a texture, the display's size.
TEST(ScreenPicture, OnlyAFrameThatDrawsSomethingElseChangesThePicture) {
  struct Case {
    const char* what;
    std::function<void()> body;
    bool changes;
  };
  const auto text = [](const char* t) { return [t] { ImGui::TextUnformatted(t); }; };
  const auto rect = [](float x, ImU32 colour, ImTextureID texture) {
    return [=] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled(ImVec2(x, 10), ImVec2(x + 40, 50), colour);
      dl->AddImage(texture, ImVec2(100, 100), ImVec2(140, 140));
    };
  };
  const auto clipped = [](float right) {
    return [=] {
      ImGui::PushClipRect(ImVec2(0, 0), ImVec2(right, 300), true);
      ImGui::TextUnformatted("clipped");
      ImGui::PopClipRect();
    };
  };
  const std::vector<Case> cases{
      {"the first frame", text("Directory updated 1 minutes ago."), true},
      {"the same text again", text("Directory updated 1 minutes ago."), false},
      {"and again", text("Directory updated 1 minutes ago."), false},
      {"another text", text("Directory updated 2 minutes ago."), true},
      {"a rectangle and an image", rect(10, IM_COL32(255, 0, 0, 255), ImTextureID(7)), true},
      {"the same", rect(10, IM_COL32(255, 0, 0, 255), ImTextureID(7)), false},
      {"another colour", rect(10, IM_COL32(0, 255, 0, 255), ImTextureID(7)), true},
      {"another place", rect(11, IM_COL32(0, 255, 0, 255), ImTextureID(7)), true},
      {"another texture", rect(11, IM_COL32(0, 255, 0, 255), ImTextureID(8)), true},
      {"a clip rectangle", clipped(200), true},
      {"the same clip", clipped(200), false},
      {"another clip", clipped(201), true},
  };
  ImGuiFixture f;
  ScreenPicture picture;
  for (const Case& c : cases) EXPECT_EQ(draws(f, picture, c.body), c.changes) << c.what;
  f.io().DisplaySize = ImVec2(801, 600);
  EXPECT_TRUE(draws(f, picture, clipped(201))) << "a resized display";
  EXPECT_FALSE(draws(f, picture, clipped(201))) << "the same at the new size";
}

// The picture on screen is the last one drawn: a frame that was compared but not drawn
// (input waited) leaves it as it was.
TEST(ScreenPicture, AFrameNotDrawnLeavesTheShownPicture) {
  ImGuiFixture f;
  ScreenPicture picture;
  const auto text = [](const char* t) { return [t] { ImGui::TextUnformatted(t); }; };
  ASSERT_TRUE(draws(f, picture, text("shown")));
  f.frame(text("skipped"));
  EXPECT_TRUE(picture.changes(*ImGui::GetDrawData()));  // not drawn
  EXPECT_FALSE(draws(f, picture, text("shown")));
  EXPECT_TRUE(draws(f, picture, text("skipped")));
}

// Once the screen may have lost what was drawn (a window event, a texture made afresh),
// the next frame draws even when it draws the same.
TEST(ScreenPicture, AForgottenPictureIsDrawnAgain) {
  ImGuiFixture f;
  ScreenPicture picture;
  const auto text = [] { ImGui::TextUnformatted("at rest"); };
  ASSERT_TRUE(draws(f, picture, text));
  ASSERT_FALSE(draws(f, picture, text));
  picture.forget();
  EXPECT_TRUE(draws(f, picture, text));
  EXPECT_FALSE(draws(f, picture, text));
}

}  // namespace
}  // namespace kestrane::ui
