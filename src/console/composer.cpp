/*
 * Handles the prompt box's keys, sending rules, history and status text, with all state held in
 * ConversationConsole. take_composer_keys removes the presses it acts on from the event list and
 * only raises send_requested; composer_result later turns that request into the text to send. Once
 * a prompt is sent, remember_sent_prompt files it and ends history browsing.
 */
#include "console/composer.h"

#include "text/utf8.h"
#include "text/white_space.h"

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <variant>

namespace kestrane::console {

namespace {

bool plain(const ui::KeyEvent& key) { return !key.ctrl && !key.shift && !key.alt && !key.super; }

// Removes the first plain press of one of the keycodes; true when one was removed.
bool take_plain_press(std::vector<ui::InputEvent>& events, std::initializer_list<int> keycodes) {
    for (auto it = events.begin(); it != events.end(); ++it) {
        const auto* key = std::get_if<ui::KeyEvent>(&*it);
        if (!key || !key->down || !plain(*key)) continue;
        if (std::find(keycodes.begin(), keycodes.end(), key->keycode) == keycodes.end()) continue;
        // Only one press is taken per call; erasing invalidates the iterator, so the loop must
        // stop here.
        events.erase(it);
        return true;
    }
    return false;
}

}  // namespace

void take_composer_keys(ConversationConsole& console, std::vector<ui::InputEvent>& events,
                        const ComposerFocus& focus) {
    // Returning early leaves every event in place, and the composition flag as it was.
    if (!focus.focused || focus.busy) return;
    bool ime_event = false;
    for (const auto& event : events) {
        if (const auto* composition = std::get_if<ui::CompositionEvent>(&event)) {
            ime_event = true;
            console.ime_composing = !composition->utf8.empty();
        } else if (std::holds_alternative<ui::TextEvent>(event) && console.ime_composing) {
            // Text committed by the input method ends its composition.
            ime_event = true;
            console.ime_composing = false;
        }
    }
    // An Enter arriving with an input method event may belong to the composition, so it is left in
    // the list. The press is removed only after both checks pass.
    if (!ime_event && !console.ime_composing && take_plain_press(events, {SDLK_RETURN, SDLK_KP_ENTER}))
        console.send_requested = true;

    if (!focus.cursor || console.ime_composing) return;
    const std::size_t c = *focus.cursor;
    // The cursor counts characters while the draft is bytes: in "é\nb", cursor 1 is byte 2, which
    // is on the first line but not the last.
    const std::size_t split = text::utf8_byte_offset(console.draft, c);
    const std::string_view before = std::string_view(console.draft).substr(0, split);
    const std::string_view after = std::string_view(console.draft).substr(split);
    const bool first_line = before.find('\n') == std::string_view::npos;
    const bool last_line = after.find('\n') == std::string_view::npos;
    // Up is consumed on the first line even when the history is empty.
    if (first_line && take_plain_press(events, {SDLK_UP}) && !console.prompt_history.empty()) {
        std::size_t i = console.prompt_history.size();
        // The draft is saved only on the first step back. With three prompts, repeated Up gives
        // index 2, 1, 0 and then stays at 0.
        if (!console.history_cursor) console.saved_draft = console.draft;
        else i = *console.history_cursor;
        std::size_t next = i == 0 ? 0 : i - 1;
        console.history_cursor = next;
        console.draft = console.prompt_history[next];
    }
    if (last_line && take_plain_press(events, {SDLK_DOWN}) && console.history_cursor) {
        std::size_t next = *console.history_cursor + 1;
        if (next < console.prompt_history.size()) {
            console.history_cursor = next;
            console.draft = console.prompt_history[next];
        } else {
            // Stepping past the newest prompt ends browsing and brings back the saved draft.
            console.history_cursor.reset();
            console.draft = console.saved_draft;
        }
    }
}

ComposerHint composer_hint(const ConversationConsole& console, bool ready, bool queued, std::string_view unavailable) {
    // The limit is checked first, so an oversized draft is reported even when nothing could be
    // sent yet.
    if (console.draft.size() > kPromptByteLimit) return {kOverLimitHint, true};
    if (!ready) return {unavailable.empty() ? kNotReadyHint : unavailable, false};
    if (queued) return {kQueuedHint, false};
    return {kSendHint, false};
}

std::optional<std::string> composer_result(ConversationConsole& console, bool ready, bool busy,
                                           bool dictation_send_now) {
    bool asked = (dictation_send_now && ready) || (console.send_requested && ready && !busy);
    // Cleared even when refused, so an Enter pressed too early does not send later. Dictation
    // needs ready but passes over busy.
    console.send_requested = false;
    if (!asked) return std::nullopt;
    if (console.draft.size() > kPromptByteLimit || text::trim_white_space(console.draft).empty()) return std::nullopt;
    return console.draft;
}

void clear_accepted_draft(ConversationConsole& console, const std::string& text) {
    // Text edited since sending differs and is kept.
    if (console.draft == text) console.draft.clear();
}

void remember_sent_prompt(ConversationConsole& console, const std::string& text) {
    clear_accepted_draft(console, text);
    console.prompt_history.push_back(text);
    while (console.prompt_history.size() > kMaxPromptHistory) console.prompt_history.pop_front();
    // Dropping old prompts shifts the indices, so a kept cursor could point at another prompt.
    console.history_cursor.reset();
}

std::optional<ComposerStatus> composer_status_line(const ConversationConsole& console) {
    if (console.current_turn) {
        auto it = console.turns.find(*console.current_turn);
        if (it == console.turns.end())
            return ComposerStatus{console.current_activity.value_or("Working\xE2\x80\xA6"), true};
        auto elapsed = console_now(console) - it->second.started;
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        // A negative elapsed time shows as 0s; 12.9 seconds shows as 12s.
        std::string seconds = std::to_string(secs > 0 ? secs : 0) + "s";
        if (console.current_activity) return ComposerStatus{*console.current_activity + " \xC2\xB7 " + seconds, true};
        return ComposerStatus{"Working \xC2\xB7 " + seconds, true};
    }
    if (console.last_turn_summary) return ComposerStatus{*console.last_turn_summary, false};
    return std::nullopt;
}

}  // namespace kestrane::console
