#include "ui/widgets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "text/utf8.h"
#include "ui/control_trace.h"
#include "ui/fonts.h"
#include "ui/repaint.h"
#include "ui/wrapped_text.h"

namespace kestrane::ui {
using text::kEllipsis;

// ---- Shortened text ------------------------------------------------------------------

std::string fit_text(std::string_view text, FontFamily family, float size, float width, CutSpaces spaces) {
  return text::fit_text(
      text, width,
      [family, size](std::string_view piece) {
        return text_size(family, size, piece.data(), piece.data() + piece.size()).x;
      },
      spaces);
}

std::string fit_text(std::string_view text, float width, CutSpaces spaces) {
  return text::fit_text(
      text, width,
      [](std::string_view piece) { return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x; },
      spaces);
}

namespace {

// A text fitted in the current font, with all that its result depends on.
struct FitSlot {
  MeasureKey key;
  std::string text;
  std::string fitted;
};

// Direct-mapped by hash: a text takes the slot of its hash, putting out the one there, whose
// strings keep their memory. A few hundred fitted texts a frame stay put.
constexpr std::size_t kFitSlots = 256;

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

const std::string& fit_text_reused(std::string_view text, float width) {
  static std::array<FitSlot, kFitSlots> slots;
  const MeasureKey key = measure_key(width);
  std::size_t h = std::hash<std::string_view>{}(text);
  h = mix(h, std::bit_cast<std::uint32_t>(width));
  h = mix(h, std::bit_cast<std::uint32_t>(key.font_size));
  h = mix(h, reinterpret_cast<std::uintptr_t>(key.font));
  FitSlot& slot = slots[h % kFitSlots];
  if (slot.key == key && slot.text == text) return slot.fitted;
  slot.key = key;
  slot.text.assign(text);
  // From the copy: `text` may be an earlier result.
  text::fit_text_into(slot.fitted, slot.text, width, [](std::string_view piece) {
    return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
  });
  return slot.fitted;
}

namespace {

// The text of an open tooltip, wrapped on words: a long one (a refusal naming a folder)
// would otherwise run past the screen's edge.
void tooltip_text(std::string_view text) {
  const float padding = ImGui::GetStyle().WindowPadding.x;
  const float width = std::min(ImGui::GetFontSize() * 40.0f, ImGui::GetMainViewport()->WorkSize.x - 4 * padding);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(width, ImGui::GetFontSize()));
  wrapped_text(text);
  ImGui::PopTextWrapPos();
}

}  // namespace

void whole_text_tooltip(std::string_view text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
  tooltip_text(text);
  ImGui::EndTooltip();
}

int shown_tooltips() {
  const ImGuiContext& g = *GImGui;
  int shown = 0;
  for (const ImGuiWindow* window : g.Windows)
    if ((window->Flags & ImGuiWindowFlags_Tooltip) && window->LastFrameActive == g.FrameCount && !window->Hidden)
      ++shown;
  return shown;
}

const std::string& input_with_fitted_hint(const char* id, std::string_view hint, float width, std::string& text) {
  const std::string& shown = fit_text_reused(hint, width - 2 * ImGui::GetStyle().FramePadding.x);
  ImGui::SetNextItemWidth(width);
  ImGui::InputTextWithHint(id, shown.c_str(), &text);
  // Texts, not sizes: a shortened hint can have as many bytes as the whole one.
  if (shown != hint && text.empty()) whole_text_tooltip(hint);
  return shown;
}

bool fitted_text(std::string_view text, float width) {
  if (ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= width) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    return false;
  }
  const std::string& shown = fit_text_reused(text, width);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  whole_text_tooltip(text);
  return true;
}

void begin_page_area(const char* id, ImVec2 size, ImGuiWindowFlags flags, float least_width) {
  ImGui::BeginChild(id, size, false, flags | ImGuiWindowFlags_HorizontalScrollbar);
  // With its sideways scroll bar allowed, Dear ImGui gives the region's content the width
  // it took in the last frame when that is wider: a page laid out to it would keep that
  // width for good. The page is laid out to the width shown instead (moved with the
  // scroll), or to its least width.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float shown = std::max(window->Size.x - window->WindowPadding.x * 2.0f - window->ScrollbarSizes.x, 0.0f);
  const float width = std::max(shown, least_width);
  window->ContentRegionRect.Max.x = window->WorkRect.Max.x = window->ContentRegionRect.Min.x + width;
  // The content reaches its least width though what it holds were narrower (a canvas
  // drawn to the width, a card painted over it), so that the region scrolls across it.
  if (width > shown) window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, window->ContentRegionRect.Max.x);
}

namespace {

// Where the page drawn in `window` ends, on the screen. A page taller than its region
// scrolls down to the line spacing below its last line, where a next line would begin: the
// toolkit's own foot is that line's box, measured in whole pixels down, and the line's
// descenders reach past it, so the last line of a page scrolled to its end lost them at the
// region's edge. A page that fits keeps its foot.
float page_foot(const ImGuiWindow* window) {
  if (window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y > window->InnerRect.GetHeight())
    return std::max(window->DC.CursorMaxPos.y, window->DC.CursorPos.y);
  return window->DC.CursorMaxPos.y;
}

}  // namespace

std::optional<ImRect> end_page_area() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorMaxPos.y = page_foot(window);
  const std::optional<ImRect> bar = window_scrollbar(ImGuiAxis_X);
  ImGui::EndChild();
  return bar;
}

float page_scroll_to_top(const ImRect& item) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  // As the toolkit bounds a scroll: by the content's height and the padding around it, in
  // whole pixels.
  const float content = page_foot(window) - window->DC.CursorStartPos.y;
  const float most = std::max(0.0f, content + window->WindowPadding.y * 2.0f - window->InnerRect.GetHeight());
  const float wanted = window->Scroll.y + item.Min.y - (window->InnerRect.Min.y + ImGui::GetStyle().ItemSpacing.y);
  return std::floor(std::clamp(wanted, 0.0f, most));
}

std::optional<ImRect> window_scrollbar(ImGuiAxis axis) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (!(axis == ImGuiAxis_X ? window->ScrollbarX : window->ScrollbarY)) return std::nullopt;
  return ImGui::GetWindowScrollbarRect(window, axis);
}

bool fitted_button(std::string_view caption, float width, std::string_view hover) {
  // What follows "##" identifies the button and is not shown.
  const std::string_view shown = caption.substr(0, caption.find("##"));
  const float padding = ImGui::GetStyle().FramePadding.x * 2;
  const bool cut = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x + padding > width;
  // Its memory is kept from one button to the next. UI thread only.
  static std::string label;
  label.assign(cut ? std::string_view(fit_text_reused(shown, width - padding)) : shown);
  label += "###button";
  ImGui::PushID(caption.data(), caption.data() + caption.size());
  const bool clicked = ImGui::Button(label.c_str());
  ImGui::PopID();
  if ((cut || !hover.empty()) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    // One tooltip: a second one would replace the first. Shown at full strength over a
    // disabled button, as a note set after its EndDisabled would be.
    ImGuiContext& g = *GImGui;
    const float alpha = g.Style.Alpha;
    if (g.CurrentItemFlags & ImGuiItemFlags_Disabled) g.Style.Alpha = g.DisabledAlphaBackup;
    ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
    if (cut) tooltip_text(shown);
    if (!hover.empty()) tooltip_text(hover);
    ImGui::EndTooltip();
    g.Style.Alpha = alpha;
  }
  return clicked;
}

bool fitted_header(std::string_view label, ImGuiTreeNodeFlags flags) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // A framed header's text starts after the arrow and its padding, and the frame keeps a
  // padding after it.
  const float room = ImGui::GetContentRegionAvail().x - ImGui::GetFontSize() - style.FramePadding.x * 4;
  const bool cut = ImGui::CalcTextSize(label.data(), label.data() + label.size()).x > room;
  // Its memory is kept from one header to the next. UI thread only.
  static std::string shown;
  shown.assign(cut ? std::string_view(fit_text_reused(label, std::max(room, 0.0f))) : label);
  shown += "###header";
  ImGui::PushID(label.data(), label.data() + label.size());
  const bool open = ImGui::CollapsingHeader(shown.c_str(), flags);
  ImGui::PopID();
  if (cut) whole_text_tooltip(label);
  return open;
}

bool begin_picker(const char* label, std::string_view value, ImGuiComboFlags flags) {
  // The combo's frame as the toolkit lays it out: the item's width, its value from the
  // frame's padding to the arrow's square (a picker without the arrow draws its own mark
  // there).
  const float square = ImGui::GetFrameHeight();
  const float width = (flags & ImGuiComboFlags_NoPreview) ? square : ImGui::CalcItemWidth();
  const float room = std::max(width - square - 2 * ImGui::GetStyle().FramePadding.x, 0.0f);
  const bool cut = !(flags & ImGuiComboFlags_NoPreview) &&
                   ImGui::CalcTextSize(value.data(), value.data() + value.size()).x > room;
  // Its memory is kept from one picker to the next. UI thread only.
  static std::string shown;
  shown.assign(cut ? std::string_view(fit_text_reused(value, room)) : value);
  const bool open = ImGui::BeginCombo(label, shown.c_str(), flags);
  // Once open, the last item is its list's, not the picker's.
  if (!open && cut) whole_text_tooltip(value);
  return open;
}

float button_width(std::string_view label) {
  return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x + ImGui::GetStyle().FramePadding.x * 2;
}

// ---- Text fields ---------------------------------------------------------------------

void load_changed_text(ImGuiID id, const std::string& text) {
  if (id == 0 || ImGui::GetActiveID() != id) return;
  ImGuiInputTextState* state = ImGui::GetInputTextState(id);
  if (!state || state->TextW.Size == 0) return;
  const ImWchar* begin = state->TextW.Data;
  const int bytes = ImTextCountUtf8BytesFromStr(begin, begin + state->CurLenW);
  std::string shown(static_cast<std::size_t>(bytes) + 1, '\0');
  ImTextStrToUtf8(shown.data(), bytes + 1, begin, begin + state->CurLenW);
  shown.resize(static_cast<std::size_t>(bytes));
  if (shown == text) return;
  const int capacity = static_cast<int>(text.size()) + 1;
  state->TextW.resize(capacity);
  state->CurLenW = ImTextStrFromUtf8(state->TextW.Data, capacity, text.data(), text.data() + text.size());
  state->TextW[state->CurLenW] = 0;
  state->TextA.resize(capacity);
  std::copy(text.begin(), text.end(), state->TextA.Data);
  state->TextA[capacity - 1] = 0;
  state->TextAIsValid = true;
  state->CurLenA = static_cast<int>(text.size());
  state->Stb.cursor = state->Stb.select_start = state->Stb.select_end = state->CurLenW;
  state->Stb.undostate.undo_point = 0;
  state->Stb.undostate.undo_char_point = 0;
  state->Stb.undostate.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
  state->Stb.undostate.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
  state->CursorClamp();
}

// ---- Captions -------------------------------------------------------------------------

void spinner(float size) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const float r = size * 0.5f - 1.5f;
  const ImVec2 centre(min.x + size * 0.5f, min.y + size * 0.5f);
  const float start = static_cast<float>(ImGui::GetTime()) * 6.2831853f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(centre, r, start, start + 4.712389f, 18);
  dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 1.5f);
  request_repaint_within(50);
}

void caption(std::string_view text, float size, Color colour) {
  const std::string spaced = letter_spaced_caps(text);
  const ImVec2 ts = text_size(FontFamily::Monospace, size, spaced);
  const Response r = allocate(ts, 0, Sense::Hover);
  draw_text(ImGui::GetWindowDrawList(), FontFamily::Monospace, size, r.rect.Min, to_imgui(colour),
            spaced);
}

namespace {
void wrapped_line(std::string_view text, float size, Color colour) {
  const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImFont* font = font_for(FontFamily::Proportional, size);
  if (font == nullptr) return;
  const Response r = allocate(wrapped_text_size(font, size, text, wrap), 0, Sense::Hover);
  draw_wrapped_text(ImGui::GetWindowDrawList(), font, size, r.rect.Min, to_imgui(colour), text, wrap);
}
}  // namespace

void hint_text(std::string_view text) { wrapped_line(text, kHintTextSize, palette::kHint); }
void warning_text(std::string_view text) { wrapped_line(text, kHintTextSize, palette::kWarning); }

bool disabled_reason_line(std::string_view reason) {
  if (reason.empty()) return false;
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(palette::kAmber));
  ImGui::PushTextWrapPos(0.0f);
  wrapped_text(reason);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  // A window test that finds a control greyed below it reads this line as the reason.
  note_disabled_reason(reason);
  return true;
}

void face_text(FontFamily family, float size, std::string_view text, std::optional<Color> colour, bool wrap) {
  ScopedFont font(family, size);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(*colour));
  if (wrap) {
    ImGui::PushTextWrapPos(0.0f);
    wrapped_text(text);
    ImGui::PopTextWrapPos();
  } else {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  }
  if (colour) ImGui::PopStyleColor();
}

void section_rule() {
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 6));
}

// ---- Chip -----------------------------------------------------------------------------

Color chip_text_color(Color accent, bool selected, bool enabled, bool hovered) {
  if (!enabled) return Color::hex_alpha(0x48484D, 115);
  if (selected) return accent;
  if (hovered) return palette::kWhite;
  return palette::kMuted;
}

float small_chip_width(std::string_view text) {
  return text_size(FontFamily::Proportional, kChipTextSize, text.data(), text.data() + text.size()).x + 4.0f;
}

Response small_chip(std::string_view text, Color accent, bool selected, bool enabled) {
  const char* b = text.data();
  const char* e = b + text.size();
  const ImVec2 ts = text_size(FontFamily::Proportional, kChipTextSize, b, e);
  ImGui::PushID(b, e);
  const ImGuiID id = ImGui::GetID("chip");
  ImGui::PopID();
  const Response r = allocate(ImVec2(ts.x + 4.0f, kChipHeight), id, enabled ? Sense::Click : Sense::Hover);
  Response result = r;
  if (!enabled) result.clicked = false;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Color colour = chip_text_color(accent, selected, enabled, r.hovered);
  draw_text(dl, FontFamily::Proportional, kChipTextSize,
            ImVec2(r.rect.Min.x + 2.0f, r.rect.Min.y + (kChipHeight - ts.y) * 0.5f), to_imgui(colour),
            b, e);
  if (enabled && (selected || r.hovered)) {
    const Color line = scale_color(accent, selected ? 0.95f : 0.55f);
    dl->AddLine(ImVec2(r.rect.Min.x + 2.0f, r.rect.Max.y - 2.0f),
                ImVec2(r.rect.Max.x - 2.0f, r.rect.Max.y - 2.0f), to_imgui(line), 1.0f);
  }
  return result;
}

// ---- Progress bar ---------------------------------------------------------------------

std::string progress_bar_text(std::string_view label, std::string_view detail) {
  std::string text(label);
  text += " · ";
  text += detail;
  return text;
}

Response labeled_progress_bar(std::string_view label, float fraction, std::string_view detail) {
  const std::string text = progress_bar_text(label, detail);
  float f = std::clamp(fraction, 0.0f, 1.0f);
  if (!(f == f)) f = 0.0f;  // NaN shows empty
  const float width = ImGui::GetContentRegionAvail().x;
  // The toolkit keeps an overlay that does not fit against the bar's right end, so the start
  // of a long text would be cut off at the left; it is said whole above the bar instead.
  const bool fits = ImGui::CalcTextSize(text.c_str()).x + 2 * ImGui::GetStyle().ItemInnerSpacing.x <= width;
  if (!fits) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::ProgressBar(f, ImVec2(width, 16.0f), fits ? text.c_str() : "");
  Response r;
  r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  r.hovered = ImGui::IsItemHovered();
  if (r.hovered) ImGui::SetTooltip("%s", text.c_str());
  return r;
}

// ---- Title with subtitle --------------------------------------------------------------

float title_job_wrap_width(float available, float reserve) {
  return std::max(available - reserve, 48.0f);
}

const std::vector<TitleJobRow>& layout_title_job_reused(std::string_view title,
                                                       const std::optional<std::string>& subtitle,
                                                       float wrap_width) {
  struct Segment {
    std::string_view text;
    bool subtitle;
    float size;
  };
  const Segment all[] = {{title, false, kTitleSize}, {subtitle ? std::string_view(*subtitle) : "", true, kSubtitleSize}};
  const std::span<const Segment> segments(all, subtitle ? 2 : 1);
  const std::size_t max_rows = subtitle ? 2 : 1;

  // Laid out for every row of the side panel in every frame: the rows' strings keep their
  // memory from one call to the next.
  static std::vector<TitleJobRow> rows;
  static std::vector<std::string> spare;  // the strings of rows not needed last time
  std::size_t used = 0;
  auto add_row = [&](std::string_view text, bool is_subtitle, float height) {
    if (used == rows.size()) {
      rows.emplace_back();
      if (!spare.empty()) {
        rows.back().text = std::move(spare.back());
        spare.pop_back();
      }
    }
    TitleJobRow& row = rows[used++];
    row.text.assign(text);
    row.subtitle = is_subtitle;
    row.height = height;
  };
  bool cut = false;
  for (const Segment& seg : segments) {
    ImFont* font = font_for(FontFamily::Proportional, seg.size);
    const char* s = seg.text.data();
    const char* end = s + seg.text.size();
    bool first_row = true;
    while (s < end || first_row) {
      if (used == max_rows) {
        cut = true;
        break;
      }
      first_row = false;
      const char* wrap = s;
      if (s < end && font != nullptr) wrap = wrap_position(font, seg.size, s, end, wrap_width);
      if (wrap == s && s < end && *s != '\n')
        wrap = s + text::decode_code_point(std::string_view(s, static_cast<std::size_t>(end - s)), 0).length;
      add_row(std::string_view(s, static_cast<std::size_t>(wrap - s)), seg.subtitle, seg.size);
      s = wrap;
      // Like the toolkit's wrapping: spaces at a wrap point and one line break are eaten.
      while (s < end && *s == ' ') ++s;
      if (s < end && *s == '\n') ++s;
      if (s >= end) break;
    }
    if (cut) break;
  }
  while (rows.size() > used) {
    spare.push_back(std::move(rows.back().text));
    rows.pop_back();
  }
  if (cut && !rows.empty()) {
    TitleJobRow& last = rows.back();
    const float size = last.height;
    static std::string scratch;
    last.text.resize(text::ellipsis_prefix(
        last.text, wrap_width,
        [size](std::string_view piece) {
          return text_size(FontFamily::Proportional, size, piece.data(), piece.data() + piece.size()).x;
        },
        scratch));
    while (!last.text.empty() && last.text.back() == ' ') last.text.pop_back();
    last.text += kEllipsis;
  }
  return rows;
}

std::vector<TitleJobRow> layout_title_job(std::string_view title,
                                          const std::optional<std::string>& subtitle,
                                          float wrap_width) {
  return layout_title_job_reused(title, subtitle, wrap_width);
}

Response title_subtitle_job(std::string_view title, const std::optional<std::string>& subtitle,
                            bool selected, float reserve) {
  const float wrap = title_job_wrap_width(ImGui::GetContentRegionAvail().x, reserve);
  const std::vector<TitleJobRow>& rows = layout_title_job_reused(title, subtitle, wrap);
  float height = 0.0f;
  for (const TitleJobRow& row : rows) height += row.height;
  ImGui::PushID(title.data(), title.data() + title.size());
  const ImGuiID id = ImGui::GetID("title-job");
  ImGui::PopID();
  const Response r = allocate(ImVec2(wrap, std::max(height, 20.0f)), id, Sense::Click);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 title_colour = to_imgui(selected ? palette::kWhite : palette::kText);
  const ImU32 subtitle_colour =
      to_imgui(selected ? Color::hex_alpha(0xBFBFBF, 191) : palette::kMuted);
  float y = r.rect.Min.y;
  for (const TitleJobRow& row : rows) {
    draw_text(dl, FontFamily::Proportional, row.height, ImVec2(r.rect.Min.x, y),
              row.subtitle ? subtitle_colour : title_colour, row.text);
    y += row.height;
  }
  return r;
}

// ---- Status glyph ---------------------------------------------------------------------

StatusGlyph status_glyph_for(std::string_view s) {
  if (s == "Working") return StatusGlyph::Working;
  if (s == "Needs input") return StatusGlyph::NeedsInput;
  if (s == "Ready" || s == "Running") return StatusGlyph::Ready;
  if (s == "Setup") return StatusGlyph::Setup;
  if (s == "Connecting") return StatusGlyph::Connecting;
  if (s == "Starting") return StatusGlyph::Starting;
  if (s == "Exited" || s == "Stopped") return StatusGlyph::Stopped;
  return StatusGlyph::Unknown;
}

Color status_glyph_color(StatusGlyph glyph) {
  switch (glyph) {
    case StatusGlyph::Working:
    case StatusGlyph::NeedsInput: return palette::kAmber;
    case StatusGlyph::Ready: return Color::hex(0x00F5A0);
    case StatusGlyph::Setup:
    case StatusGlyph::Connecting:
    case StatusGlyph::Starting: return palette::kCyan;
    case StatusGlyph::Stopped:
    case StatusGlyph::Unknown: return Color::hex(0xB7B7C1);
  }
  return Color::hex(0xB7B7C1);
}

void paint_status_dot(std::string_view status) {
  const Response area = allocate(ImVec2(9.0f, 9.0f), 0, Sense::Hover);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const StatusGlyph glyph = status_glyph_for(status);
  const ImU32 c = to_imgui(status_glyph_color(glyph));
  const ImVec2 m = area.rect.GetCenter();
  const float r = 4.5f;
  switch (glyph) {
    case StatusGlyph::Working:
      dl->AddCircleFilled(m, 0.78f * r, c, 20);
      dl->AddRectFilled(ImVec2(m.x, m.y - r), ImVec2(m.x + r, m.y), to_imgui(palette::kPanel));
      dl->AddCircle(m, 0.78f * r, c, 20, 1.0f);
      break;
    case StatusGlyph::NeedsInput:
      dl->AddTriangleFilled(ImVec2(m.x, m.y - 0.9f * r), ImVec2(m.x + 0.9f * r, m.y + 0.7f * r),
                            ImVec2(m.x - 0.9f * r, m.y + 0.7f * r), c);
      break;
    case StatusGlyph::Ready: dl->AddCircleFilled(m, 0.72f * r, c, 20); break;
    case StatusGlyph::Setup:
      dl->AddCircle(m, 0.75f * r, c, 20, 1.2f);
      dl->AddCircleFilled(m, 0.28f * r, c, 12);
      break;
    case StatusGlyph::Connecting: dl->AddCircle(m, 0.75f * r, c, 20, 1.2f); break;
    case StatusGlyph::Starting:
      dl->AddLine(ImVec2(m.x, m.y - 0.45f * r), ImVec2(m.x, m.y - 0.95f * r), c, 1.2f);
      dl->AddLine(ImVec2(m.x + 0.45f * r, m.y), ImVec2(m.x + 0.95f * r, m.y), c, 1.2f);
      dl->AddLine(ImVec2(m.x, m.y + 0.45f * r), ImVec2(m.x, m.y + 0.95f * r), c, 1.2f);
      dl->AddLine(ImVec2(m.x - 0.45f * r, m.y), ImVec2(m.x - 0.95f * r, m.y), c, 1.2f);
      break;
    case StatusGlyph::Stopped: {
      const float h = 0.625f * r;
      dl->AddRectFilled(ImVec2(m.x - h, m.y - h), ImVec2(m.x + h, m.y + h), c, 1.0f);
      break;
    }
    case StatusGlyph::Unknown: {
      const float h = 0.625f * r, t = 0.6f;
      dl->AddRect(ImVec2(m.x - h + t, m.y - h + t), ImVec2(m.x + h - t, m.y + h - t), c, 1.0f, 0, 1.2f);
      break;
    }
  }
}

// ---- Workspace row overflow -----------------------------------------------------------

void workspace_row_menu(WorkspaceRowAction& action) {
  struct Item {
    const char* label;
    WorkspaceRowAction action;
  };
  const Item items[] = {{"Rename / workspace settings", WorkspaceRowAction::Rename},
                        {"Project folder", WorkspaceRowAction::ProjectFolder},
                        {"Delete…", WorkspaceRowAction::Delete}};
  for (const Item& item : items) {
    if (ImGui::Selectable(item.label)) {
      action = item.action;
      ImGui::CloseCurrentPopup();
    }
  }
}

bool row_overflow_button(WorkspaceRowAction& action) {
  const ImGuiID id = ImGui::GetID("row-overflow-button");
  const Response r = allocate(ImVec2(24.0f, 22.0f), id, Sense::Click);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (r.hovered) {
    dl->AddRectFilled(r.rect.Min, r.rect.Max, to_imgui(palette::kHovered), 6.0f);
    const Color border = lerp_color(palette::kWindowBorder, palette::kCyan, 0.4f);
    dl->AddRect(r.rect.Min + ImVec2(0.5f, 0.5f), r.rect.Max - ImVec2(0.5f, 0.5f), to_imgui(border), 6.0f,
                0, 1.0f);
  }
  if (r.focused)
    dl->AddRect(r.rect.Min, r.rect.Max, to_imgui(palette::kCyan), 6.0f, 0, 1.0f);
  const ImU32 dots = to_imgui(r.hovered ? palette::kWhite : palette::kMuted);
  const ImVec2 c = r.rect.GetCenter();
  for (float dx : {-5.0f, 0.0f, 5.0f}) dl->AddCircleFilled(ImVec2(c.x + dx, c.y), 1.6f, dots, 8);

  const ImGuiID popup = ImHashStr("row-overflow", 0, id);
  if (r.clicked) ImGui::OpenPopupEx(popup);
  if (!ImGui::IsPopupOpen(popup, 0)) return false;
  ImGui::SetNextWindowPos(ImVec2(r.rect.Min.x, r.rect.Max.y));
  const bool open = ImGui::BeginPopupEx(
      popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                 ImGuiWindowFlags_NoSavedSettings);
  if (open) {
    workspace_row_menu(action);
    ImGui::EndPopup();
  }
  return open;
}

}  // namespace kestrane::ui
