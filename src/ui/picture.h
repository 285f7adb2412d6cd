// What the window shows, to tell whether a frame would change it. Dear ImGui builds its
// draw lists afresh every frame, and a frame that only ran (a timer came due, a worker or
// a peer woke the window) often builds exactly the lists already on screen: drawing them
// again costs the renderer the whole window's pixels and changes nothing anyone sees.
//
// The picture is the frame's draw data as bytes: the display rectangle and scale, and each
// draw list's vertices, indices and commands (clip rectangle, texture, offsets, count,
// callback). Two frames with the same picture draw the same pixels while the textures
// they name keep their contents; a window event or a texture made afresh can lose or
// change what the screen holds, and then the next frame is drawn whatever it holds.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <vector>

struct ImDrawData;

namespace kestrane::ui {

class ScreenPicture {
 public:
  // Whether drawing `data` would change what the screen shows. It keeps the frame's
  // picture: drawn() makes it the one on screen.
  bool changes(const ImDrawData& data);
  // The frame last compared was drawn and shown.
  void drawn();
  // The screen no longer holds the last picture drawn (exposed, resized, a texture
  // replaced): the next frame draws.
  void forget();

 private:
  std::vector<std::uint8_t> shown_;
  std::vector<std::uint8_t> next_;
  bool known_ = false;
};

}  // namespace kestrane::ui
