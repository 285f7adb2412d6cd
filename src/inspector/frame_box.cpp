/*
 * Lays out content before its frame can be measured: the constructor opens a group inside the
 * margins, end() closes it and fixes the rectangle, and finish() merges the background beneath the
 * content and moves the cursor past the box and its outer bottom margin. Repeated calls of either
 * change nothing.
 */
#include "inspector/frame_box.h"

#include <algorithm>

namespace kestrane::inspector {

FrameBox::FrameBox(BoxMargins inner, float outer_top, float outer_bottom)
    : inner_(inner), outer_bottom_(outer_bottom) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  origin_ = ImVec2(at.x, at.y + outer_top);
  width_ = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(origin_.x + inner.left, origin_.y + inner.top));
  narrow_.emplace(origin_.x + width_ - inner.right);
  ImGui::BeginGroup();
}

ImRect FrameBox::end() {
  if (ended_) return rect_;
  ended_ = true;
  ImGui::EndGroup();
  narrow_.reset();
  // Even around empty content the box is as high as its two inner margins.
  const float content_bottom = std::max(ImGui::GetItemRectMax().y, origin_.y + inner_.top);
  rect_ = ImRect(origin_, ImVec2(origin_.x + width_, content_bottom + inner_.bottom));
  return rect_;
}

void FrameBox::finish() {
  if (finished_) return;
  end();
  finished_ = true;
  underlay_.merge();
  ImGui::SetCursorScreenPos(ImVec2(origin_.x, rect_.Min.y));
  ImGui::ItemSize(ImVec2(rect_.GetWidth(), rect_.GetHeight() + outer_bottom_));
  ImGui::ItemAdd(rect_, 0);
}

FrameBox::~FrameBox() { finish(); }

}  // namespace kestrane::inspector
