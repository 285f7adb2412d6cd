/*
 * Draws the microphone button over an input and runs that input's dictation for one frame, on a
 * DictationUi that is attached beforehand rather than passed in. Key events come first:
 * take_push_to_talk_keys leaves flags in the DictationUi, and show_dictation_controls turns them
 * into start and stop requests. The frame then reads the dictation's status, moves transcript text
 * into the draft, draws the button, handles the pointer and decides whether to ask for sending.
 * The status is read once, after the key handling, and serves the rest of the frame.
 */
#include "dictation/view/controls_view.h"

#include <fmt/format.h>

#include <map>

#include "dictation/transcript.h"
#include "ui/control_trace.h"
#include "ui/repaint.h"

namespace kestrane::dictation {
namespace {

// Not owned. While it is null, show_dictation_controls returns a default result and draws nothing.
DictationUi* g_attached = nullptr;
DictationTrace g_trace;
std::map<std::string, std::string> g_traced;  // per input, the last line written

ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

void open_settings(DictationUi& ui, const Preferences& snapshot) {
    ui.settings_open = true;
    // Overwrites the window's working copy, so edits left unsaved from an earlier opening are
    // dropped.
    ui.settings_draft = snapshot;
    // The window says whether the chosen model is installed: the worker looks again now,
    // as a model may have been removed meanwhile.
    if (ui.service) ui.service->survey_models();
}

void draw_icon(ImDrawList* dl, const ImVec2& c, float side, const std::string& state, bool busy, bool dot,
               const ImRect& button) {
    if (state == "recording") {
        dl->AddRectFilled(ImVec2(c.x - 5.5f, c.y - 5.5f), ImVec2(c.x + 5.5f, c.y + 5.5f), rgb(255, 110, 100), 2.0f);
    } else {
        const ImU32 grey = rgb(215, 215, 215);
        dl->AddRect(ImVec2(c.x - 3.5f, c.y - 9), ImVec2(c.x + 3.5f, c.y + 3), grey, 4.0f, 0, 1.6f);
        const ImVec2 cradle[] = {{c.x - 6, c.y - 1}, {c.x - 6, c.y + 3}, {c.x - 3, c.y + 6},
                                 {c.x + 3, c.y + 6}, {c.x + 6, c.y + 3}, {c.x + 6, c.y - 1}};
        dl->AddPolyline(cradle, 6, grey, 0, 1.5f);
        dl->AddLine(ImVec2(c.x, c.y + 6), ImVec2(c.x, c.y + 10), grey, 1.5f);
        // The ring stays just inside the button: with a side of 30 its radius is 14.4, against a
        // half-width of 15.
        if (busy) dl->AddCircle(c, 0.48f * side, rgb(235, 180, 70), 0, 2.0f);
    }
    if (dot) dl->AddCircleFilled(ImVec2(button.Max.x - 3, button.Min.y + 3), 3.0f, rgb(255, 128, 128));
}

}  // namespace

void attach_dictation_ui(DictationUi* ui) { g_attached = ui; }
DictationUi* attached_dictation_ui() { return g_attached; }

void set_dictation_trace(DictationTrace trace) {
    g_trace = std::move(trace);
    // Forgetting the old lines makes a newly set trace receive the current state of each control
    // again, even where nothing has changed.
    g_traced.clear();
}

void trace_dictation(std::string_view kind, std::string_view name, std::string_view rest) {
    if (!g_trace) return;
    const std::string key = std::string(kind) + " " + std::string(name);
    const std::string line = key + " " + std::string(rest);
    // A new key starts with an empty last line, which cannot equal a line holding at least two
    // spaces, so the first line for a key is written.
    std::string& last = g_traced[key];
    if (line == last) return;
    last = line;
    g_trace(line);
}

void trace_last_item(std::string_view name) {
    if (!g_trace) return;
    // Reads the rectangle of the item drawn last, so the call must directly follow that item,
    // before anything else is drawn.
    const ImVec2 min = ImGui::GetItemRectMin(), size = ImGui::GetItemRectSize();
    ui::note_field(name, ImRect(min, ImGui::GetItemRectMax()));
    trace_dictation("control", name, fmt::format("{:.0f} {:.0f} {:.0f} {:.0f}", min.x, min.y, size.x, size.y));
}

void take_push_to_talk_keys(DictationUi& ui, std::vector<ui::InputEvent>& events) {
    DictationService* service = ui.service.get();
    const Preferences prefs = service ? service->current_preferences() : default_voice_preferences();
    const int scancode = push_key_scancode(prefs.push_key);
    for (auto it = events.begin(); it != events.end();) {
        if (const auto* focus = std::get_if<ui::FocusEvent>(&*it)) ui.window_focused = focus->gained;
        const auto* key = std::get_if<ui::KeyEvent>(&*it);
        if (!key || key->scancode != scancode) {
            ++it;
            continue;
        }
        // The key's state is followed whatever the modifiers are, so letting go of Ctrl before the
        // key itself still registers as a release.
        ui.push_key_down = key->down;
        const bool exact = key->ctrl == prefs.ctrl && key->shift == prefs.shift && key->alt == prefs.alt;
        // Runs before the inputs are drawn, hence last frame's focus. Only an initial press with
        // the exact modifiers is removed from the events; repeats and releases stay in the list
        // for the GUI.
        if (key->down && !key->repeat && exact && ui.input_focused_last_frame) {
            ui.push_pressed = true;
            it = events.erase(it);
            continue;
        }
        ++it;
    }
}

ControlsResult show_dictation_controls(std::string& draft, const Target& target, bool enabled, bool focused,
                                       const ImRect& input) {
    ControlsResult result;
    DictationUi* attached = attached_dictation_ui();
    if (!attached) return result;
    DictationUi& ui = *attached;
    DictationService* service = ui.ensure_service();
    const bool terminal = is_terminal_target(target);

    // 1-2. Ownership.
    const bool matched = ui.target && *ui.target == target;
    if (matched) {
        ui.seen_this_frame = true;
        if (!enabled) abandon_dictation(ui);
    }
    if (focused && enabled) ui.input_focused_this_frame = true;
    // 3-4. Preferences.
    const Preferences prefs = service ? service->current_preferences() : default_voice_preferences();

    // 5. Push-to-talk press.
    if (focused && enabled && ui.push_pressed) {
        ui.push_pressed = false;
        result.active = true;
        if (prefs.enabled) {
            if (!(ui.job && is_busy_state(job_status(*ui.job).state))) {
                start_dictation_for(ui, target);
                ui.push_held = true;
            }
        } else {
            open_settings(ui, prefs);
        }
    }
    // 6. Push-to-talk release.
    if (ui.target && *ui.target == target && ui.push_held && !ui.push_key_down) {
        ui.push_held = false;
        ui.push_released = true;
        if (ui.job) request_stop(*ui.job);
    }

    // 7. Status.
    DictationStatus status = control_status(ui, target);
    bool busy = is_busy_state(status.state);
    if (busy) result.active = true;

    // 8. Transcript.
    const bool owner = ui.target && *ui.target == target;
    if (owner && enabled &&
        (status.state == "done" || status.state == "transcribing" || status.state == "recording")) {
        const double now = ui.now;
        bool took = false;
        if (ui.job) {
            if (auto text = take_transcript(*ui.job)) {
                retarget_reveal(ui.reveal, *text, now);
                took = true;
            }
        }
        // Runs on when no new text arrived, as long as the reveal has not yet shown everything it
        // was given.
        if (took || ui.reveal.shown_text != ui.reveal.target_text) {
            // With a base draft recorded, a draft that differs from what dictation last wrote has
            // been changed by someone else, normally the user typing.
            const bool edited = ui.base_draft && draft != ui.dictated_draft;
            const bool finished = edited || ui.push_released || status.state != "recording";
            const std::string text = advance_reveal(ui.reveal, now, finished);
            // An edited draft is merged into rather than replaced, and the dictation then ends, so
            // later frames do not write over the user's changes.
            if (edited) {
                merge_dictated_text(ui, draft, text, terminal);
                abandon_dictation(ui);
            } else if (auto replaced = replace_dictated_text(ui, draft, text, terminal); replaced) {
                ui.inserted_text = !trim_transcript(text).empty();
                ui.error.clear();
                result.active = true;
            } else {
                abandon_dictation(ui);
                // Set after the abandon call, so nothing done there can overwrite the message.
                ui.error = replaced.error();
            }
            if (ui.reveal.shown_text != ui.reveal.target_text) ui::request_repaint_within(16);
        }
    }

    // 9. The button.
    const float side = std::clamp(input.GetHeight(), 18.0f, 30.0f);
    const ImRect button(ImVec2(input.Max.x - 3 - side, input.Max.y - 3 - side), ImVec2(input.Max.x - 3, input.Max.y - 3));
    result.button = button;
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    // The generation is part of the ID, so a menu opened for one generation does not carry over to
    // the next. The trace key below leaves it out.
    ImGui::PushID((target.workspace + "/" + target.entity + "/" + target.input + "/" + target.generation).c_str());
    ImGui::SetCursorScreenPos(button.Min);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
    ImGui::BeginDisabled(!enabled);
    // The return value is ignored, since clicks are taken from the hand-tested rectangle. The
    // saved cursor is then put back so that later items are laid out from where they would have
    // been.
    ImGui::Button("##mic", button.GetSize());
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::SetCursorScreenPos(cursor);
    // The button lies over the input's own field, which claimed the pointer first: the
    // rectangle is tested by hand.
    const bool hovered = ImGui::IsMouseHoveringRect(button.Min, button.Max) &&
                         ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem |
                                                ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    const bool dot = status.state == "error" || !ui.error.empty();
    draw_icon(ImGui::GetWindowDrawList(), button.GetCenter(), side, status.state, busy, dot, button);

    // 10. Tooltip.
    const std::string message = !ui.error.empty() ? ui.error : status.message;
    const std::string tooltip = message.empty() ? fmt::format("Dictate \xC2\xB7 {} \xC2\xB7 right-click for Voice settings", prefs.push_key)
                                                : message + "\nRight-click for Voice settings";
    // Not over the button's own menu.
    if (hovered && !ImGui::IsPopupOpen("dictation-menu")) ImGui::SetTooltip("%s", tooltip.c_str());

    // 11. Right-click menu.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("dictation-menu");
    // Outside the hover test, so the menu stays open once the pointer moves off the button and
    // onto it.
    if (ImGui::BeginPopup("dictation-menu")) {
        const bool chosen = ImGui::MenuItem("Voice settings");
        trace_last_item("mic-menu-voice-settings");
        if (chosen) {
            open_settings(ui, prefs);
            ImGui::CloseCurrentPopup();
        }
        if (busy && ImGui::MenuItem("Cancel dictation")) {
            // Clearing inserted_text prevents an automatic send, and dropping the job means no
            // transcript can be taken from it afterwards.
            ui.inserted_text = ui.push_held = false;
            if (ui.job) cancel_dictation(*ui.job);
            ui.job.reset();
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();

    // 12. Click.
    if (hovered && enabled && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        result.active = true;
        // A click while recording asks for a stop but keeps the job, whose transcript is still to
        // come. A click in another busy state cancels the job and lets go of it.
        if (status.state == "recording") {
            ui.push_held = false;
            ui.push_released = true;
            if (ui.job) request_stop(*ui.job);
        } else if (busy) {
            ui.inserted_text = ui.push_held = false;
            if (ui.job) cancel_dictation(*ui.job);
            ui.job.reset();
        } else if (prefs.enabled) {
            start_dictation_for(ui, target);
        } else {
            open_settings(ui, prefs);
        }
    }

    // 14. Repaints while busy.
    if (busy) ui::request_repaint_within(100);

    // 15-16. Automatic sending.
    const bool matched_now = ui.target && *ui.target == target;
    if (matched_now && status.state == "done") {
        // The exchange consumes the flag, so one insertion leads to at most one send request, even
        // if the state stays "done" for many frames.
        const bool inserted = std::exchange(ui.inserted_text, false);
        // Preferences are read again, so a change to auto_send made since the start of the frame
        // counts. A draft edited after the last dictated write is not sent.
        const Preferences fresh = service ? service->current_preferences() : prefs;
        result.send_now = enabled && fresh.auto_send && inserted && ui.error.empty() && !trim_transcript(draft).empty() &&
                          (!ui.base_draft || draft == ui.dictated_draft);
    }

    if (g_trace) {
        const std::string key = target.workspace + "/" + target.entity + "/" + target.input;
        const char* icon = status.state == "recording" ? "stop" : busy ? "busy" : "microphone";
        const std::string line = fmt::format("mic {} {} {:.0f} {:.0f} {:.0f} {:.0f} {} {} {}", json_quoted(key), status.state,
                                             button.Min.x, button.Min.y, button.GetWidth(), button.GetHeight(), icon,
                                             dot ? "dot" : "-", json_quoted(tooltip));
        std::string& last = g_traced[key];
        if (line != last) {
            last = line;
            g_trace(line);
        }
    }
    return result;
}

}  // namespace kestrane::dictation
