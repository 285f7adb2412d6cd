// A framed box around content drawn inline: inner margins, outer margins above and below,
// the full available width, and a background painted beneath the content once its size
// is known (see underlay.h). The inspector's cards, notes and request boxes are boxes.
#pragma once

#include <optional>

#include "inspector/underlay.h"
#include "ui/interact.h"

namespace kestrane::inspector {

struct BoxMargins {
  float left = 0, right = 0, top = 0, bottom = 0;
};

class FrameBox {
 public:
  FrameBox(BoxMargins inner, float outer_top = 0, float outer_bottom = 0);
  ~FrameBox();
  FrameBox(const FrameBox&) = delete;
  FrameBox& operator=(const FrameBox&) = delete;

  // Ends the content and returns the box's rectangle (content plus inner margins).
  ImRect end();
  // Where the background goes (beneath the content); call after end().
  ImDrawList* below() { return underlay_.below(); }
  // Merges the layers and lays the box out (once; the destructor does it otherwise).
  void finish();

 private:
  Underlay underlay_;
  BoxMargins inner_;
  float outer_bottom_;
  ImVec2 origin_;
  float width_;
  std::optional<ui::ScopedContentMaxX> narrow_;
  bool ended_ = false, finished_ = false;
  ImRect rect_;
};

}  // namespace kestrane::inspector
