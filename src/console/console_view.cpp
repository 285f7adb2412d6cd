/*
 * Draws a console with Dear ImGui and turns pointer and key input into scrolling, selecting,
 * copying, expanding and finding. The transcript call settles a wrap width, measures rows, picks a
 * scroll position and draws the visible rows inside a child window. Line cutting works on byte
 * ranges, as the font functions need, but records character offsets, because selection points
 * count characters. The console object carries the state between frames: a copy request, for
 * instance, is taken from the input only if the previous transcript call armed it, and is served
 * by the next one.
 */
#include "console/console_view.h"

#include "console/console_sync.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <SDL2/SDL_scancode.h>

#include "console/selection.h"
#include "imgui_stdlib.h"
#include "text/utf8.h"
#include "ui/fonts.h"
#include "ui/logos.h"
#include "ui/theme.h"
#include "ui/copy_request.h"
#include "ui/widgets.h"

namespace kestrane::console {

namespace {

using ui::Color;

// The ground colour that row_tint mixes the author's colour into.
constexpr Color kBase = Color::rgb(8, 8, 9);
constexpr Color kAuthorAgent = Color::rgb(255, 74, 196);
constexpr Color kAuthorUser = Color::rgb(182, 83, 255);
constexpr Color kAuthorLocal = Color::rgb(0, 237, 255);
constexpr Color kOk = Color::rgb(0, 245, 160);
constexpr Color kWarn = Color::rgb(255, 178, 10);
constexpr Color kBad = Color::rgb(255, 106, 138);
constexpr Color kNeutral = ui::palette::kMuted;
constexpr Color kPrimary = ui::palette::kText;
constexpr Color kSecondary = Color::rgb(167, 167, 177);
constexpr Color kUserCard = Color::rgb(43, 43, 47);
constexpr Color kSelectionBand = Color::stored(76, 35, 107, 107);
constexpr Color kAccent = Color::rgb(0, 237, 255);
constexpr Color kAlert = Color::rgb(255, 74, 196);

ui::FontFamily family(RowFont font) { return font == RowFont::Monospace ? ui::FontFamily::Monospace : ui::FontFamily::Proportional; }

Color author_colour(Author a) {
    switch (a) {
        case Author::Agent: return kAuthorAgent;
        case Author::User: return kAuthorUser;
        case Author::Local: return kAuthorLocal;
    }
    // Reached only by a value outside the enumerators; such a row is coloured as a local one.
    return kAuthorLocal;
}
Color severity_colour(Severity s) {
    switch (s) {
        case Severity::Ok: return kOk;
        case Severity::Warn: return kWarn;
        case Severity::Bad: return kBad;
        case Severity::Neutral: return kNeutral;
    }
    return kNeutral;
}
// Names are compared exactly, case included; every other name gets the last colour. It is used for
// the badge only when there is no logo texture for the provider.
Color provider_colour(std::string_view provider) {
    if (provider == "Kiro") return Color::rgb(0, 237, 255);
    if (provider == "Codex") return Color::rgb(226, 62, 224);
    if (provider == "Cursor") return Color::rgb(45, 122, 255);
    if (provider == "OpenCode") return Color::rgb(218, 224, 235);
    return Color::rgb(96, 84, 246);
}

// The author's colour is mixed into the ground first and the severity's colour over that, so a row
// still shows who wrote it. Bad is mixed in more strongly (0.26) than Ok and Warn (0.2), and
// Neutral adds nothing.
Color row_tint(const ConsoleEntry& row) {
    float t = row.author == Author::User ? 0.13f : 0.16f;
    Color tint = ui::lerp_color(kBase, author_colour(row.author), t);
    if (row.severity == Severity::Ok || row.severity == Severity::Warn)
        tint = ui::lerp_color(tint, severity_colour(row.severity), 0.2f);
    else if (row.severity == Severity::Bad)
        tint = ui::lerp_color(tint, severity_colour(row.severity), 0.26f);
    return tint;
}
// Unlike the tint, the accent is not a mix: any severity other than Neutral replaces the author's
// colour.
Color row_accent(const ConsoleEntry& row) {
    return row.severity == Severity::Neutral ? author_colour(row.author) : severity_colour(row.severity);
}

}  // namespace

namespace {

// Character index under x within one laid-out line.
std::size_t char_under(ui::FontFamily f, float size, std::string_view line, float x) {
    std::size_t chars = 0;
    float prev = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t next = i + 1;
        while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
        float w = ui::text_size(f, size, line.data(), line.data() + next).x;
        if (x < (prev + w) / 2) return chars;
        prev = w;
        ++chars;
        i = next;
    }
    return chars;
}

// The counterpart of char_under: the x of the boundary after `chars` characters. The count is
// turned into bytes first, because the font measures bytes while selections count characters.
float char_x(ui::FontFamily f, float size, std::string_view line, std::size_t chars) {
    std::size_t bytes = text::utf8_byte_offset(line, chars);
    return ui::text_size(f, size, line.data(), line.data() + bytes).x;
}

ImU32 im(Color c) { return ui::to_imgui(c); }

// The console id of the transcript whose selection was started last.
ImGuiID active_transcript_key() { return ImGui::GetID("kestrane-active-transcript"); }

}  // namespace

ImGuiID transcript_id(const ConversationConsole& console) {
    char name[48];
    // The longest name is 21 characters, 20 digits and the terminator, 42 bytes, so the buffer
    // never cuts the number off and two consoles cannot share a name.
    std::snprintf(name, sizeof name, "structured-transcript%llu", static_cast<unsigned long long>(console.console_id));
    return ImGui::GetID(name);
}
ImGuiID composer_id(const ConversationConsole& console) { return console.composer_widget_id; }

// The identifier of one of an Assistant row's areas (`part` names which): (part, console
// id, row id) in the transcript region's scope.
static ImGuiID assistant_row_id(const char* part, const ConversationConsole& console, const std::string& row) {
    // The part and the console id go on the ID stack so that the copy button and the label of one
    // row get different ids, as do rows with the same id in two consoles. Both pushes must be
    // popped before returning, or the ids made afterwards would change.
    ImGui::PushID(part);
    ImGui::PushID(static_cast<int>(console.console_id));
    const ImGuiID id = ImGui::GetID(row.c_str());
    ImGui::PopID();
    ImGui::PopID();
    return id;
}

ImGuiID assistant_copy_id(const ConversationConsole& console, const std::string& row) {
    return assistant_row_id("assistant-copy-row", console, row);
}

float ImGuiTextMetrics::glyph_width(RowFont font, float size, char glyph) const {
    // The measuring call takes a begin and an end, so the one character is put into a small buffer
    // of its own.
    char text[2] = {glyph, 0};
    return ui::text_size(family(font), size, text, text + 1).x;
}

// Wrapped lines are kept together with this number; when it differs from the current one, their
// widths came from other glyphs and they are neither continued nor drawn.
std::uint64_t ImGuiTextMetrics::glyphs() const { return ui::atlas_generation(); }

void ImGuiTextMetrics::wrap(RowFont font, float size, std::string_view text, float width,
                            std::vector<std::shared_ptr<const std::string>>& segments,
                            std::vector<std::size_t>& starts) const {
    wrap_console_text(font, size, text, width, segments, starts);
}

void ImGuiTextMetrics::lay_out(RowFont font, float size, std::string_view text, float width,
                               WrappedLayout& layout) const {
    lay_out_console_text(font, size, text, width, layout);
}

namespace {

// The rows of one line (no line feed in it) as byte ranges that cover it without gaps:
// the toolkit's word wrap, or, with `anywhere`, as many characters as fit. The blanks at
// a wrap point belong to the row they end (the toolkit skips them at the next row's start).
std::vector<std::pair<std::size_t, std::size_t>> line_rows(ImFont* f, float size, std::string_view line, float width,
                                                           bool anywhere) {
    std::vector<std::pair<std::size_t, std::size_t>> rows;
    // The word wrap call takes a scale and the measuring call a pixel size, so both forms are
    // needed: a font built at 32 and drawn at 16 has scale 0.5.
    const float scale = size / f->FontSize;
    const char* begin = line.data();
    const char* end = begin + line.size();
    const char* s = begin;
    while (s < end) {
        const char* at;
        if (anywhere) {
            float used = 0;
            at = s;
            while (at < end) {
                const char* next = at + 1;
                while (next < end && text::is_utf8_continuation(static_cast<unsigned char>(*next))) ++next;
                const float w = f->CalcTextSizeA(size, FLT_MAX, 0, at, next).x;
                // The first character is taken even when it alone is wider than the row, so every
                // row holds at least one. With characters 10 wide and a width of 25, "abcde" is
                // cut into bytes 0-2, 2-4 and 4-5.
                if (at > s && used + w > width) break;
                used += w;
                at = next;
            }
        } else {
            at = f->CalcWordWrapPositionA(scale, s, end, width);
        }
        // Forces progress when the wrap position is the row's own start; without it the loop would
        // not end. The next two steps finish a character that was cut in the middle and take in
        // the blanks at the wrap point, so "ab cd" cut after "ab" gives the ranges 0-3 and 3-5.
        if (at <= s) at = s + 1;
        while (at < end && text::is_utf8_continuation(static_cast<unsigned char>(*at))) ++at;
        while (!anywhere && at < end && (*at == ' ' || *at == '\t')) ++at;
        rows.emplace_back(static_cast<std::size_t>(s - begin), static_cast<std::size_t>(at - begin));
        s = at;
    }
    return rows;
}

float widest_row(ImFont* f, float size, std::string_view line, const std::vector<std::pair<std::size_t, std::size_t>>& rows) {
    float widest = 0;
    for (const auto& [b, e] : rows) {
        // Blanks at a row's end may hang over the edge without being seen, so they do not count as
        // width. Otherwise a line that wraps well between words would be judged too wide and cut
        // anywhere.
        std::size_t shown = e;
        while (shown > b && (line[shown - 1] == ' ' || line[shown - 1] == '\t')) --shown;
        widest = std::max(widest, f->CalcTextSizeA(size, FLT_MAX, 0, line.data() + b, line.data() + shown).x);
    }
    return widest;
}

}  // namespace

namespace {

using Segments = std::vector<std::shared_ptr<const std::string>>;
using Starts = std::vector<std::size_t>;

// The two vectors run in parallel, one start per segment, so they must only grow together;
// continue_layout refuses a layout whose sizes differ.
void add_segment(Segments& segments, Starts& starts, std::string_view piece, std::size_t start) {
    segments.push_back(std::make_shared<const std::string>(piece));
    starts.push_back(start);
}

// Adds the visual lines of `rows` (cut from `line`, the first beginning at character
// `start`).
void add_rows(Segments& segments, Starts& starts, std::string_view line, std::size_t start,
              const std::vector<std::pair<std::size_t, std::size_t>>& rows) {
    // Counts characters, while the ranges are bytes. If "été oui" starts at character 10 and its
    // first row is "été ", that row has 6 bytes but 4 characters, and the next one starts at 14.
    std::size_t running = start;
    bool taken = false;
    std::size_t covered = 0;
    for (const auto& [b, e] : rows) {
        const std::string_view piece = line.substr(b, e - b);
        covered = e;
        if (piece.empty()) {
            if (!taken) add_segment(segments, starts, {}, running);
            continue;
        }
        add_segment(segments, starts, piece, running);
        running += text::utf8_chars(piece);
        taken = true;
    }
    // Text after the last range would still become a segment, so the segments joined together are
    // the whole line. continue_layout relies on this when it steps back from the end by the last
    // segment's size.
    if (covered < line.size()) add_segment(segments, starts, line.substr(covered), running);
}

// Lays out the hard lines of `text` from byte `from` (a line's start, at character
// `start`) on, appending to the layout's lines and recording where the last line begins.
void wrap_lines(ImFont* f, float size, std::string_view text, std::size_t from, std::size_t start, float width,
                WrappedLayout& layout) {
    // The hard lines are collected before any is cut, so that the last one can be looked at as a
    // whole.
    std::vector<std::pair<std::size_t, std::string_view>> lines;
    for (;;) {
        const std::size_t feed = text.find('\n', from);
        lines.emplace_back(from, text.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from));
        if (feed == std::string_view::npos) break;
        from = feed + 1;
    }
    // A feed at the end closes a line and does not open a new one: "a\n" gives one line and
    // "a\n\n" two. An empty text keeps its single empty line, so there is at least one segment.
    if (lines.size() >= 2 && lines.back().second.empty()) lines.pop_back();
    for (const auto& [at, line] : lines) {
        // Written again for each hard line, so after the loop these fields describe the last one.
        // They must be set before its segments are added, because the segment index is the count
        // so far.
        layout.last_line_byte = at;
        layout.last_line_segment = layout.segments.size();
        layout.last_line_anywhere = false;
        // An infinite width stands for no wrapping, so the line becomes one segment. An empty line
        // needs a segment too, since line_rows gives no rows for it.
        if (line.empty() || !std::isfinite(width)) {
            add_segment(layout.segments, layout.line_starts, line, start);
        } else {
            auto rows = line_rows(f, size, line, width, false);
            // A word longer than the row sticks out of it after word wrapping; the whole hard line
            // is then cut by characters instead. The half pixel keeps small rounding differences
            // in the measured widths from causing this.
            if (widest_row(f, size, line, rows) > width + 0.5f) {
                rows = line_rows(f, size, line, width, true);
                layout.last_line_anywhere = true;
            }
            add_rows(layout.segments, layout.line_starts, line, start, rows);
        }
        // The line feed counts as one character: in "ab\ncd" the second line starts at character
        // 3.
        start += text::utf8_chars(line) + 1;
    }
}

// Continues a layout of the text's first `layout.bytes` bytes over the whole text: the
// lines before its last visual line stay. A word-wrapped line is cut from each row's own
// start, so the rows before the last one do not depend on what follows it; only a line
// whose rows no longer fit (and so is cut anywhere) is cut again from its start.
bool continue_layout(ImFont* f, float size, std::string_view text, float width, WrappedLayout& layout) {
    // Only lengths are compared, not the text itself. The first `have` bytes must therefore be the
    // ones that were laid out before; after any other change the layout has to be started afresh,
    // which `bytes` of 0 brings about.
    const std::size_t have = layout.bytes;
    // False is returned before anything in the layout has been altered, and makes the caller cut
    // the whole text again.
    if (have == 0 || have > text.size() || layout.segments.empty() || layout.segments.size() != layout.line_starts.size() ||
        layout.last_line_segment > layout.segments.size())
        return false;
    if (have == text.size()) return true;
    if (text[have - 1] == '\n') {
        // The kept text ended a line: the new text starts lines of its own.
        const std::size_t start = layout.line_starts.back() + text::utf8_chars(*layout.segments.back()) + 1;
        wrap_lines(f, size, text, have, start, width, layout);
        layout.bytes = text.size();
        return true;
    }
    const std::size_t line_from = layout.last_line_byte;
    const std::size_t line_segment = layout.last_line_segment;
    if (line_segment >= layout.segments.size()) return false;
    // Read now, because again_from_line removes this entry before it needs the value.
    const std::size_t line_start = layout.line_starts[line_segment];
    // Drops every visual line of the last hard line and cuts that line, with all that follows,
    // from its first byte. The segments of earlier hard lines are left as they are.
    auto again_from_line = [&] {
        layout.segments.resize(line_segment);
        layout.line_starts.resize(line_segment);
        wrap_lines(f, size, text, line_from, line_start, width, layout);
        layout.bytes = text.size();
        return true;
    };
    // A view into the string the last segment owns. It must not be used after that segment is
    // popped below, which is why the byte and character positions are worked out first.
    const std::string_view last = *layout.segments.back();
    // The last row alone can be continued only if its hard line was word-wrapped at a finite width
    // and the row lies wholly inside that line. The size check also keeps the subtraction that
    // follows from reaching back before the line.
    if (layout.last_line_anywhere || last.empty() || !std::isfinite(width) || last.size() > have - line_from)
        return again_from_line();
    // The last visual line and what follows it, up to the end of its hard line.
    const std::size_t from = have - last.size();
    const std::size_t start = layout.line_starts.back();
    const std::size_t feed = text.find('\n', from);
    const std::string_view rest = text.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from);
    // The last row is cut again together with the new text, because its final word may have grown:
    // "wor" that fitted can become "world" and move down a row.
    const auto rows = line_rows(f, size, rest, width, false);
    // The new text contains a word that does not fit. A hard line is cut in one manner throughout,
    // so its earlier rows are made again as well.
    if (widest_row(f, size, rest, rows) > width + 0.5f) return again_from_line();
    layout.segments.pop_back();
    layout.line_starts.pop_back();
    add_rows(layout.segments, layout.line_starts, rest, start, rows);
    // A feed that is the text's last byte adds no line, in keeping with how wrap_lines drops an
    // empty last line.
    if (feed != std::string_view::npos && feed + 1 < text.size())
        wrap_lines(f, size, text, feed + 1, start + text::utf8_chars(rest) + 1, width, layout);
    layout.bytes = text.size();
    return true;
}

}  // namespace

void lay_out_console_text(RowFont font, float size, std::string_view text, float width, WrappedLayout& layout) {
    ImFont* f = ui::font_for(family(font), size);
    const std::uint64_t glyphs = ui::atlas_generation();
    // Lines cut with other glyphs are not continued: every one of them is cut again.
    const bool same = layout.bytes > 0 && layout.width == width && layout.size == size &&
                      layout.font == static_cast<std::uint8_t>(font) && layout.glyphs == glyphs;
    // A layout is continued only when width, size, font and glyphs are all unchanged; a change in
    // one of them moves the wrap points. Otherwise, or when continuing is refused, it is emptied
    // and cut from the first byte.
    if (!same || !continue_layout(f, size, text, width, layout)) {
        layout.segments.clear();
        layout.line_starts.clear();
        wrap_lines(f, size, text, 0, 0, width, layout);
        layout.bytes = text.size();
    }
    // Stored on both paths, since the next call compares its arguments with these to decide
    // whether it may continue.
    layout.width = width;
    layout.size = size;
    layout.font = static_cast<std::uint8_t>(font);
    layout.glyphs = glyphs;
}

void wrap_console_text(RowFont font, float size, std::string_view text, float width,
                       std::vector<std::shared_ptr<const std::string>>& segments,
                       std::vector<std::size_t>& starts) {
    // The caller's vectors are moved in and emptied, so their storage can be used again while
    // their old contents are dropped. Nothing is continued here: the text is always cut from its
    // start.
    WrappedLayout layout;
    layout.segments = std::move(segments);
    layout.line_starts = std::move(starts);
    layout.segments.clear();
    layout.line_starts.clear();
    wrap_lines(ui::font_for(family(font), size), size, text, 0, 0, width, layout);
    segments = std::move(layout.segments);
    starts = std::move(layout.line_starts);
}

bool show_conversation_layout_choices(int& layout) {
    bool changed = false;
    for (const auto value : {ConsoleLayout::Console, ConsoleLayout::Chat, ConsoleLayout::Assistant}) {
        const int v = static_cast<int>(value);
        // Picking the layout already in use changes nothing and does not count as a change, which
        // spares the caller from throwing away every wrapped line.
        if (ImGui::Selectable(std::string(layout_name(value)).c_str(), v == layout) && v != layout) {
            layout = v;
            changed = true;
        }
    }
    return changed;
}

void focus_transcript(const ConversationConsole& console) { ImGui::SetFocusID(transcript_id(console), ImGui::GetCurrentWindow()); }

void show_console_toolbar(ConversationConsole& console, ui::WrapLayout* row,
                          const std::function<void(std::string_view)>& note) {
    // Must be called straight after the control it names is drawn, while that control is still
    // ImGui's last item.
    auto noted = [&](std::string_view name) {
        if (note) note(name);
    };
    // Without a layout from the caller the toolbar wraps on its own. The object is declared out
    // here because `row` points into it until the function ends.
    std::optional<ui::WrapLayout> own;
    if (!row) row = &own.emplace(ImGui::GetStyle().ItemSpacing.x);
    ImGui::PushID(static_cast<int>(console.console_id));
    const bool assistant = console.layout == ConsoleLayout::Assistant;
    constexpr float kLayoutChooserWidth = 100.0f;
    row->next(kLayoutChooserWidth);
    ImGui::SetNextItemWidth(kLayoutChooserWidth);
    const bool choosing = ui::begin_picker("##conversation-layout", std::string(layout_name(console.layout)).c_str());
    // While the list is open the last item is the list's own window.
    if (!choosing) noted("console-layout");
    if (choosing) {
        int layout = static_cast<int>(console.layout);
        // The order matters: the anchor is captured while the rows still have the old layout's
        // offsets, and only then are the wrapped lines released. A NaN width means the rows have
        // not been laid out since the last change, so there is no position to keep. Setting it to
        // NaN again makes the next transcript call take its own width.
        if (show_conversation_layout_choices(layout)) {
            // The wrapped lines of every row are made again for the new layout.
            if (!std::isnan(console.wrap_width)) capture_scroll_anchor(console);
            console.layout = static_cast<ConsoleLayout>(layout);
            for (auto& row : console.rows) row.release_layout();
            console.measured.reset();
            console.wrap_width = std::numeric_limits<float>::quiet_NaN();
        }
        ImGui::EndCombo();
    }
    const Color tone = assistant ? ui::palette::kMuted : kAccent;
    // The Assistant layout picks its wrap width without looking at wrap_lines, so it is not
    // offered the switch.
    if (!assistant) {
        row->next(ui::small_chip_width("wrap"));
        auto wrap = ui::small_chip("wrap", kAccent, console.wrap_lines, true);
        noted("console-wrap");
        ui::hover_text(wrap, "Wrap long lines to the panel width");
        if (wrap.clicked) {
            console.wrap_lines = !console.wrap_lines;
            // The wrapped lines were cut for the other width, so they are released and the
            // measured state is reset for the next transcript call.
            for (auto& row : console.rows) row.release_layout();
            console.measured.reset();
        }
    }
    row->next(ui::small_chip_width("find"));
    auto find = ui::small_chip("find", tone, console.find_open, true);
    noted("console-find");
    ui::hover_text(find, "Find in this console (Ctrl+F)");
    if (find.clicked) console.find_open = !console.find_open;
    row->next(ui::small_chip_width("copy"));
    auto copy = ui::small_chip("copy", tone, false, console.selection.has_value());
    noted("console-copy");
    ui::hover_text(copy, "Copy the selected transcript text (Ctrl+C)");
    if (copy.clicked) ImGui::SetClipboardText(selected_transcript_text(console).c_str());
    std::string live = console.unseen_rows == 0 ? "live" : "live \xC2\xB7 " + std::to_string(console.unseen_rows);
    row->next(ui::small_chip_width(live));
    auto live_chip = ui::small_chip(live, console.unseen_rows > 0 ? kAlert : tone, console.following, true);
    noted("console-live");
    ui::hover_text(live_chip, "Return to the newest output");
    // Only notes what is wanted; show_console_transcript does the scrolling. The anchor is dropped
    // so that the old reading position is not returned to.
    if (live_chip.clicked) {
        console.following = true;
        console.unseen_rows = 0;
        console.scroll_anchor.reset();
        console.jump_to_newest = true;
    }
    ImGui::PopID();
}

void draw_find_bar(ConversationConsole& console, std::optional<std::size_t>& scroll_to_row) {
    ImGui::PushID(static_cast<int>(console.console_id));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 min = ImGui::GetCursorScreenPos();
    // The frame height plus 8 is also counted in transcript_height_for_lines; the two have to
    // change together.
    ImVec2 max(min.x + ImGui::GetContentRegionAvail().x, min.y + ImGui::GetFrameHeight() + 8);
    dl->AddRectFilled(min, max, im(kFieldGround));
    dl->AddRect(min, max, im(ui::lerp_color(kFieldGround, kViolet, 0.2f)));
    ImGui::SetCursorScreenPos(ImVec2(min.x + 6, min.y + 4));
    // Leaves 150 pixels for the two buttons, but keeps the field at least 60 wide: a bar of 500
    // gives a field of 350.
    ImGui::SetNextItemWidth(std::max(60.0f, max.x - min.x - 150));
    // An index into the old query's matches means nothing for the new text, so stepping starts
    // over.
    if (ImGui::InputTextWithHint("##find", "Find in this console", &console.find_query)) console.find_match = 0;
    ImGui::SameLine();
    bool next = ImGui::Button("Next");
    ImGui::SameLine();
    bool previous = ImGui::Button("Previous");
    if (next || previous) {
        // Without a match the caller's target stays as it was, so a pending jump to the newest row
        // is not lost.
        if (auto match = find_step(console, next)) scroll_to_row = *match;
    }
    // The widgets leave the cursor inside the bar. It is moved to the bar's lower edge, and the
    // empty item makes ImGui count that position as used space.
    ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
}

float transcript_height_for_lines(const ConversationConsole& console, int lines) {
    // What show_console_transcript lays out above its rows, then the rows' scroll area.
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // With a frame height of 20 and a spacing of 4, an open find bar adds 20 + 8 + 4 = 32. The
    // spacing added at the end is the one show_console_transcript takes off again before it sizes
    // the scroll area.
    float above = 0.0f;
    if (console.trimmed) above += ui::text_size(ui::FontFamily::Proportional, 10.5f, "T").y + spacing;
    if (console.find_open) above += ImGui::GetFrameHeight() + 8.0f + spacing;
    return above + static_cast<float>(lines) * pixels_per_line(console.layout) + spacing;
}

// Runs one frame of the transcript. Whatever can change row heights or order comes before the
// scroll position is chosen, and the position is chosen before the child window begins, because
// ImGui applies it there. Selection, following and copying are settled after the rows have been
// drawn.
void show_console_transcript(ConversationConsole& console, float available_height) {
    const bool assistant = console.layout == ConsoleLayout::Assistant;
    const float min_height = assistant ? 48.0f : 36.0f;
    const float start_y = ImGui::GetCursorPosY();
    ImVec2 region_min = ImGui::GetCursorScreenPos();
    ImVec2 region_max(region_min.x + ImGui::GetContentRegionAvail().x, region_min.y + available_height);
    ImGuiIO& io = ImGui::GetIO();
    // Works while the pointer is anywhere over the region, focused or not. It only opens the bar;
    // pressing it again does not close it.
    if (ImGui::IsMouseHoveringRect(region_min, region_max) && io.KeyCtrl && ImGui::IsKeyPressed(SDL_SCANCODE_F)) {
        console.find_open = true;
    }
    std::optional<std::size_t> scroll_to_row;
    // The request is used up here, so it scrolls once. Without rows the target is 0, which the
    // later bounds checks turn into an offset of 0.
    if (console.jump_to_newest) {
        console.jump_to_newest = false;
        scroll_to_row = console.rows.empty() ? 0 : console.rows.size() - 1;
    }
    if (console.trimmed) {
        ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kMuted));
        ImGui::PushFont(ui::font_for(ui::FontFamily::Proportional, 10.5f));
        ImGui::TextUnformatted(kTrimmedNotice.data(), kTrimmedNotice.data() + kTrimmedNotice.size());
        ImGui::PopFont();
        ImGui::PopStyleColor();
    }
    if (console.find_open) draw_find_bar(console, scroll_to_row);
    // What the notice and the find bar took comes off the rows' height: of 400 available with 30
    // used and a spacing of 4, 366 are left. The minimum wins when there is less room, so the area
    // may then reach past the available height.
    float used = ImGui::GetCursorPosY() - start_y;
    float height = std::max(std::max(available_height - used, 0.0f) - ImGui::GetStyle().ItemSpacing.y, min_height);
    float w = ImGui::GetContentRegionAvail().x;
    // For a region 1000 wide, Assistant wraps at its limit of 760, Chat at (1000 - 24) * 0.78,
    // about 761, and Console at 976. At 600, Assistant wraps at 560. Unwrapped Console text uses
    // infinity, which the line cutting takes as one segment per hard line.
    float wrap = assistant ? std::min(760.0f, std::max(40.0f, w - 40))
                 : console.layout == ConsoleLayout::Chat ? std::max(60.0f, (w - 24) * 0.78f)
                 : console.wrap_lines ? std::max(60.0f, w - 24)
                                      : std::numeric_limits<float>::infinity();
    if (std::bit_cast<std::uint32_t>(wrap) != std::bit_cast<std::uint32_t>(console.wrap_width)) console.wrap_width = wrap;

    // Deferred keys whose rows are no longer selection endpoints.
    std::vector<std::pair<std::string, RowKey>> deferred;
    // Keys are copied out first, because applying one works on the console whose rows this loop
    // walks. For the same reason each row is looked up again by id below rather than by a
    // remembered index.
    for (const auto& row : console.rows)
        if (const auto& key = row.deferred_key()) deferred.emplace_back(row.id, *key);
    for (const auto& [id, key] : deferred) {
        // The row at either end of the selection keeps its key waiting until the selection has
        // moved off it or is gone.
        if (console.selection && (console.selection->anchor.row_id == id || console.selection->focus.row_id == id)) continue;
        if (auto i = find_row(console, id)) apply_row_key(console, *i, key);
    }
    if (scroll_to_row && *scroll_to_row < console.rows.size()) {
        const auto& target = console.rows[*scroll_to_row];
        // A row that is jumped to is opened, so that a match in its body can be seen.
        console.expanded_rows.insert(target.id);
        if (is_tool_activity_row(target)) {
            // Tool rows belong together by epoch, title and turn, or by the order anchor when
            // there is no turn. The first such row up to the target is opened as well, since rows
            // marked as grouped are not drawn by themselves.
            auto group = [](const ConsoleEntry& r) { return r.turn ? *r.turn : r.order_key.anchor; };
            for (std::size_t i = 0; i <= *scroll_to_row; ++i) {
                const auto& r = console.rows[i];
                if (is_tool_activity_row(r) && r.epoch == target.epoch && r.title == target.title && group(r) == group(target)) {
                    console.expanded_rows.insert(r.id);
                    break;
                }
            }
        }
    }
    ImGuiTextMetrics metrics;
    measure_console_rows(console, metrics, wrap);
    // The anchor row is measured by itself before its position is asked for, so that the position
    // rests on its real height.
    if (console.scroll_anchor) {
        if (auto i = find_row(console, console.scroll_anchor->row_id)) measure_console_rows(console, metrics, wrap, RowRange{*i, *i});
    }
    // Holds a value only when the scroll position must be set this frame: for a jump, or to keep
    // the reading position while not following.
    std::optional<float> offset;
    if (scroll_to_row) offset = *scroll_to_row < console.row_offsets.size() ? console.row_offsets[*scroll_to_row] : 0.0f;
    else if (!console.following) offset = resolve_scroll_anchor(console);
    float top = offset.value_or(console.scroll_offset);
    // Measures the rows that will be seen at that position. This can change heights above the
    // anchor, so the anchor is resolved a second time below.
    measure_console_rows(console, metrics, wrap, visible_row_range(console, top, top + height));
    if (!scroll_to_row && !console.following) {
        if (auto again = resolve_scroll_anchor(console)) offset = again;
    }
    float char_width = std::max(1.0f, ui::text_size(ui::FontFamily::Monospace, 13.0f, "M").x);

    ImGui::PushID(static_cast<int>(console.console_id));
    ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysVerticalScrollbar;
    // Only unwrapped Console rows can be wider than the panel.
    if (console.layout == ConsoleLayout::Console && !console.wrap_lines) flags |= ImGuiWindowFlags_HorizontalScrollbar;
    // A negative x leaves the horizontal scroll as it is. The call applies to the next window
    // begun, so nothing may come between it and BeginChild.
    if (offset) ImGui::SetNextWindowScroll(ImVec2(-1.0f, *offset));
    ImGui::BeginChild("structured-transcript-scroll", ImVec2(0, height), false, flags);
    float viewport_top = ImGui::GetScrollY();
    float viewport_h = ImGui::GetWindowHeight();
    ui::Response response = show_transcript_rows(console, viewport_top, viewport_top + viewport_h, wrap, char_width);
    // Keeps to the bottom while following. In a frame with an offset that offset stands, so a jump
    // shows its target first.
    if (console.following && !offset) ImGui::SetScrollY(ImGui::GetScrollMaxY());
    console.scroll_offset = ImGui::GetScrollY();
    bool hovered_viewport = ImGui::IsWindowHovered();
    float content = ImGui::GetScrollMaxY() + viewport_h;
    // The wheel decides whether to follow, with 3 pixels to spare. With a largest scroll of 700,
    // stopping at 698 follows the output and stopping at 690 does not.
    if (hovered_viewport && io.MouseWheel != 0.0f)
        console.following = console.scroll_offset + viewport_h >= content - 3.0f;
    ImGui::EndChild();
    ImGui::PopID();

    // While following, nothing counts as unseen. Otherwise the reading position is recorded
    // against a row, so it holds when rows above it change height before the next frame.
    if (console.following) console.unseen_rows = 0;
    else capture_scroll_anchor(console);
    bool focused = response.focused || ImGui::GetFocusID() == transcript_id(console);
    // The focus of the previous frame counts too, so Escape still clears the selection when the
    // focus has been lost within this frame.
    if ((focused || console.transcript_focused) && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) console.selection.reset();
    console.transcript_focused = focused;

    // Copy: only the transcript that was last selected, and not while the composer holds a
    // selection of its own. The request itself was taken from the frame's input before the
    // widgets saw it (take_console_copy_request).
    console.copy_armed = false;
    if (console.selection) {
        ImGuiStorage* storage = ImGui::GetStateStorage();
        int active = storage->GetInt(active_transcript_key(), static_cast<int>(console.console_id));
        bool composer_selection = false;
        // An id of 0 means there is no composer to ask, and then no text field can hold a
        // competing selection.
        if (auto* state = composer_id(console) ? ImGui::GetInputTextState(composer_id(console)) : nullptr)
            composer_selection = state->HasSelection();
        bool pointer_in = ImGui::IsMouseHoveringRect(region_min, region_max);
        console.copy_armed = active == static_cast<int>(console.console_id) && !composer_selection &&
                             (response.hovered || focused || pointer_in);
        // Served even if copying is not armed any more, because the request was accepted on the
        // strength of the previous frame. The flag is cleared below in any case, so one request
        // copies once.
        if (console.copy_requested) ImGui::SetClipboardText(selected_transcript_text(console).c_str());
    }
    console.copy_requested = false;
}

void take_console_copy_request(ConversationConsole& console, std::vector<ui::InputEvent>& events) {
    // The armed flag is tested first, so an unarmed console leaves the events alone and the copy
    // keys reach the other widgets. Call this before the widgets see the events and ahead of
    // show_console_transcript.
    if (console.copy_armed && ui::take_copy_request(events)) console.copy_requested = true;
}

// Draws the rows between the two viewport edges and reads the pointer against them in the same
// loop. The selection and the opened rows are changed only after the loop, so all rows of one
// frame are drawn from the same state.
ui::Response show_transcript_rows(ConversationConsole& console, float viewport_top, float viewport_bottom,
                                  float wrap_width, float char_width) {
    ImGuiTextMetrics metrics;
    RowRange range = visible_row_range(console, viewport_top, viewport_bottom);
    // Measuring rows can move the others and bring new ones into view, so the range is worked out
    // again until measuring reports no change. Three passes bound the work in one frame.
    for (int pass = 0; pass < 3; ++pass) {
        if (!measure_console_rows(console, metrics, wrap_width, range)) break;
        range = visible_row_range(console, viewport_top, viewport_bottom);
    }
    const ConsoleLayout layout = console.layout;
    const bool assistant = layout == ConsoleLayout::Assistant;
    float avail = ImGui::GetContentRegionAvail().x;
    // Unwrapped text makes the area as wide as its longest line: 200 characters of 8 pixels give
    // 1624, used when the panel is narrower. Wrapped layouts take the panel's width, but at least
    // 60.
    float width = (console.wrap_lines || layout != ConsoleLayout::Console)
                      ? std::max(avail, 60.0f)
                      : std::max(static_cast<float>(console.longest_line_chars) * char_width + 24, avail);
    float total = console.row_offsets.empty() ? 0.0f : console.row_offsets.back();
    ImVec2 origin = ImGui::GetCursorScreenPos();
    ImRect area(origin, ImVec2(origin.x + width, origin.y + total));
    // The full height is reserved although only the visible rows are drawn; this gives the
    // scrollbar its true range.
    ImGui::ItemSize(ImVec2(width, std::max(total, 1.0f)));
    ui::Response response = ui::interact(area, transcript_id(console), ui::Sense::Drag);
    if (console.rows.empty()) return response;
    const float h = line_height(layout);
    ImGuiIO& io = ImGui::GetIO();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 pointer = io.MousePos;
    const bool pressed = ImGui::IsMouseClicked(0);
    const bool pressing = (response.held || io.MouseDown[0]) && ImGui::IsMousePosValid();
    std::optional<SelectionPoint> hit;
    std::optional<std::string> toggle;
    // Taken before the loop, so the band shows the selection as it was when the frame began; a
    // change made by this frame's pointer is drawn in the next.
    auto ordered = order_selection(console);

    for (std::size_t i = range.first; i <= range.second && i < console.rows.size(); ++i) {
        const auto& row = console.rows[i];
        if (row.grouped || row.lines == 0) continue;
        float y = origin.y + console.row_offsets[i];
        float height = static_cast<float>(row.lines) * h;
        float x = origin.x, w = width;
        // Cards take 78 percent of the width, and the user's are pushed over by the remaining 22:
        // in 1000 pixels they run from 220 to 1000, the others from 0 to 780.
        if (layout == ConsoleLayout::Chat) {
            w = 0.78f * width;
            if (row.author == Author::User) x += 0.22f * width;
        } else if (assistant) {
            // The text column is centred and the user's box sits at its right edge. With a width
            // of 1000 and a wrap of 760 the column is 784 wide and starts at 108; the user's box
            // is 0.86 * 760 + 24 = 677.6 wide and starts at 214.4, so both end at 892.
            float column = std::max(std::min(width, wrap_width + 24), 1.0f);
            float box = row.author == Author::User ? std::min(std::max(0.86f * wrap_width, 36.0f) + 24, column)
                                                   : std::min(wrap_width + 24, column);
            x += std::max(width - column, 0.0f) / 2 + (row.author == Author::User ? column - box : 0.0f);
            w = box;
        }
        Color tint = row_tint(row), accent = row_accent(row);
        if (!assistant) {
            // In Chat the agent's plain text stands without a card; its badge and header are still
            // drawn.
            if (!(layout == ConsoleLayout::Chat && row.author == Author::Agent && row.panel == Panel::Text)) {
                dl->AddRectFilled(ImVec2(x, y + 1), ImVec2(x + w, y + height - 1), im(tint));
                dl->AddRect(ImVec2(x, y + 1), ImVec2(x + w, y + height - 1), im(ui::lerp_color(tint, accent, 0.22f)));
            }
            // Badge.
            ImVec2 b0(x + 4, y + 2), b1(x + 18, y + 16);
            if (row.author != Author::Agent) {
                dl->AddRectFilled(ImVec2(b0.x + 2, b0.y + 2), ImVec2(b1.x - 2, b1.y - 2), im(ui::scale_color(accent, 0.35f)), 3);
                dl->AddRect(ImVec2(b0.x + 2, b0.y + 2), ImVec2(b1.x - 2, b1.y - 2), im(ui::scale_color(accent, 0.8f)), 3);
            } else if (auto logo = ui::provider_logo_texture(console.provider)) {
                dl->AddImage(logo->texture, b0, b1, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
            } else {
                Color p = provider_colour(console.provider);
                dl->AddRectFilled(b0, b1, im(ui::lerp_color(tint, p, 0.45f)), 3);
                dl->AddRect(b0, b1, im(ui::scale_color(p, 0.85f)), 3);
                std::string initials = author_initials(console.provider);
                ImVec2 ts = ui::text_size(ui::FontFamily::Proportional, 10.0f, initials);
                ui::draw_text(dl, ui::FontFamily::Proportional, 10.0f,
                              ImVec2(b0.x + (14 - ts.x) / 2, b0.y + (14 - ts.y) / 2), im(kPrimary), initials);
            }
            // The x where the next header piece goes. Each piece moves it on, and what is left up
            // to the card's edge limits the following one.
            float next = x + 22;
            if (!row.name.empty()) {
                ImVec2 ts = ui::text_size(ui::FontFamily::Proportional, 13.5f, row.name);
                float inner = std::min(ts.x, std::max(x + w - 8 - next, 0.0f));
                if (inner > 0) {
                    float top = y + (h - 15) / 2;
                    dl->AddRectFilled(ImVec2(next, top), ImVec2(next + inner + 10, top + 15), im(ui::lerp_color(tint, accent, 0.34f)), 3);
                    dl->AddRect(ImVec2(next, top), ImVec2(next + inner + 10, top + 15), im(ui::lerp_color(tint, accent, 0.55f)), 3);
                    ui::draw_text(dl, ui::FontFamily::Proportional, 13.5f, ImVec2(next + 5, top + (15 - ts.y) / 2), im(kPrimary), row.name);
                    next += inner + 10 + 6;
                }
            }
            std::vector<std::pair<std::string, Color>> items;
            // Only rows with a panel other than plain text can be opened, so only they carry the
            // mark. This matches the condition for the header click below.
            if (row.panel != Panel::Text) items.emplace_back(console.expanded_rows.contains(row.id) ? "\xE2\x88\x92" : "+", kNeutral);
            if (auto meta = row_meta_line(row)) {
                const char* mark = row.severity == Severity::Ok ? "\xE2\x97\x8F" : row.severity == Severity::Warn ? "\xE2\x96\xB2"
                                   : row.severity == Severity::Bad ? "\xE2\x96\xA0" : "\xC2\xB7";
                items.emplace_back(std::string(mark) + " " + *meta, severity_colour(row.severity));
            }
            if (!row.title.empty()) items.emplace_back(row_group_label(row), kPrimary);
            float limit = x + w - 8;
            for (const auto& [text, colour] : items) {
                // Pieces are dropped from the end when the header is full, so the order in which
                // they were added is their order of importance.
                if (next >= limit) break;
                std::string shown = ui::fit_text(text, ui::FontFamily::Proportional, 12.5f, std::max(limit - next, 8.0f),
                                                  ui::CutSpaces::Keep);
                ImVec2 ts = ui::text_size(ui::FontFamily::Proportional, 12.5f, shown);
                ui::draw_text(dl, ui::FontFamily::Proportional, 12.5f, ImVec2(next, y + (h - ts.y) / 2), im(colour), shown);
                next += ts.x + 6;
            }
        } else {
            if (row.author == Author::User)
                dl->AddRectFilled(ImVec2(x, y + 3), ImVec2(x + w, y + height - 13), im(kUserCard), 16);
            float copy_left = std::max(x, x + w - 48);
            ui::Response copy = ui::interact(ImRect(ImVec2(copy_left, y), ImVec2(x + w, y + h)),
                                             assistant_row_id("assistant-copy-row", console, row.id), ui::Sense::Click);
            if (copy.hovered) dl->AddRectFilled(ImVec2(copy_left + 3, y + 3), ImVec2(x + w - 3, y + h - 3), im(Color::rgb(38, 38, 43)), 5);
            ImVec2 cs = ui::text_size(ui::FontFamily::Proportional, 11.0f, "Copy");
            ui::draw_text(dl, ui::FontFamily::Proportional, 11.0f, ImVec2(copy_left + (x + w - copy_left - cs.x) / 2, y + (h - cs.y) / 2),
                          im(kSecondary), "Copy");
            // Copies the row's whole text, including lines that are not shown, and does not touch
            // the selection.
            if (copy.clicked) ImGui::SetClipboardText(row.text.c_str());
            std::string label = row.author == Author::User ? "You" : row.name.empty() ? console.display_name : row.name.str();
            // A title equal to the name is left out, so that it does not appear twice.
            if (!row.title.empty() && row.title != label) label += " \xC2\xB7 " + row.title;
            if (auto meta = row_meta_line(row)) label += " \xC2\xB7 " + *meta;
            Color lc = row.severity == Severity::Bad ? kBad : row.severity == Severity::Warn ? kWarn : kSecondary;
            ui::draw_text(dl, ui::FontFamily::Proportional, 12.5f, ImVec2(x + 12, y + 5), im(lc),
                          ui::fit_text(label, ui::FontFamily::Proportional, 12.5f, std::max(copy_left - x - 24, 1.0f),
                                       ui::CutSpaces::Keep));
            // The label may be cut short: hovering it shows the whole of it.
            const ui::Response label_area =
                ui::interact(ImRect(ImVec2(x, y), ImVec2(copy_left, y + h)),
                             assistant_row_id("assistant-row-label", console, row.id), ui::Sense::Hover);
            // The label goes through "%s" because it may contain percent signs, which the tooltip
            // call would otherwise read as a format.
            if (label_area.hovered) ImGui::SetTooltip("%s", label.c_str());
        }
        // Body lines.
        const RowFont font = row_font(row.panel);
        const ui::FontFamily fam = family(font);
        // Has to agree with the size the lines were wrapped at; otherwise the text would overrun
        // its row.
        const float size = row.panel == Panel::Text ? (assistant ? 16.0f : 14.5f) : 13.0f;
        const float left = x + (assistant ? 12.0f : 4.0f);
        const WrappedLayout& wrapped = row.layout();
        // A layout kept after the text grew, or cut with other glyphs, is not drawn until it
        // is laid out again.
        const bool current = wrapped.valid && wrapped.glyphs == metrics.glyphs();
        // Without a current layout no body line is drawn, though the row keeps its height and
        // header. A folded row shows only its first visible_lines lines.
        const std::size_t shown = current ? std::min<std::size_t>(wrapped.line_starts.size(), row.visible_lines) : 0;
        const std::size_t header = header_lines(layout, row.panel);
        for (std::size_t k = 0; k < shown; ++k) {
            std::size_t s = wrapped.line_starts[k];
            std::string_view line = k < wrapped.segments.size() ? std::string_view(*wrapped.segments[k]) : std::string_view();
            float ly = y + static_cast<float>(k + header) * h;
            std::size_t c = text::utf8_chars(line);
            // Cuts the selected range down to this line, in characters counted from the line's
            // start. For a line that starts at 10 and has 5 characters, a selection from 12 to 30
            // gives 2 to 5. One that starts at 20 gives 5 to 5, which draws nothing.
            if (ordered && i >= ordered->start_row && i <= ordered->end_row) {
                std::size_t from = i == ordered->start_row ? ordered->start_offset.value_or(0) : 0;
                // An end point on the header has no offset and counts as 0, so none of that row's
                // body is marked. Rows before the last one are marked through to their end.
                std::size_t to = i == ordered->end_row ? ordered->end_offset.value_or(0) : row.text_chars;
                std::size_t a = from < s ? 0 : std::min(from, s + c) - s;
                std::size_t b = to < s ? 0 : std::min(to, s + c) - s;
                if (b > a)
                    dl->AddRectFilled(ImVec2(left + char_x(fam, size, line, a), ly),
                                      ImVec2(left + char_x(fam, size, line, b), ly + h), im(kSelectionBand));
            }
            if (pressing && pointer.y >= ly && pointer.y < ly + h && pointer.x >= area.Min.x && pointer.x <= area.Max.x &&
                (!assistant || (pointer.x >= x && pointer.x <= x + w)))
                hit = SelectionPoint{row.id, s + char_under(fam, size, line, pointer.x - left)};
            ui::draw_text(dl, fam, size, ImVec2(left, ly), im(assistant && row.author == Author::Local ? kSecondary : kPrimary),
                          line.data(), line.data() + line.size());
        }
        // In Assistant the header stops short of the 48 pixels of the Copy button, so pressing the
        // button does not select.
        float header_right = assistant ? std::max(x, x + w - 48) : x + w;
        bool in_header = pointer.x >= x && pointer.x <= header_right && pointer.y >= y && pointer.y < y + h;
        // A point without an offset stands for the row's header rather than a place in its text.
        if (pressing && in_header) hit = SelectionPoint{row.id, std::nullopt};
        if (response.clicked && in_header && row.panel != Panel::Text) toggle = row.id;
    }
    if (hit) {
        // A press starts an empty selection at the point, or with Shift moves only the focus and
        // keeps the anchor. While the button stays down, later frames move the focus, which is how
        // dragging extends the selection.
        if (pressed) {
            if (io.KeyShift && console.selection) console.selection->focus = *hit;
            else console.selection = Selection{*hit, *hit};
            focus_transcript(console);
            ImGui::GetStateStorage()->SetInt(active_transcript_key(), static_cast<int>(console.console_id));
        } else if (io.MouseDown[0] && console.selection) {
            console.selection->focus = *hit;
        }
    }
    if (toggle) {
        // erase returns how many ids it removed, so 0 means the row was closed and is opened now.
        if (!console.expanded_rows.erase(*toggle)) console.expanded_rows.insert(*toggle);
    }
    return response;
}

}  // namespace kestrane::console
