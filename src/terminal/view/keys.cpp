/*
 * Turns a frame's key and text events into byte strings for a terminal program and keeps back the
 * events that are not its own. The work runs in three steps over vectors the caller owns:
 * split_terminal_events sets modifier keys aside, translate_terminal_keys consumes keyboard input
 * from the remainder, and restore_modifiers joins what is left with the modifiers. The split has
 * to come first, because translation drops key events even when they yield no bytes. Nothing is
 * stored between calls.
 */
#include "terminal/view/keys.h"

#include <SDL_keycode.h>

namespace kestrane::terminal {

namespace {

constexpr const char* kPasteStart = "\x1b[200~";
constexpr const char* kPasteEnd = "\x1b[201~";

// The sequence of a special key; nullptr for any other key.
const char* special_key(int keycode, bool shift) {
    switch (keycode) {
        case SDLK_UP: return "\x1b[A";
        case SDLK_DOWN: return "\x1b[B";
        case SDLK_RIGHT: return "\x1b[C";
        case SDLK_LEFT: return "\x1b[D";
        case SDLK_ESCAPE: return "\x1b";
        // Shift changes the result for Tab alone; Shift+Up, for example, gives the same bytes as
        // Up.
        case SDLK_TAB: return shift ? "\x1b[Z" : "\t";
        case SDLK_BACKSPACE: return "\x7f";
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return "\r";
        case SDLK_INSERT: return "\x1b[2~";
        case SDLK_DELETE: return "\x1b[3~";
        case SDLK_HOME: return "\x1b[H";
        case SDLK_END: return "\x1b[F";
        case SDLK_PAGEUP: return "\x1b[5~";
        case SDLK_PAGEDOWN: return "\x1b[6~";
        case SDLK_F1: return "\x1bOP";
        case SDLK_F2: return "\x1bOQ";
        case SDLK_F3: return "\x1bOR";
        case SDLK_F4: return "\x1bOS";
        case SDLK_F5: return "\x1b[15~";
        case SDLK_F6: return "\x1b[17~";
        case SDLK_F7: return "\x1b[18~";
        case SDLK_F8: return "\x1b[19~";
        case SDLK_F9: return "\x1b[20~";
        case SDLK_F10: return "\x1b[21~";
        case SDLK_F11: return "\x1b[23~";
        case SDLK_F12: return "\x1b[24~";
        default: return nullptr;
    }
}

void erase_all(std::string& text, std::string_view marker) {
    // Each search starts again from the front, so a marker formed when an erase joins its
    // neighbours goes too: with marker "ab", "aabb" becomes "ab", then empty. The marker must not
    // be empty, since an empty one is found at 0 forever.
    for (std::size_t at; (at = text.find(marker)) != std::string::npos;) text.erase(at, marker.size());
}

bool is_modifier(int keycode) {
    switch (keycode) {
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
        case SDLK_LCTRL:
        case SDLK_RCTRL:
        case SDLK_LALT:
        case SDLK_RALT:
        case SDLK_LGUI:
        case SDLK_RGUI: return true;
        default: return false;
    }
}

}  // namespace

std::vector<ui::InputEvent> split_terminal_events(std::vector<ui::InputEvent>& events,
                                                  std::vector<ui::InputEvent>& modifiers,
                                                  const std::function<void(bool up)>& page) {
    std::vector<ui::InputEvent> rest;
    for (auto& event : events) {
        if (const auto* key = std::get_if<ui::KeyEvent>(&event)) {
            if (is_modifier(key->keycode)) {
                // Presses and releases both go aside. The move leaves `events` with emptied
                // elements, so the caller must go on with the returned vector.
                modifiers.push_back(std::move(event));
                continue;
            }
            const bool page_up = key->keycode == SDLK_PAGEUP, page_down = key->keycode == SDLK_PAGEDOWN;
            // With Ctrl held as well, the key stays with the terminal.
            if ((page_up || page_down) && key->shift && !key->ctrl) {
                // The release is swallowed without paging, and so is the press when `page` is
                // empty.
                if (key->down && page) page(page_up);
                continue;
            }
        }
        rest.push_back(std::move(event));
    }
    return rest;
}

void restore_modifiers(std::vector<ui::InputEvent>& events, std::vector<ui::InputEvent>& rest,
                       std::vector<ui::InputEvent>& modifiers) {
    events = std::move(rest);
    // Modifiers land after the other events, whatever their place in the frame was. Both source
    // vectors hold moved-from elements afterwards.
    events.insert(events.end(), std::make_move_iterator(modifiers.begin()), std::make_move_iterator(modifiers.end()));
}

std::string key_bytes(int keycode, bool ctrl, bool shift) {
    if (ctrl) {
        if (keycode == SDLK_v) return {};  // pasting is handled apart
        // Without this, Ctrl+Shift+C would fall through to the letter rule and send byte 3, the
        // interrupt character.
        if (keycode == SDLK_c && shift) return {};
        // Letters map to 1 to 26: Ctrl+C is 'c' - 'a' + 1 = 3. Other keys fall through, so Ctrl+Up
        // sends the plain Up sequence.
        if (keycode >= SDLK_a && keycode <= SDLK_z) return std::string(1, static_cast<char>(keycode - SDLK_a + 1));
    }
    if (const char* bytes = special_key(keycode, shift)) return bytes;
    return {};
}

std::string bracketed_paste_text(std::string text) {
    erase_all(text, kPasteEnd);
    erase_all(text, kPasteStart);
    return kPasteStart + text + kPasteEnd;
}

std::string application_cursor_form(std::string sequence) {
    // The length test leaves longer sequences such as ESC [ 3 ~ alone, and the letter test spares
    // ESC [ Z, which is also three bytes: ESC [ A becomes ESC O A.
    if (sequence.size() == 3 && sequence[0] == '\x1b' && sequence[1] == '[' &&
        std::string_view("ABCDFH").find(sequence[2]) != std::string_view::npos)
        sequence[1] = 'O';
    return sequence;
}

TranslatedKeys translate_terminal_keys(std::vector<ui::InputEvent>& events, bool bracketed_paste, bool copy_allowed,
                                       const std::function<std::string()>& clipboard) {
    TranslatedKeys out;
    std::vector<ui::InputEvent> kept;
    auto paste = [&](std::string text) {
        // Checked before framing, so an empty clipboard does not send a bare pair of markers.
        if (text.empty()) return;
        out.sequences.push_back(bracketed_paste ? bracketed_paste_text(std::move(text)) : std::move(text));
    };
    for (auto& event : events) {
        if (auto* text = std::get_if<ui::TextEvent>(&event)) {
            if (!text->utf8.empty()) out.sequences.push_back(std::move(text->utf8));
            continue;
        }
        if (std::holds_alternative<ui::CompositionEvent>(event)) continue;  // committed text comes as text
        const auto* key = std::get_if<ui::KeyEvent>(&event);
        if (!key) {
            kept.push_back(std::move(event));
            continue;
        }
        // Releases are consumed too, so they do not reach `kept`.
        if (!key->down) continue;
        // Ctrl+Shift+C is swallowed even when copying is not allowed, whereas plain Ctrl+C then
        // goes on to key_bytes and is sent as byte 3.
        if (key->ctrl && key->keycode == SDLK_c && (key->shift || copy_allowed)) {
            if (copy_allowed) out.copy_requested = true;
            continue;
        }
        if (key->ctrl && key->keycode == SDLK_v) {
            if (clipboard) paste(clipboard());
            continue;
        }
        // A printable key gives no bytes here and is dropped; its character arrives as a text
        // event, so sending it here as well would double it.
        if (std::string bytes = key_bytes(key->keycode, key->ctrl, key->shift); !bytes.empty())
            out.sequences.push_back(std::move(bytes));
    }
    events = std::move(kept);
    return out;
}

}  // namespace kestrane::terminal
