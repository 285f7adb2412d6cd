/*
 * Flattens a frame's draw data into one byte string and compares it with that of the frame last
 * drawn. changes() builds the candidate in next_, drawn() swaps it into shown_, and forget() makes
 * the next comparison answer yes whatever the bytes are. drawn() belongs after changes() for the
 * same frame, because it adopts whatever next_ holds.
 */
#include "ui/picture.h"

#include <cstring>

#include "imgui.h"

namespace kestrane::ui {
namespace {

template <class T>
void append(std::vector<std::uint8_t>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

void append_bytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  // An empty ImVector may hold a null pointer, so no pointer arithmetic is done on it.
  if (size == 0) return;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

bool ScreenPicture::changes(const ImDrawData& data) {
  next_.clear();
  append(next_, data.DisplayPos);
  append(next_, data.DisplaySize);
  append(next_, data.FramebufferScale);
  append(next_, data.CmdListsCount);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    // Sizes go in ahead of the contents, so bytes that move from one buffer to another cannot add
    // up to the same string.
    append(next_, list.VtxBuffer.Size);
    append(next_, list.IdxBuffer.Size);
    append(next_, list.CmdBuffer.Size);
    append_bytes(next_, list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    append_bytes(next_, list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
    // Field by field: a command's padding bytes are not part of what it draws.
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      append(next_, cmd.ClipRect);
      append(next_, cmd.TextureId);
      append(next_, cmd.VtxOffset);
      append(next_, cmd.IdxOffset);
      append(next_, cmd.ElemCount);
      append(next_, cmd.UserCallback);
      append(next_, cmd.UserCallbackData);
    }
  }
  return !known_ || next_.size() != shown_.size() || std::memcmp(next_.data(), shown_.data(), next_.size()) != 0;
}

void ScreenPicture::drawn() {
  // The swap keeps both allocations for reuse. next_ holds the older picture until changes()
  // clears it, so a second drawn() without a comparison between would bring that one back.
  shown_.swap(next_);
  known_ = true;
}

void ScreenPicture::forget() { known_ = false; }

}  // namespace kestrane::ui
