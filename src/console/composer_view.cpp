/*
 * Draws a console's composer with Dear ImGui and ties its field to the headless rules of
 * composer.h. The two functions meet through the console: show_console_composer stores the field's
 * widget id, and take_composer_frame_keys uses that id in a later frame to tell whether the field
 * has focus. Enter taken there comes back as send_requested, which the drawing function settles at
 * its very end, once the field and the dictation controls have run.
 */
#include "console/composer_view.h"

#include <algorithm>

#include "console/console_view.h"
#include "dictation/view/controls_view.h"
#include "imgui_stdlib.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::console {

namespace {

using ui::Color;
constexpr Color kBright = ui::palette::kText;
constexpr Color kMuted = ui::palette::kMuted;
constexpr Color kAlarm = Color::rgb(255, 106, 138);
constexpr Color kCardEdge = Color::rgb(64, 64, 70);

}  // namespace

void take_composer_frame_keys(ConversationConsole& console, std::vector<ui::InputEvent>& events) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context) return;
    const ImGuiID id = console.composer_widget_id;
    // ImGui reports 0 when no widget is active or focused, so an unset id would match that and
    // look like focus.
    if (id == 0) return;
    ComposerFocus focus;
    focus.focused = ImGui::GetActiveID() == id || ImGui::GetFocusID() == id;
    // While a dictation writes into the draft, Enter, Up and Down are ordinary editing keys.
    const dictation::DictationUi* dictation = dictation::attached_dictation_ui();
    focus.busy = dictation && console.dictation_target && dictation::dictation_mic_button(*dictation, *console.dictation_target);
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(id)) {
        if (!state->HasSelection()) focus.cursor = static_cast<std::size_t>(state->GetCursorPos());
    }
    take_composer_keys(console, events, focus);
}

std::optional<std::string> show_console_composer(ConversationConsole& console, bool ready, bool queued,
                                                 bool* repaint_soon, std::string_view unavailable,
                                                 ComposerPlaces* places) {
    const bool assistant = console.layout == ConsoleLayout::Assistant;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (assistant) {
        if (auto status = composer_status_line(console)) {
            Color colour = status->running ? kBright : kMuted;
            ImVec2 p = ImGui::GetCursorScreenPos();
            // The dot's centre is 4 px in and its larger radius 3.5, so it ends at 7.5 px, clear
            // of the text that starts at 15.
            dl->AddCircleFilled(ImVec2(p.x + 4, p.y + 8), status->running ? 3.5f : 2.5f, ui::to_imgui(colour));
            ImGui::SetCursorScreenPos(ImVec2(p.x + 15, p.y));
            ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(colour));
            ImGui::PushFont(ui::font_for(ui::FontFamily::Proportional, 12.0f));
            // A status that changes as the turn runs keeps to one line, so that the box
            // below it stays still: shortened with "…" to the width, said whole on hover.
            ui::fitted_text(status->text, std::max(ImGui::GetContentRegionAvail().x, 1.0f));
            ImGui::PopFont();
            ImGui::PopStyleColor();
            // Only ever set, never cleared, so the caller has to start it at false.
            if (status->running && repaint_soon) *repaint_soon = true;
        }
    }
    ImVec2 frame_min = ImGui::GetCursorScreenPos();
    const float pad_x = assistant ? 12.0f : 6.0f, pad_y = assistant ? 8.0f : 4.0f;
    ImGui::SetCursorScreenPos(ImVec2(frame_min.x + pad_x, frame_min.y + pad_y));
    // The cursor has already moved in by the left padding, so only the right one is left to take
    // off: 400 px of room in Assistant leaves 388, then 376 for the field.
    float width = std::max(ImGui::GetContentRegionAvail().x - pad_x, 40.0f);
    // The microphone sits in its margin right of the frame, clear of it.
    const bool dictation = console.dictation_target && dictation::attached_dictation_ui();
    const float mic_margin = dictation ? dictation::kMicMargin : 0.0f;
    // Line breaks plus one, held between 3 and 12: an empty draft gets 3 rows, four breaks give 5,
    // twenty breaks give 12. The 8 added to the height is the frame padding of 4 above and below.
    float rows = std::max(3.0f, static_cast<float>(std::count(console.draft.begin(), console.draft.end(), '\n') + 1));
    float height = std::min(rows, 12.0f) * ImGui::GetTextLineHeight() + 8;
    ImGui::PushID(static_cast<int>(console.console_id));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 4));
    // Computed under the same PushID as the field below, so both get the same id; the console's id
    // keeps the fields of two consoles apart.
    console.composer_widget_id = ImGui::GetID("##structured-composer");
    ui::load_changed_text(console.composer_widget_id, console.draft);
    ImGui::InputTextMultiline("##structured-composer", &console.draft, ImVec2(std::max(width - mic_margin, 40.0f), height),
                              ImGuiInputTextFlags_AllowTabInput);
    ImGui::PopStyleVar();
    // Kept now because IsItemActive answers for the last item, and the hint text will be that by
    // the time the dictation controls need it.
    const bool field_focused = ImGui::IsItemActive();
    {
        const ImVec2 at = ImGui::GetItemRectMin(), size = ImGui::GetItemRectSize();
        console.composer_rect = {at.x, at.y, size.x, size.y};
    }
    // Painted only, so the draft stays empty; the offset of 4 matches the frame padding.
    if (console.draft.empty() && !ImGui::IsItemActive()) {
        ImVec2 at = ImGui::GetItemRectMin();
        ui::draw_text(dl, ui::FontFamily::Proportional, 13.0f, ImVec2(at.x + 4, at.y + 4), ui::to_imgui(kMuted),
                      assistant ? "Message\xE2\x80\xA6" : "> Message / instruction");
    }
    ImGui::PopID();
    // The item is still the field here, so this has to come before the hint is drawn.
    ImVec2 frame_max(ImGui::GetItemRectMax().x + pad_x, ImGui::GetItemRectMax().y + pad_y);
    const ImRect mic_area = dictation::mic_margin_beside(ImRect(frame_min, frame_max),
                                                         ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    if (assistant) {
        dl->AddRect(frame_min, frame_max, ui::to_imgui(kCardEdge), 16);
    } else {
        dl->AddRect(frame_min, frame_max, ui::to_imgui(ui::lerp_color(kFieldGround, kViolet, 0.2f)));
    }
    ImGui::SetCursorScreenPos(ImVec2(frame_min.x, frame_max.y + 2));
    ComposerHint hint = composer_hint(console, ready, queued, unavailable);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(hint.alarm ? kAlarm : kMuted));
    ImGui::PushFont(ui::font_for(ui::FontFamily::Proportional, 11.0f));
    // The sentence that says why sending is off (or what is wrong with the draft) wraps
    // below the box, at its right edge, rather than run past a narrow panel's.
    ImGui::PushTextWrapPos(frame_max.x - ImGui::GetWindowPos().x + ImGui::GetScrollX());
    // A string_view need not end in a zero byte, so the end is passed as well.
    ImGui::TextUnformatted(hint.text.data(), hint.text.data() + hint.text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    ImGui::PopStyleColor();
    dictation::ControlsResult dictated;
    if (dictation) {
        // The controls sit beside the field; putting the cursor back keeps them from shifting what
        // follows the hint.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        dictated = dictation::show_dictation_controls(console.draft, *console.dictation_target, ready, field_focused, mic_area);
        ImGui::SetCursorScreenPos(after);
        // Without dictation, mic keeps whatever the caller had in it.
        if (places) places->mic = dictated.button;
    }
    if (places) places->frame = ImRect(frame_min, frame_max);
    // Reached on every path, so a send request is consumed in the frame that draws it.
    return composer_result(console, ready, dictated.active, dictated.send_now);
}

}  // namespace kestrane::console
