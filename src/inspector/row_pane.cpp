#include "inspector/row_pane.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kestrane::inspector {
namespace {

// Positions are fractions of pixels apart at most where they meet.
constexpr float kSlack = 0.5f;
// A scroll less than this far from where the part stood is no move (the toolkit clamps
// to whole pixels of the content it measured).
constexpr float kStill = 1.5f;

RowPane* g_pane = nullptr;  // the part being drawn; UI thread only

float row_top(const PaneRows& rows, std::size_t i) { return i == 0 ? 0.0f : rows.ends[i - 1]; }

// The first row whose top lies at or below `y`, or the number of rows.
std::size_t row_at_or_below(const PaneRows& rows, float y) {
  std::size_t i = 0;
  while (i < rows.ends.size() && row_top(rows, i) < y - kSlack) ++i;
  return i;
}

// The last row whose top lies at or above `y` (row 0 when none does).
std::size_t row_at_or_above(const PaneRows& rows, float y) {
  std::size_t i = 0;
  while (i + 1 < rows.ends.size() && row_top(rows, i + 1) <= y + kSlack) ++i;
  return i;
}

ImGuiID part_key(const char* name, ImGuiID key) { return ImHashStr(name, 0, key); }
ImGuiID end_key(int i, ImGuiID key) { return ImHashData(&i, sizeof i, key); }

}  // namespace

float snap_pane_scroll(const PaneRows& rows, float current, float wanted, float height) {
  if (rows.ends.empty()) return std::max(wanted, 0.0f);
  const std::size_t here = row_at_or_above(rows, current);
  const float top = row_top(rows, here), end = rows.ends[here];
  // A row taller than the part scrolls through like any text, from its top until its foot
  // meets the part's.
  const bool tall = end - top > height + kSlack;
  if (std::abs(wanted - current) < kStill) return tall ? current : top;
  if (tall) {
    const float last = end - height;
    if (wanted > current && current < last - kSlack) return std::min(wanted, last);
    if (wanted < current && current > top + kSlack) return std::max(wanted, top);
  }
  auto is_tall = [&](std::size_t i) { return rows.ends[i] - row_top(rows, i) > height + kSlack; };
  const std::size_t holding = row_at_or_above(rows, wanted);
  // At least as far as asked: down to the first row that begins at or below `wanted` (or
  // into the top of a tall row holding it), up to the row holding it, so that what the
  // keyboard brings into view shows whole.
  if (wanted > current) {
    if (holding > here && is_tall(holding)) return row_top(rows, holding);
    const std::size_t to = std::min(row_at_or_below(rows, wanted), rows.ends.size() - 1);
    if (to > here) return row_top(rows, to);
    if (here + 1 < rows.ends.size()) return row_top(rows, here + 1);
    return tall ? current : top;  // no row below
  }
  if (here == 0) return 0.0f;
  if (holding < here && is_tall(holding))
    return std::clamp(wanted, row_top(rows, holding), rows.ends[holding] - height);
  const std::size_t to = std::min(holding, here - 1);
  // Back up into a tall row: at its foot, as scrolling down through it left it.
  return is_tall(to) ? rows.ends[to] - height : row_top(rows, to);
}

float whole_rows_height(const PaneRows& rows, float scroll, float allowed) {
  if (rows.ends.empty()) return allowed;
  float best = 0.0f;
  bool any_below = false;
  for (const float end : rows.ends) {
    if (end <= scroll + kSlack) continue;
    any_below = true;
    if (end - scroll > allowed + kSlack) break;
    best = end - scroll;
  }
  if (!any_below) return 0.0f;
  return best > 0.0f ? best : allowed;
}

float first_row_height(const PaneRows& rows, float scroll) {
  for (const float end : rows.ends)
    if (end > scroll + kSlack) return end - scroll;
  return 0.0f;
}

float kept_row_height(const PaneRows& rows) {
  if (rows.kept < 0 || static_cast<std::size_t>(rows.kept) >= rows.ends.size()) return 0.0f;
  const auto i = static_cast<std::size_t>(rows.kept);
  return rows.ends[i] - row_top(rows, i);
}

float settle_pane_scroll(const PaneRows& rows, float scroll, float allowed, float shown) {
  if (rows.ends.empty()) return std::max(scroll, 0.0f);
  std::size_t i = row_at_or_above(rows, scroll);
  const float bottom = rows.ends.back();
  // Within a row it stays, unless all from the row's top on fits, or it is a row the part
  // was scrolling through that fits again: that shows whole, from its top. A scroll whose
  // part reached past the row's foot stands where rows that moved since left it.
  const float top = row_top(rows, i), end = rows.ends[i];
  const bool through = scroll + shown <= end + kSlack;
  if (scroll > top + kSlack && bottom - top > allowed + kSlack && (!through || end - top > allowed + kSlack))
    return scroll;
  while (i > 0 && bottom - row_top(rows, i - 1) <= allowed + kSlack) --i;
  return row_top(rows, i);
}

float release_pane_scroll(const PaneRows& rows, float scroll, float allowed) {
  if (rows.ends.empty()) return std::max(scroll, 0.0f);
  float best = 0.0f, distance = FLT_MAX;
  for (std::size_t i = 0; i < rows.ends.size(); ++i) {
    const float top = row_top(rows, i);
    const bool tall = rows.ends[i] - top > allowed + kSlack;
    const float at = tall ? std::clamp(scroll, top, rows.ends[i] - allowed) : top;
    if (std::abs(at - scroll) < distance) {
      distance = std::abs(at - scroll);
      best = at;
    }
  }
  return best;
}

RowPane::RowPane(ImGuiID key) : key_(key) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  last_count_ = std::clamp(storage->GetInt(part_key("rows", key_), 0), 0, kMostPaneRows);
  last_kept_ = storage->GetInt(part_key("kept", key_), -1);
  for (int i = 0; i < last_count_; ++i) last_[static_cast<std::size_t>(i)] = storage->GetFloat(end_key(i, key_), 0.0f);
  const float current = storage->GetFloat(part_key("scroll", key_), 0.0f);
  const float height = storage->GetFloat(part_key("height", key_), 0.0f);
  shown_ = height;
  const auto id = static_cast<ImGuiID>(storage->GetInt(part_key("window", key_), 0));
  ImGuiWindow* window = id ? ImGui::FindWindowByID(id) : nullptr;
  // Read before its Begin, the part's window says how it stood only if it was drawn in the
  // last frame: one not drawn for the toolkit's compact time has its ID stack and draw list
  // freed until that Begin, and one closed for less holds what it was when it closed. A
  // part opening again starts from what it kept.
  if (window && !window->WasActive) window = nullptr;
  // A held scroll bar sets the scroll from the pointer inside the part's Begin, after the
  // scroll this sets: what it set is where the pointer put the part, not a step to snap
  // from (snapped, the part would stand a row the other way in every other frame). The
  // bar's id is the one the toolkit gave it inside the last frame's Begin.
  const auto bar = static_cast<ImGuiID>(storage->GetInt(part_key("bar", key_), 0));
  held_ = window && window->ScrollbarY && bar != 0 && ImGui::GetActiveID() == bar;
  if (held_) {
    scroll_ = window->Scroll.y;
    height_ = height;
    return;
  }
  // Let go: where the pointer left it, until fit() knows the room that decides its row.
  released_ = storage->GetBool(part_key("held", key_), false);
  if (released_) {
    scroll_ = window ? window->Scroll.y : current;
    return;
  }
  // Where the toolkit would scroll the part now: to the wheel's or the keyboard's target
  // (read before it applies it), else where the part stands.
  float wanted = current;
  if (window) {
    if (window->ScrollTarget.y < FLT_MAX)
      wanted = window->ScrollTarget.y -
               window->ScrollTargetCenterRatio.y * (window->SizeFull.y - window->ScrollbarSizes.y);
    else
      wanted = window->Scroll.y;
  }
  scroll_ = snap_pane_scroll(rows(), current, wanted, height);
}

float RowPane::whole() const {
  return last_count_ == 0 ? FLT_MAX : last_[static_cast<std::size_t>(last_count_ - 1)];
}

float RowPane::fit(float allowed) {
  if (held_) return height_;
  if (released_) scroll_ = release_pane_scroll(rows(), scroll_, allowed);
  scroll_ = settle_pane_scroll(rows(), scroll_, allowed, shown_);
  height_ = whole_rows_height(rows(), scroll_, allowed);
  return height_;
}

void RowPane::begin(const char* id) {
  ImGui::SetNextWindowScroll(ImVec2(-1.0f, scroll_));
  ImGui::BeginChild(id, ImVec2(0, std::max(height_, 1.0f)), false, ImGuiWindowFlags_NoBackground);
  window_ = ImGui::GetCurrentWindow();
  // Made as the toolkit makes it in the part's Begin, from the window's own ID, which is
  // all its ID stack holds here.
  bar_id_ = ImGui::GetWindowScrollbarID(window_, ImGuiAxis_Y);
  outer_ = g_pane;
  g_pane = this;
  now_count_ = 0;
  now_kept_ = -1;
}

void RowPane::end() {
  const float natural = std::max(window_->DC.CursorMaxPos.y - window_->DC.CursorStartPos.y, 0.0f);
  // Ends at the content's foot are its last row's.
  while (now_count_ > 0 && now_[static_cast<std::size_t>(now_count_ - 1)] >= natural - kSlack) {
    --now_count_;
    if (now_kept_ == now_count_) now_kept_ = -2;  // the last row
  }
  if (now_kept_ == -2) now_kept_ = now_count_;
  now_[static_cast<std::size_t>(now_count_++)] = natural;
  if (join_above_kept_ && now_kept_ > 0) {
    std::copy(now_.begin() + now_kept_, now_.begin() + now_count_, now_.begin());
    now_count_ -= now_kept_;
    now_kept_ = 0;
  }
  join_above_kept_ = false;
  bar_ = window_->ScrollbarY ? ImGui::GetWindowScrollbarRect(window_, ImGuiAxis_Y) : ImRect();
  const ImVec2 top(window_->InnerRect.Min.x, window_->DC.CursorStartPos.y);
  content_ = ImRect(top, ImVec2(window_->InnerRect.Max.x, top.y + natural));
  const ImGuiID window_id = window_->ID;
  ImGui::EndChild();
  rect_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  g_pane = outer_;
  window_ = nullptr;
  save_rows(window_id);
}

void RowPane::skip() {
  // One row of no height: the part's content ends at its top.
  now_count_ = 1;
  now_[0] = 0.0f;
  now_kept_ = -1;
  scroll_ = height_ = 0.0f;
  held_ = false;
  bar_ = content_ = rect_ = ImRect();
  bar_id_ = 0;
  save_rows(0);
}

void RowPane::save_rows(ImGuiID window_id) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  storage->SetInt(part_key("rows", key_), now_count_);
  storage->SetInt(part_key("kept", key_), now_kept_);
  for (int i = 0; i < now_count_; ++i) storage->SetFloat(end_key(i, key_), now_[static_cast<std::size_t>(i)]);
  storage->SetFloat(part_key("scroll", key_), scroll_);
  storage->SetFloat(part_key("height", key_), height_);
  storage->SetBool(part_key("held", key_), held_);
  storage->SetInt(part_key("window", key_), static_cast<int>(window_id));
  storage->SetInt(part_key("bar", key_), static_cast<int>(bar_id_));
}

void RowPane::end_row(float bottom, bool keep) {
  const float end = bottom - window_->DC.CursorStartPos.y;
  if (end <= kSlack) return;  // nothing was drawn yet
  if (now_count_ > 0 && end <= now_[static_cast<std::size_t>(now_count_ - 1)] + kSlack) {
    if (keep) now_kept_ = now_count_ - 1;
    return;
  }
  // The last place is the content's foot; rows beyond the rest merge into the last.
  if (now_count_ >= kMostPaneRows - 1) return;
  if (keep) now_kept_ = now_count_;
  now_[static_cast<std::size_t>(now_count_++)] = end;
}

void end_pane_row(bool keep) { end_pane_row_at(ImGui::GetCursorScreenPos().y, keep); }

void end_pane_row_at(float bottom, bool keep) {
  if (g_pane && ImGui::GetCurrentWindow() == g_pane->window()) g_pane->end_row(bottom, keep);
}

}  // namespace kestrane::inspector
