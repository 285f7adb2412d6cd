// The frame every dialog window of the main window shares. A dialog is a titled window
// with a close control, centred when it appears, kept within the work area (the band
// between the top bar and the status bar) and in front of the window's panels (an
// inspector and its close tab too, whenever they came to the front). A dialog opened from
// another (which had the focus as it appeared, and which the frame draws before it) stays
// in front of that one, whatever panel or dialog came to the front since, so that a click
// on it reaches it; and it closes with that one (open() turns false and it is not drawn),
// or when that one's form turns to another subject, since its choice would land in a form
// no longer shown. A dialog forgets the one it was opened from once that one is not drawn
// before it. It is as high as its
// body and its action row need, growing up to the work area's height; beyond that the body
// scrolls above the row, with its scrollbar shown, and the row stays whole at the dialog's
// bottom.
//
//   ui::DialogFrame dialog("Delete room?", 460.0f);
//   if (dialog.shown()) {
//     ...the body...
//     dialog.actions();
//     ...the action row, and whatever belongs with it...
//   }
//   // the window ends with `dialog`
//
// Heights are measured in one frame and used in the next (Dear ImGui sizes a window
// before its content is drawn), so a body that grows settles one frame later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imgui.h"
#include "imgui_internal.h"
#include "ui/control_trace.h"

namespace kestrane::ui {

struct DialogOptions {
  // Where the dialog's centre goes when it appears, as parts of the display's size.
  ImVec2 centre{0.5f, 0.4f};
  // Whether the user can drag it elsewhere (within the work area), and give it another
  // width. A dialog that cannot be moved stays centred.
  bool movable = true;
  bool resizable = true;
  // Whether it comes to the front in every frame rather than only when it appears.
  bool always_in_front = false;
  // Whether its title bar has the close control.
  bool closable = true;
  // What its form is about, as its owner knows it (the workspace a settings form edits);
  // 0 for a form about nothing in particular. A dialog opened from this one closes when it
  // changes.
  std::uint64_t subject = 0;
};

class DialogFrame {
 public:
  DialogFrame(const char* title, float width, DialogOptions options = {});
  ~DialogFrame();
  DialogFrame(const DialogFrame&) = delete;
  DialogFrame& operator=(const DialogFrame&) = delete;

  // Whether the body is to be drawn this frame.
  bool shown() const { return shown_; }
  // False once the dialog's close control was used, or once the dialog it was opened from
  // closed or turned to another subject (then it was not drawn this frame either). Its
  // owner closes it then.
  bool open() const { return open_; }

  // Ends the body; what is drawn next is the action row below it, which never scrolls.
  // Call at most once; while the dialog is not shown it does nothing.
  void actions();

  // Where the parts are on the screen (once actions() ran, for the body's parts).
  ImRect window() const { return window_; }
  // What of the dialog shows: its padding's outer half is clipped away.
  ImRect visible() const { return visible_; }
  // What of the body shows, above the action row.
  ImRect body() const { return body_; }
  // The body's vertical scrollbar, while the body scrolls.
  std::optional<ImRect> scrollbar() const { return scrollbar_; }
  // The height of everything in the body, shown or scrolled away.
  float body_content_height() const { return body_content_; }

 private:
  void end_body();

  bool open_ = true;
  bool begun_ = false;  // its window was begun this frame, and ends with it
  bool shown_ = false;
  bool in_body_ = false;
  bool in_row_ = false;
  bool measured_ = false;  // placed with the heights of the last frame
  float used_body_ = -1.0f, used_row_ = -1.0f;  // those heights
  ImRect window_, visible_, body_;
  std::optional<ImRect> scrollbar_;
  float body_content_ = 0.0f;
};

// Where a dialog's parts are, noted into `rects` (note_control_rect) for the traces that
// check it keeps its buttons in view: its window under `name`, then `name` with
// "-visible", "-body", "-content" (all of the body's content, shown or scrolled away) and
// "-scrollbar" (taken out while the body does not scroll: a trace keeps what it noted
// last).
void note_dialog_parts(std::string_view name, const DialogFrame& dialog, ControlRects& rects);

}  // namespace kestrane::ui
