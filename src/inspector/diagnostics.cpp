#include "inspector/diagnostics.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"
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
// program. It is broken into the lines one wrapped text would draw, and only the lines in
// view are drawn.
struct TailLine {
  std::uint32_t begin = 0, end = 0;
};

// Where each line of `text` begins and ends as one text wrapped at `width` in the current
// font draws it: the toolkit's own word wrap, a line feed ending a line, the blanks a line
// wraps on left to neither line.
void wrap_lines(std::string_view text, float width, std::vector<TailLine>& lines) {
  lines.clear();
  ImFont* font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  const char* const base = text.data();
  const char* const end = base + text.size();
  const auto at = [base](const char* p) { return static_cast<std::uint32_t>(p - base); };
  for (const char* s = base; s < end;) {
    const char* feed = static_cast<const char*>(std::memchr(s, '\n', static_cast<std::size_t>(end - s)));
    const char* const line_end = feed ? feed : end;
    const char* p = s;
    do {
      const char* cut = p < line_end ? font->CalcWordWrapPositionA(scale, p, line_end, width) : line_end;
      // A character wider than the line is a line of its own.
      if (cut == p && p < line_end)
        do ++cut;
        while (cut < line_end && text::is_utf8_continuation(static_cast<unsigned char>(*cut)));
      lines.push_back({at(p), at(cut)});
      p = cut;
      while (p < line_end && (*p == ' ' || *p == '\t')) ++p;
    } while (p < line_end);
    s = feed ? feed + 1 : end;
  }
}

// The lines of `text` at `width` in the current font, measured once: kept while the text,
// the width, the font and its glyphs stay, so a frame that shows the same tail measures
// nothing. One tail at a time (the open inspector's); UI thread only.
const std::vector<TailLine>& tail_lines(std::string_view text, float width) {
  struct Measured {
    ui::MeasureKey key;
    std::string text;
    std::vector<TailLine> lines;
  };
  thread_local Measured kept;
  const ui::MeasureKey key = ui::measure_key(width);
  if (kept.key == key && kept.text == text) return kept.lines;
  kept.key = key;
  kept.text.assign(text);
  wrap_lines(kept.text, width, kept.lines);
  return kept.lines;
}

// The lines in view of the current window, one below the other.
void draw_lines_in_view(std::string_view text, const std::vector<TailLine>& lines) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines.size()), ImGui::GetTextLineHeight());
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const TailLine& line = lines[static_cast<std::size_t>(i)];
      ImGui::TextUnformatted(text.data() + line.begin, text.data() + line.end);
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
  // Wrapped short of the area's scroll bar, which shows once the tail is taller.
  const std::vector<TailLine>& lines = tail_lines(shown, std::max(ImGui::GetContentRegionAvail().x - 16.0f, 1.0f));
  const float wanted = static_cast<float>(lines.size()) * ImGui::GetTextLineHeight() + line * 0.5f;
  ImGui::BeginChild(scroll_id, ImVec2(0, std::clamp(wanted, line, 120.0f)), false);
  draw_lines_in_view(shown, lines);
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
