#include "remote/window/terminal_screen.h"

#include <optional>

#include "json/record.h"

namespace kestrane::remote {
namespace {

std::optional<std::uint64_t> unsigned_integer(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::string compact_text(const json::Value& v) {
  auto text = json::write_json(v);
  return text ? *text : std::string("null");
}

}  // namespace

std::expected<void, std::string> apply_remote_terminal_screen(terminal::RemoteTerminalView& view,
                                                              const json::Value& document) {
  auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (!document.is_object()) return refuse(terminal_text::kInvalidDimensions);
  const auto size = document.find("size");
  if (size == document.end() || !size->is_array() || size->size() != 2) return refuse(terminal_text::kInvalidDimensions);
  const auto rows = unsigned_integer((*size)[0]), columns = unsigned_integer((*size)[1]);
  if (!rows || !columns || *rows < 1 || *rows > kMaxScreenRows || *columns < 1 || *columns > kMaxScreenColumns)
    return refuse(terminal_text::kInvalidDimensions);

  const auto screen = document.find("screen");
  if (screen == document.end() || !screen->is_array()) return refuse(terminal_text::kInvalidScreen);
  std::string bytes;
  bytes.reserve(std::min(screen->size(), kMaxScreenBytes));
  for (const json::Value& b : *screen) {
    const auto value = unsigned_integer(b);
    if (!value || *value > 255) return refuse(terminal_text::kInvalidScreen);
    bytes.push_back(static_cast<char>(*value));
  }
  if (bytes.size() > kMaxScreenBytes) return refuse(terminal_text::kScreenTooLarge);

  if (view.rows == 0) {
    view.rows = static_cast<std::uint16_t>(*rows);
    view.columns = static_cast<std::uint16_t>(*columns);
  }
  terminal::Screen replay(static_cast<std::uint16_t>(*rows), static_cast<std::uint16_t>(*columns), 0);
  replay.feed(bytes);
  auto rebuilt = std::make_shared<terminal::ScreenSnapshot>(replay.snapshot());
  // The replayed emulator shows the live view of what the host scrolled to; the host's
  // offset is what the view's toolbar, wheel and cursor go by.
  if (const auto scroll = document.find("scroll"); scroll != document.end())
    rebuilt->scrollback_offset = static_cast<std::size_t>(unsigned_integer(*scroll).value_or(0));
  view.screen = std::move(rebuilt);

  const auto exited = document.find("exited");
  view.exited = exited != document.end() && !exited->is_null();
  view.exit_text = exited == document.end()     ? std::string("null")
                   : exited->is_string()        ? exited->get<std::string>()
                                                : compact_text(*exited);

  const auto activity = document.find("activity");
  const std::string host = activity != document.end() && activity->is_string() ? activity->get<std::string>() : "";
  if (!view.activity || view.activity->draft == view.activity->base || view.activity->draft == host)
    view.activity = terminal::ActivityDraft{host, host};
  return {};
}

}  // namespace kestrane::remote
