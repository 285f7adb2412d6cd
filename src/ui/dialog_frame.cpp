#include "ui/dialog_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/repaint.h"

namespace kestrane::ui {
namespace {

// The window scrolls nothing itself: its body does, in a child of its own.
constexpr ImGuiWindowFlags kDialogFlags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// What a dialog measured in its last frame, in its window's storage: the height of its
// body's content and of its action row, and whether it was placed with those heights.
ImGuiID body_key() {
  static const ImGuiID key = ImHashStr("dialog-frame/body-height");
  return key;
}
ImGuiID row_key() {
  static const ImGuiID key = ImHashStr("dialog-frame/row-height");
  return key;
}
ImGuiID placed_key() {
  static const ImGuiID key = ImHashStr("dialog-frame/placed");
  return key;
}

// Marks a dialog's window, and names the dialog it was opened from (0 for none).
ImGuiID dialog_key() {
  static const ImGuiID key = ImHashStr("dialog-frame/dialog");
  return key;
}
ImGuiID opener_key() {
  static const ImGuiID key = ImHashStr("dialog-frame/opened-from");
  return key;
}

// A subject (DialogOptions::subject) kept in a window's storage, which holds ints: the
// keys of its two halves. A dialog keeps its own as it drew it last, and the subject of the
// dialog it was opened from as that one drew it then.
struct SubjectKeys {
  ImGuiID low, high;
};
const SubjectKeys& own_subject() {
  static const SubjectKeys keys{ImHashStr("dialog-frame/subject-low"), ImHashStr("dialog-frame/subject-high")};
  return keys;
}
const SubjectKeys& opened_for() {
  static const SubjectKeys keys{ImHashStr("dialog-frame/opened-for-low"), ImHashStr("dialog-frame/opened-for-high")};
  return keys;
}
std::uint64_t read_subject(const ImGuiStorage& storage, const SubjectKeys& keys) {
  const auto half = [&](ImGuiID key) { return std::uint64_t{static_cast<std::uint32_t>(storage.GetInt(key, 0))}; };
  return half(keys.low) | half(keys.high) << 32;
}
void write_subject(ImGuiStorage& storage, const SubjectKeys& keys, std::uint64_t subject) {
  storage.SetInt(keys.low, static_cast<int>(static_cast<std::uint32_t>(subject)));
  storage.SetInt(keys.high, static_cast<int>(static_cast<std::uint32_t>(subject >> 32)));
}

bool is_dialog(const ImGuiWindow* window) {
  return window->RootWindow == window && window->StateStorage.GetInt(dialog_key(), 0) != 0;
}

// Whether the dialog `window` was opened from has left it: it is gone, it was not drawn
// in this frame before it (as it is while it stays open), or its form turned to another
// subject than the one it was opened for.
bool left_by_opener(const ImGuiWindow* window) {
  const ImGuiStorage& storage = window->StateStorage;
  const auto id = static_cast<ImGuiID>(storage.GetInt(opener_key(), 0));
  if (id == 0) return false;
  const ImGuiWindow* opener = ImGui::FindWindowByID(id);
  return !opener || opener == window || opener->LastFrameActive != ImGui::GetFrameCount() ||
         read_subject(opener->StateStorage, own_subject()) != read_subject(storage, opened_for());
}

// The dialog `window` was opened from, while that one is still drawn; else none.
ImGuiWindow* opener_of(ImGuiWindow* window) {
  const auto id = static_cast<ImGuiID>(window->StateStorage.GetInt(opener_key(), 0));
  if (id == 0) return nullptr;
  ImGuiWindow* opener = ImGui::FindWindowByID(id);
  return opener && opener != window && (opener->Active || opener->WasActive) ? opener : nullptr;
}

// Whether `window` was opened from `dialog`, or from a dialog opened from it.
bool opened_from(ImGuiWindow* window, ImGuiWindow* dialog) {
  // A chain of dialogs is short; the bound keeps a loop of names from hanging a frame.
  int depth = 0;
  for (ImGuiWindow* w = opener_of(window); w && depth < 8; w = opener_of(w), ++depth)
    if (w == dialog) return true;
  return false;
}

// A panel of the main window: a window of its own (not a popup, a tooltip or a part of
// another window) without a title that stays where the window puts it, as the bars, the
// side panel, the central area, the inspectors and their close tabs do.
bool is_panel(const ImGuiWindow* window) {
  constexpr ImGuiWindowFlags kFloating = ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_ChildWindow;
  const ImGuiWindowFlags flags = window->Flags;
  return (window->Active || window->WasActive) && !(flags & kFloating) && (flags & ImGuiWindowFlags_NoTitleBar) &&
         (flags & ImGuiWindowFlags_NoMove);
}

int display_index(ImGuiWindow* window) {
  ImVector<ImGuiWindow*>& windows = GImGui->Windows;
  return windows.index_from_ptr(windows.find(window));
}

// Moves `dialog` in the display order just in front of `target` (and of the windows of
// target's parts, which the toolkit keeps after it), and with it the dialogs opened from
// it that lie between the two, in their order: each dialog stays in front of the one it
// was opened from. The lists and menus each of them opened come too, in front of it.
void move_in_front_of(ImGuiWindow* dialog, ImGuiWindow* target) {
  ImGuiContext& g = *GImGui;
  ImVector<ImGuiWindow*>& windows = g.Windows;
  const int at = display_index(dialog), before = display_index(target);
  if (at < 0 || before <= at) return;
  // Kept from frame to frame: a move costs no allocation.
  thread_local std::vector<ImGuiWindow*> moving;
  moving.clear();
  for (int i = at; i < before; ++i) {
    ImGuiWindow* w = windows[i];
    if (w != dialog && !(is_dialog(w) && opened_from(w, dialog))) continue;
    moving.push_back(w);
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
      if (popup.Window && ImGui::IsWindowChildOf(popup.Window, w, true) &&
          std::find(moving.begin(), moving.end(), popup.Window) == moving.end())
        moving.push_back(popup.Window);
  }
  for (ImGuiWindow* w : moving)
    if (const int from = display_index(w); from >= 0 && from < windows.Size) windows.erase(windows.Data + from);
  int to = display_index(target) + 1;
  while (to < windows.Size && windows[to]->RootWindow != windows[to]) ++to;
  for (ImGuiWindow* w : moving) windows.insert(windows.Data + to++, w);
}

// Puts `dialog` in front of every panel that lies under it in the display order: a panel
// drawn for the first time after it opened (an inspector's close tab) starts in front of
// it. It moves just in front of the frontmost such panel, so that what floats over the
// panels in front of it (a popup, another window) stays there.
void stand_in_front_of_panels(ImGuiWindow* dialog) {
  ImVector<ImGuiWindow*>& windows = GImGui->Windows;
  const int at = display_index(dialog);
  const ImRect rect = dialog->Rect();
  for (int i = windows.Size - 1; i > at; --i)
    if (is_panel(windows[i]) && windows[i]->Rect().Overlaps(rect)) {
      move_in_front_of(dialog, windows[i]);
      return;
    }
}

}  // namespace

DialogFrame::DialogFrame(const char* title, float width, DialogOptions options) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImRect work(viewport->WorkPos, ImVec2(viewport->WorkPos.x + viewport->WorkSize.x,
                                              viewport->WorkPos.y + viewport->WorkSize.y));
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 centre(display.x * options.centre.x, display.y * options.centre.y);
  ImGuiWindow* last = ImGui::FindWindowByName(title);
  const bool appearing = !last || last->LastFrameActive < ImGui::GetFrameCount() - 1;
  // Left by the dialog it was opened from, it closes, unseen, before anything of it is set
  // up for this frame, and forgets that dialog: a window drawn later under that name is
  // not the one it was opened from.
  if (!appearing && left_by_opener(last)) {
    last->StateStorage.SetInt(opener_key(), 0);
    open_ = false;
    return;
  }
  const float body = last ? last->StateStorage.GetFloat(body_key(), -1.0f) : -1.0f;
  const float row = last ? last->StateStorage.GetFloat(row_key(), -1.0f) : -1.0f;
  used_body_ = body;
  used_row_ = row;
  // A dialog opens at its own width; a width the user gave it lasts while it stays open.
  const float w = std::max(std::min(appearing ? width : last->SizeFull.x, work.GetWidth()), 1.0f);
  // The row stands one item spacing below the body.
  const float below_body = row > 0.0f ? style.ItemSpacing.y + row : 0.0f;
  measured_ = body >= 0.0f && row >= 0.0f;
  if (measured_) {
    const float wanted = last->TitleBarHeight() + style.WindowPadding.y * 2 + body + below_body;
    // Whole pixels up: the toolkit floors window sizes, which would cut a body short.
    const float h = std::max(std::min(std::ceil(wanted), std::floor(work.GetHeight())), 1.0f);
    const bool centred = appearing || !options.movable || last->StateStorage.GetInt(placed_key(), 0) == 0;
    ImVec2 at = centred ? ImVec2(centre.x - w * 0.5f, centre.y - h * 0.5f) : last->Pos;
    at.x = std::clamp(at.x, work.Min.x, std::max(work.Min.x, work.Max.x - w));
    at.y = std::clamp(at.y, work.Min.y, std::max(work.Min.y, work.Max.y - h));
    ImGui::SetNextWindowPos(at, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(w, h), ImGuiCond_Always);
  } else {
    // Nothing measured yet: the toolkit fits the height to the content and keeps a new
    // window hidden in its first frame; the next frame places it.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(w, 0.0f), ImGuiCond_Always);
  }
  const ImGuiWindowFlags flags = kDialogFlags | (options.movable ? 0 : ImGuiWindowFlags_NoMove) |
                                 (options.resizable ? 0 : ImGuiWindowFlags_NoResize);
  // What has the focus as the dialog appears is what opened it (the toolkit gives the
  // focus to the dialog in its Begin), when that is a dialog drawn earlier in this frame:
  // the focus stays a frame on a dialog that closed.
  ImGuiWindow* focused = GImGui->NavWindow ? GImGui->NavWindow->RootWindow : nullptr;
  shown_ = ImGui::Begin(title, options.closable ? &open_ : nullptr, flags);
  begun_ = true;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGuiStorage& storage = window->StateStorage;
  storage.SetInt(dialog_key(), 1);
  write_subject(storage, own_subject(), options.subject);
  if (window->Appearing) {
    const bool from_dialog = focused && focused != window && is_dialog(focused) &&
                             focused->LastFrameActive == ImGui::GetFrameCount();
    storage.SetInt(opener_key(), from_dialog ? static_cast<int>(focused->ID) : 0);
    write_subject(storage, opened_for(), from_dialog ? read_subject(focused->StateStorage, own_subject()) : 0);
  }
  if (options.always_in_front || window->Appearing) ImGui::BringWindowToDisplayFront(window);
  // A dialog stands in front of the panels, whatever came to the front since it opened,
  // and in front of the dialog it was opened from, whatever was clicked since.
  stand_in_front_of_panels(window);
  if (ImGuiWindow* opener = opener_of(window)) move_in_front_of(window, opener);
  window_ = window->Rect();
  visible_ = window->InnerClipRect;
  if (!shown_) return;
  // The body takes what the row it had in the last frame leaves.
  const float body_height = std::max(ImGui::GetContentRegionAvail().y - below_body, 1.0f);
  // Whether the body scrolls is decided here, by the content it measured and the height it
  // has now: the toolkit would judge by the height of the last frame, showing a scrollbar a
  // frame late or a frame too long (and a row that wraps beside it, with it), which a
  // window that then sleeps keeps. The test is the toolkit's own, over whole pixels.
  ImGuiWindowFlags body_flags = ImGuiWindowFlags_None;
  if (measured_)
    body_flags = std::floor(body) > std::floor(body_height) ? ImGuiWindowFlags_AlwaysVerticalScrollbar
                                                            : ImGuiWindowFlags_NoScrollbar;
  ImGui::BeginChild("##dialog-body", ImVec2(0.0f, body_height), false, body_flags);
  in_body_ = true;
}

void DialogFrame::end_body() {
  if (!in_body_) return;
  ImGuiWindow* body = ImGui::GetCurrentWindow();
  body_content_ = body->DC.CursorMaxPos.y - body->DC.CursorStartPos.y;
  if (body->ScrollbarY) scrollbar_ = ImGui::GetWindowScrollbarRect(body, ImGuiAxis_Y);
  ImGui::EndChild();
  body_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  body_.ClipWith(visible_);
  in_body_ = false;
}

void DialogFrame::actions() {
  if (!shown_) return;
  end_body();
  ImGui::BeginGroup();
  in_row_ = true;
}

DialogFrame::~DialogFrame() {
  if (shown_) {
    float row = 0.0f;
    if (in_row_) {
      ImGui::EndGroup();
      row = ImGui::GetItemRectSize().y;
    } else {
      end_body();
    }
    ImGuiStorage& storage = ImGui::GetCurrentWindow()->StateStorage;
    storage.SetFloat(body_key(), body_content_);
    storage.SetFloat(row_key(), row);
    storage.SetInt(placed_key(), measured_ ? 1 : 0);
    // Sized by other heights than these, the dialog takes them in the next frame, which
    // a window that would otherwise sleep draws too.
    if (!measured_ || std::abs(used_body_ - body_content_) > 0.5f || std::abs(used_row_ - row) > 0.5f)
      request_animation_frame();
  }
  if (begun_) ImGui::End();
}

void note_dialog_parts(std::string_view name, const DialogFrame& dialog, ControlRects& rects) {
  // The parts' names are built in memory kept from one call to the next: a dialog noted
  // before costs no allocation.
  thread_local std::string part;
  const auto named = [&](std::string_view suffix) -> std::string_view {
    part.assign(name);
    part += suffix;
    return part;
  };
  note_control_rect(rects, name, dialog.window());
  note_control_rect(rects, named("-visible"), dialog.visible());
  note_control_rect(rects, named("-body"), dialog.body());
  const ImRect body = dialog.body();
  note_control_rect(rects, named("-content"),
                    ImRect(body.Min, ImVec2(body.Max.x, body.Min.y + dialog.body_content_height())));
  note_control_rect(rects, named("-scrollbar"), dialog.scrollbar());
}

}  // namespace kestrane::ui
