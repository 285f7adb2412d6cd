// Backgrounds whose size depends on their content: the content is drawn into the upper
// layer of the window's draw list while the underlay lives; `paint` then switches to the
// lower layer, where the caller paints the background beneath the content, and merges.
// Underlays nest (each depth has its own splitter, kept between frames so that the upper
// layer's buffers keep their storage). UI thread only.
#pragma once

#include <deque>

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::inspector {

class Underlay {
 public:
  Underlay() : splitter_(splitter_at(depth()++)), dl_(ImGui::GetWindowDrawList()) {
    splitter_.Split(dl_, 2);
    splitter_.SetCurrentChannel(dl_, 1);
  }
  ~Underlay() {
    merge();
    --depth();
  }
  Underlay(const Underlay&) = delete;
  Underlay& operator=(const Underlay&) = delete;

  // The lower layer's draw list; paint the background there, then call merge.
  ImDrawList* below() {
    if (!merged_) splitter_.SetCurrentChannel(dl_, 0);
    return dl_;
  }
  void merge() {
    if (merged_) return;
    merged_ = true;
    splitter_.Merge(dl_);
  }

 private:
  static int& depth() {
    static int open = 0;
    return open;
  }
  static ImDrawListSplitter& splitter_at(int depth) {
    static std::deque<ImDrawListSplitter> splitters;  // references stay valid as it grows
    while (static_cast<int>(splitters.size()) <= depth) splitters.emplace_back();
    return splitters[static_cast<std::size_t>(depth)];
  }

  ImDrawListSplitter& splitter_;
  ImDrawList* dl_;
  bool merged_ = false;
};

}  // namespace kestrane::inspector
