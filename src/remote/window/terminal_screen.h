// A hosted terminal's screen rebuilt on the viewer: the host's `terminal` document
// carries the terminal's size and the bytes that redraw what it shows; a fresh emulator
// of that size without scrollback replays them, and the view keeps its screen, its
// exit and its activity.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/content.h"
#include "terminal/remote_view.h"

namespace kestrane::remote {

namespace terminal_text {
inline constexpr std::string_view kInvalidDimensions = "Invalid terminal dimensions";
inline constexpr std::string_view kInvalidScreen = "Invalid terminal screen";
inline constexpr std::string_view kScreenTooLarge = "Terminal screen exceeds limit";
}  // namespace terminal_text

inline constexpr std::size_t kMaxScreenBytes = 1u << 20;
inline constexpr std::uint16_t kMaxScreenRows = 100;
inline constexpr std::uint16_t kMaxScreenColumns = 240;

// The value's compact JSON text; "null" for none.
std::string compact_json_text(const json::Value* value);

// The bytes of a document's "screen" array, each element checked to be a byte, in one
// pass; "Invalid terminal screen" or "Terminal screen exceeds limit".
std::expected<std::string, std::string_view> read_screen_bytes(const json::Value::array_t& screen);

// Reads `document` into `view`. A refused document returns its text and leaves the
// view as it was.
std::expected<void, std::string> apply_remote_terminal_screen(terminal::RemoteTerminalView& view,
                                                              const json::Value& document);

}  // namespace kestrane::remote
