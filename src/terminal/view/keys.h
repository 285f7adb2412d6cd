// The keyboard of a captured terminal: the frame's key, text and IME events turned into
// the bytes an xterm-style program expects, taken out of the frame before any widget
// sees them. Pointer and window events stay in the frame for the toolkit.
//
// Pastes: this window host reports no paste events, so Ctrl+V (with or without Shift)
// reads the clipboard and counts as the paste. Copy requests (Ctrl+Shift+C, and Ctrl+C
// while there is a selection) go back to the caller, which copies the selection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/window_host.h"

namespace kestrane::terminal {

struct TranslatedKeys {
    std::vector<std::string> sequences;  // in input order, one per translated event
    bool copy_requested = false;
};

// Replaces `events` with the events it did not consume. `clipboard` gives the text a
// Ctrl+V pastes (empty: nothing is pasted).
TranslatedKeys translate_terminal_keys(std::vector<ui::InputEvent>& events, bool bracketed_paste,
                                       bool copy_allowed, const std::function<std::string()>& clipboard);

// Sets aside the keys a captured terminal leaves to the toolkit: modifier keys alone (in
// `modifiers`), so that Shift still extends a selection and turns the wheel into
// scrolling, and Shift+Page Up and Page Down, which page the scrollback (`page`, with
// true for up, once per press). Returns the rest, the terminal's.
std::vector<ui::InputEvent> split_terminal_events(std::vector<ui::InputEvent>& events,
                                                  std::vector<ui::InputEvent>& modifiers,
                                                  const std::function<void(bool up)>& page);
// The frame's events once the terminal took its own: what it left, then the modifiers.
void restore_modifiers(std::vector<ui::InputEvent>& events, std::vector<ui::InputEvent>& rest,
                       std::vector<ui::InputEvent>& modifiers);

// The bytes of one pressed key (SDL keycode) as the table of special keys and control
// letters gives them; empty for every other key (printable keys arrive as text).
std::string key_bytes(int keycode, bool ctrl, bool shift);

// The text framed for a program that asked for bracketed paste. The end marker cannot
// occur inside it: a pasted ESC [ 201 ~ would end the paste early and let the rest run
// as typed commands, so the markers are taken out of the text.
std::string bracketed_paste_text(std::string text);

// ESC [ A, B, C, D, F and H in their application cursor form (ESC O ...); every other
// sequence unchanged.
std::string application_cursor_form(std::string sequence);

}  // namespace kestrane::terminal
