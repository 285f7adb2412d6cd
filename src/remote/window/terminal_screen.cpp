#include "remote/window/terminal_screen.h"

#include <optional>

#include "json/record.h"
#include "remote/window/readers.h"
#include "terminal/vt_format.h"

namespace kestrane::remote {
std::string compact_json_text(const json::Value* v) {
  if (!v) return "null";
  auto text = json::write_json(*v);
  return text ? *text : std::string("null");
}

// Every element is checked before the length is: a long array of anything else is an
// invalid screen, not a large one. Only a screen within the bound is kept.
std::expected<std::string, std::string_view> read_screen_bytes(const json::Value::array_t& items) {
  const bool within = items.size() <= kMaxScreenBytes;
  std::string bytes(within ? items.size() : 0, '\0');
  char* out = bytes.data();
  for (const json::Value& b : items) {
    std::uint64_t value = 256;
    if (b.is_number_unsigned())
      value = *b.get_ptr<const json::Value::number_unsigned_t*>();
    else if (b.is_number_integer() && *b.get_ptr<const json::Value::number_integer_t*>() >= 0)
      value = static_cast<std::uint64_t>(*b.get_ptr<const json::Value::number_integer_t*>());
    if (value > 255) return std::unexpected(terminal_text::kInvalidScreen);
    if (within) *out++ = static_cast<char>(value);
  }
  if (!within) return std::unexpected(terminal_text::kScreenTooLarge);
  return bytes;
}

std::expected<void, std::string> apply_remote_terminal_screen(terminal::RemoteTerminalView& view,
                                                              const json::Value& document) {
  auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (!document.is_object()) return refuse(terminal_text::kInvalidDimensions);
  const auto size = document.find("size");
  if (size == document.end() || !size->is_array() || size->size() != 2) return refuse(terminal_text::kInvalidDimensions);
  const auto rows = as_unsigned((*size)[0]), columns = as_unsigned((*size)[1]);
  if (!rows || !columns || *rows < 1 || *rows > kMaxScreenRows || *columns < 1 || *columns > kMaxScreenColumns)
    return refuse(terminal_text::kInvalidDimensions);

  const auto screen = document.find("screen");
  if (screen == document.end() || !screen->is_array()) return refuse(terminal_text::kInvalidScreen);
  auto bytes = read_screen_bytes(screen->get_ref<const json::Value::array_t&>());
  if (!bytes) return refuse(bytes.error());

  if (view.rows == 0) {
    view.rows = static_cast<std::uint16_t>(*rows);
    view.columns = static_cast<std::uint16_t>(*columns);
  }
  // What a full reset clears needs no replaying: of redraws sent one after another only
  // the last is drawn.
  terminal::Screen replay(static_cast<std::uint16_t>(*rows), static_cast<std::uint16_t>(*columns), 0);
  replay.feed(std::string_view(*bytes).substr(terminal::replay_start(*bytes)));
  // The replayed emulator shows the live view of what the host scrolled to; the host's
  // offset is what the view's toolbar, wheel and cursor go by.
  std::size_t offset = 0;
  if (const auto scroll = document.find("scroll"); scroll != document.end())
    offset = static_cast<std::size_t>(as_unsigned(*scroll).value_or(0));
  if (offset == 0) {
    view.screen = replay.shared_snapshot();
  } else {
    auto rebuilt = std::make_shared<terminal::ScreenSnapshot>(*replay.shared_snapshot());
    rebuilt->scrollback_offset = offset;
    view.screen = std::move(rebuilt);
  }

  const auto found = document.find("exited");
  const json::Value* exited = found == document.end() ? nullptr : &*found;
  view.exited = exited && !exited->is_null();
  view.exit_text = exited && exited->is_string() ? exited->get<std::string>() : compact_json_text(exited);

  const auto activity = document.find("activity");
  const std::string host = activity != document.end() && activity->is_string() ? activity->get<std::string>() : "";
  if (!view.activity || view.activity->draft == view.activity->base || view.activity->draft == host)
    view.activity = terminal::ActivityDraft{host, host};
  return {};
}

}  // namespace kestrane::remote
