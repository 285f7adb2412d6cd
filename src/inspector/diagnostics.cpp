#include "inspector/diagnostics.h"

#include <algorithm>
#include <string_view>

#include "inspector/frame_box.h"
#include "inspector/row_pane.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace kestrane::inspector {
namespace {

const char* diagnostics_chip_text(bool open) { return open ? "▣ diag" : "▢ diag"; }

// The toolkit draws a wrapped text whole, in or out of view, four vertices a character,
// and one draw list holds no more than 65,536: a tail of 16 KB in one text would stop the
// program. It is drawn in slices of at most this many bytes, and only those in view.
constexpr std::size_t kTailSlice = 2048;

// `tail` wrapped at the window's edge, as one TextUnformatted would draw it while it
// fits; a slice ends at a line's end where one lies in its second half.
void wrapped_in_slices(std::string_view tail) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  std::size_t at = 0;
  while (at < tail.size()) {
    std::size_t end = tail.size();
    if (end - at > kTailSlice) {
      const std::size_t line = tail.rfind('\n', at + kTailSlice - 1);
      end = line != std::string_view::npos && line >= at + kTailSlice / 2
                ? line + 1
                : std::max(text::utf8_floor(tail, at + kTailSlice), at + 1);
    }
    const char* begin = tail.data() + at;
    const char* finish = tail.data() + end;
    const float wrap = ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), 0.0f);
    const ImVec2 size = ImGui::CalcTextSize(begin, finish, false, wrap);
    if (ImGui::IsRectVisible(size))
      ImGui::TextUnformatted(begin, finish);
    else
      ImGui::Dummy(size);
    at = end;
  }
  ImGui::PopStyleVar();
}

}  // namespace

DiagnosticsState diagnostics_state(std::string_view session_error, std::string_view tail) {
  if (!session_error.empty()) return DiagnosticsState::ErrorReported;
  if (!text::trim_ascii(tail).empty()) return DiagnosticsState::OutputAvailable;
  return DiagnosticsState::NothingYet;
}

std::string_view diagnostics_word(DiagnosticsState state) {
  switch (state) {
    case DiagnosticsState::ErrorReported: return "error reported";
    case DiagnosticsState::OutputAvailable: return "output available";
    case DiagnosticsState::NothingYet: return "nothing received yet";
  }
  return "nothing received yet";
}

std::string diagnostics_title(DiagnosticsState state) {
  return "Private provider diagnostics · " + std::string(diagnostics_word(state));
}

std::string diagnostics_tail_text(std::string_view tail) {
  if (text::trim_ascii(tail).empty()) return "No provider stderr received.";
  return std::string(tail);
}

float provider_diagnostics_chip_width(bool open) { return ui::small_chip_width(diagnostics_chip_text(open)); }

bool provider_diagnostics_chip(DiagnosticsState state, bool open) {
  const ui::Response chip = ui::small_chip(diagnostics_chip_text(open), ui::palette::kCyan, open, true);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p(chip.rect.Max.x - 4.0f, chip.rect.Min.y + 4.0f);
  if (state == DiagnosticsState::ErrorReported)
    dl->AddRectFilled(ImVec2(p.x - 3, p.y - 3), ImVec2(p.x + 3, p.y + 3), ui::to_imgui(ui::palette::kRose));
  else if (state == DiagnosticsState::OutputAvailable)
    dl->AddCircleFilled(p, 3.0f, ui::to_imgui(ui::Color::hex(0x00F5A0)), 12);
  if (chip.hovered || chip.focused) ImGui::SetTooltip("%s", diagnostics_title(state).c_str());
  return chip.clicked;
}

void show_diagnostics_panel(DiagnosticsState state, const std::string& tail, const char* scroll_id,
                            const std::function<void(std::string_view)>& note) {
  FrameBox box({10, 10, 8, 8}, 2, 2);
  {
    ui::ScopedFont font(ui::FontFamily::Proportional, 10.5f);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kMuted));
    ImGui::TextUnformatted(diagnostics_title(state).c_str());
    ImGui::PopStyleColor();
  }
  if (note) note("diagnostics-title");
  end_pane_row();
  const std::string shown = diagnostics_tail_text(tail);
  const float line = ImGui::GetTextLineHeightWithSpacing();
  const float wrap = std::max(ImGui::GetContentRegionAvail().x - 16.0f, 1.0f);
  const float wanted = ImGui::CalcTextSize(shown.c_str(), nullptr, false, wrap).y + line * 0.5f;
  ImGui::BeginChild(scroll_id, ImVec2(0, std::clamp(wanted, line, 120.0f)), false);
  ImGui::PushTextWrapPos(0.0f);
  wrapped_in_slices(shown);
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  if (note) note("diagnostics-tail");
  end_pane_row();
  if (ImGui::Button("Copy diagnostics")) ImGui::SetClipboardText(tail.c_str());
  if (note) note("diagnostics-copy");
  const ImRect r = box.end();
  ImDrawList* dl = box.below();
  dl->AddRectFilled(r.Min, r.Max, ui::to_imgui(ui::palette::kDeepest));
  dl->AddRect(r.Min, r.Max, ui::to_imgui(ui::palette::kWidgetBorder), 0.0f, 0, 1.0f);
  box.finish();
  // The button's row takes in the foot of the frame.
  end_pane_row();
}

}  // namespace kestrane::inspector
