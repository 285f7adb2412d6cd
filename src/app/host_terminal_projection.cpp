// The `terminal` document: one terminal of the workspace with its screen, scrolled back as
// the viewer asked (at most the 500 lines the scrollback keeps), written as the VT bytes
// that redraw it on the viewer's own terminal emulator.
#include <algorithm>
#include <string>

#include "app/agent_launch.h"
#include "app/app.h"
#include "app/host_projections.h"
#include "terminal/session.h"
#include "terminal/vt_format.h"

namespace kestrane::app {

namespace {
constexpr std::string_view kTerminalGone = "Terminal no longer exists on this host";
}  // namespace

Projection project_host_terminal(App& app, store::WorkspaceId workspace, const sync::doc::Terminal& descriptor) {
  const store::Workspace* w = nullptr;
  std::size_t index = 0;
  for (; index < app.settings.workspaces.size(); ++index)
    if (app.settings.workspaces[index].id == workspace) {
      w = &app.settings.workspaces[index];
      break;
    }
  TerminalProcess* terminal = nullptr;
  if (w)
    for (auto& t : app.terminals)
      if (t->id() == descriptor.agent && t->workspace() == index) {
        terminal = t.get();
        break;
      }
  if (!terminal) return std::unexpected(std::string(kTerminalGone));
  auto* entry = dynamic_cast<TerminalEntry*>(terminal);
  terminal::TerminalSession* session = entry ? entry->terminal() : nullptr;
  if (!session) return std::unexpected(std::string(terminal::session_text::kScreenUnavailable));
  const std::size_t scroll =
      static_cast<std::size_t>(std::min<std::uint64_t>(descriptor.scroll, terminal::kScrollbackLines));
  auto screen = terminal::snapshot_terminal_screen_at(*session, scroll);
  if (!screen) return std::unexpected(screen.error());

  json::Value document = json::Value::object();
  document["id"] = terminal->id();
  document["name"] = terminal->name();
  document["room"] = terminal->room() < w->group_ids.size() ? json::Value(w->group_ids[terminal->room()]) : json::Value();
  document["executable"] = entry->executable();
  // The command as it runs, with what its launch added (the options that keep a key out of
  // Codex's files), not only what was typed.
  document["arguments"] = entry->started_arguments();
  document["activity"] = terminal->activity_note();
  const std::optional<std::string> exited = terminal->exit_text();
  document["exited"] = exited ? json::Value(*exited) : json::Value();
  document["size"] = json::Value::array({screen->rows, screen->columns});
  document["scroll"] = screen->scrollback_offset;
  const std::string bytes = terminal::format_screen(*screen);
  json::Value::array_t numbers;
  numbers.reserve(bytes.size());
  for (const char b : bytes) numbers.emplace_back(static_cast<std::uint64_t>(static_cast<unsigned char>(b)));
  document["screen"] = std::move(numbers);
  return document;
}

}  // namespace kestrane::app
