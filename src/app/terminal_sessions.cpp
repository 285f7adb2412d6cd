#include "app/terminal_sessions.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SDL_keycode.h>

#include <cstdio>

#include "app/agent_launch.h"
#include "app/conversations.h"
#include "app/remote_host.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "json/text_writer.h"
#include "providers/environment.h"
#include "remote/network/remote_network.h"
#include "remote/window/terminals_page.h"
#include "terminal/view/keys.h"
#include "ui/control_trace.h"
#include "ui/copy_request.h"

namespace kestrane::app {

namespace {

// A screen shows a key in part as often as whole: Codex's sign-in shows as much of it as
// its field is wide, and a key wrapped onto the next row is split. Every run of at least
// this many bytes of a key is taken for the key.
constexpr std::size_t kShownKeyRun = 8;

// The screen as the trace writes it: masked by the session's redactor, as a structured
// agent's output is (every secret of the environment its process got, inherited or given),
// and every key the terminal's start was given also where it shows in part.
std::string masked_screen(const std::string& screen, const providers::Redactor& redactor,
                          const std::vector<std::string>& given) {
  std::string masked = redactor.apply(screen);
  std::vector<std::string> shown;
  const std::string_view text(masked);
  for (const std::string& secret : given) {
    if (secret.size() < kShownKeyRun) continue;
    for (std::size_t at = 0; at + kShownKeyRun <= text.size();) {
      if (secret.find(text.substr(at, kShownKeyRun)) == std::string::npos) {
        ++at;
        continue;
      }
      std::size_t length = kShownKeyRun;
      while (at + length < text.size() && secret.find(text.substr(at, length + 1)) != std::string::npos) ++length;
      shown.emplace_back(text.substr(at, length));
      at += length;
    }
  }
  if (shown.empty()) return masked;
  // The same mask; longest first, so that a part is not masked inside a longer run of the same key.
  return providers::Redactor(std::move(shown), redactor.marker()).apply(masked);
}

}  // namespace

bool LocalTerminalSession::poll_exited() {
  terminal::refresh_terminal_exit_status(*session_);
  return exited();
}

TerminalSessionLauncher local_terminal_launcher(std::function<void()> wake) {
  return [wake = std::move(wake)](const TerminalLaunchRequest& request) -> TerminalStartResult {
    auto started = terminal::launch_terminal_session(request.executable, request.arguments, request.folder,
                                                     request.environment, terminal::process_launch_environment(),
                                                     wake);
    if (!started) return std::unexpected(started.error());
    return std::make_unique<LocalTerminalSession>(std::move(*started));
  };
}

TerminalEntry* terminal_entry(App& app, std::size_t index) {
  if (index >= app.terminals.size()) return nullptr;
  return dynamic_cast<TerminalEntry*>(app.terminals[index].get());
}

terminal::TerminalSession* terminal_session(App& app, std::size_t index) {
  TerminalEntry* entry = terminal_entry(app, index);
  return entry ? entry->terminal() : nullptr;
}

void release_undrawn_terminal_screen(App& app) {
  const std::uint64_t before = std::exchange(app.terminal_drawn_before, app.terminal_drawn_now);
  app.terminal_drawn_now = 0;
  if (before == 0 || before == app.terminal_drawn_before) return;
  for (std::size_t i = 0; i < app.terminals.size(); ++i) {
    terminal::TerminalSession* session = terminal_session(app, i);
    if (session && session->id() == before) {
      terminal::release_shown_screen(*session);
      return;
    }
  }
}

namespace {

bool capture_suspended(const App& app) {
  return app.exit_dialog_open || app.terminal_launch_dialog_open || app.show_application_settings ||
         app.show_application_connections || app.workspace_settings_open || app.forms.folder_chooser.has_value();
}

std::string clipboard_text() {
  const char* text = ImGui::GetCurrentContext() ? ImGui::GetClipboardText() : nullptr;
  return text ? std::string(text) : std::string();
}

// Copies the selection, or clears it when it holds no text.
void copy_selection(App& app) {
  if (!app.terminal_selection.text.empty()) {
    if (ImGui::GetCurrentContext()) ImGui::SetClipboardText(app.terminal_selection.text.c_str());
  } else {
    app.terminal_selection.clear();
  }
}

// Whether the open terminal takes the keys of the frames to come (consume_terminal_keys).
bool terminal_has_keyboard(App& app) {
  if (capture_suspended(app) || !app.terminal_keyboard_captured || !app.selected_terminal ||
      *app.selected_terminal >= app.terminals.size())
    return false;
  return !app.terminals[*app.selected_terminal]->exited() && terminal_session(app, *app.selected_terminal);
}

// What has the keyboard, as the trace's "field" line says it: the open terminal that
// captured it, or the text field being edited (the control noted over it, an agent's
// composer, or "unnamed") with what it holds, each character of a hidden one shown as the
// field shows it, "*"; "-" when neither has it.
std::string keyboard_holder(App& app) {
  if (terminal_has_keyboard(app)) return "terminal-view";
  const ImGuiContext* context = ImGui::GetCurrentContext();
  const ImGuiID active = context ? context->ActiveId : 0;
  const ImGuiInputTextState* state = active != 0 ? ImGui::GetInputTextState(active) : nullptr;
  // A field not drawn in this frame (it lets the keyboard go in the next) was not marked
  // hidden in it either: what it holds is not said.
  if (!state || context->ActiveIdIsAlive != active) return "-";
  std::string name(ui::focused_field_name());
  for (const auto& c : app.conversations) {
    if (!name.empty()) break;
    if (const StructuredAgent* agent = as_structured(c.get());
        agent && agent->conversation().console.composer_widget_id == active)
      name = "composer-" + std::to_string(c->agent_id());
  }
  if (name.empty()) name = "unnamed";
  std::string text;
  if (ui::focused_field_hidden()) {
    text.assign(static_cast<std::size_t>(state->CurLenW), '*');
  } else {
    text.resize(static_cast<std::size_t>(state->CurLenW) * 4 + 1);
    const int bytes = ImTextStrToUtf8(text.data(), static_cast<int>(text.size()), state->TextW.Data,
                                      state->TextW.Data + state->CurLenW);
    text.resize(static_cast<std::size_t>(bytes));
  }
  std::string out = name + " ";
  json::append_escaped(out, text);
  return out;
}

}  // namespace

void consume_terminal_keys(App& app, ui::FrameInput& frame) {
  if (capture_suspended(app)) return;
  if (!app.selected_terminal || *app.selected_terminal >= app.terminals.size()) {
    app.terminal_keyboard_captured = false;
    return;
  }
  auto& events = frame.events;
  if (!app.terminal_keyboard_captured) {
    if (!app.terminal_selection.active()) return;
    if (ui::take_copy_request(events)) copy_selection(app);
    return;
  }
  TerminalProcess& process = *app.terminals[*app.selected_terminal];
  terminal::TerminalSession* session = terminal_session(app, *app.selected_terminal);
  if (process.exited() || !session) {
    app.terminal_keyboard_captured = false;
    return;
  }
  const std::optional<terminal::TerminalInputModes> modes = terminal::terminal_input_modes(*session);

  std::vector<ui::InputEvent> modifiers;
  std::vector<ui::InputEvent> rest = terminal::split_terminal_events(events, modifiers, [&](bool up) {
    if (!modes) return;
    const std::size_t page = modes->page_rows, offset = modes->scrollback_offset;
    terminal::set_terminal_scrollback(*session, up ? offset + page : (offset > page ? offset - page : 0));
  });
  const bool bracketed = modes && modes->bracketed_paste;
  const bool application_keys = modes && modes->application_cursor_keys;
  terminal::TranslatedKeys keys =
      terminal::translate_terminal_keys(rest, bracketed, app.terminal_selection.active(), clipboard_text);
  terminal::restore_modifiers(events, rest, modifiers);
  if (keys.copy_requested) copy_selection(app);
  for (std::string& bytes : keys.sequences) {
    if (bytes.empty()) continue;
    terminal::set_terminal_scrollback(*session, 0);
    app.terminal_selection.clear();
    if (application_keys) bytes = terminal::application_cursor_form(std::move(bytes));
    if (auto sent = terminal::send_terminal_input(*session, bytes); !sent) {
      app.status = sent.error();
      break;
    }
  }
}

void consume_remote_terminal_keys(App& app, ui::FrameInput& frame) {
  if (capture_suspended(app) || !app.remote_network) return;
  const std::string& key = app.remote_views->frame_view.workspace_key;
  const auto found = app.remote_views->workspaces.find(key);
  if (found == app.remote_views->workspaces.end()) return;
  remote::take_remote_terminal_keys(found->second, key, frame.events, clipboard_text, [](const std::string& text) {
    if (ImGui::GetCurrentContext()) ImGui::SetClipboardText(text.c_str());
  });
}

bool poll_terminals(App& app) {
  for (auto& t : app.terminals) t->poll_exited();
  if (app.selected_terminal)
    if (auto* session = terminal_session(app, *app.selected_terminal)) terminal::take_output_notice(*session);
  bool clock = false;
  for (std::size_t i = 0; i < app.terminals.size(); ++i) {
    if (app.terminals[i]->exited()) continue;
    TerminalEntry* entry = terminal_entry(app, i);
    terminal::TerminalSession* session = entry ? entry->terminal() : nullptr;
    // Without a wake, or once the output ended and the exit is still to be seen, only
    // the clock tells.
    if (!session || !terminal::terminal_wakes_on_output(*session) || terminal::terminal_output_ended(*session)) {
      clock = true;
      continue;
    }
    if (app.selected_terminal == i) continue;
    // Another terminal that printed since the last look is looked at again on the clock;
    // one that stayed quiet is re-armed, so its next output wakes the window.
    const std::uint64_t count = terminal::terminal_output_count(*session);
    if (count != entry->output_seen) {
      entry->output_seen = count;
      clock = true;
    } else {
      terminal::take_output_notice(*session);
    }
  }
  return clock;
}

bool agent_trace_enabled(const App& app) {
  return app.context.env && app.context.env("KESTRANE_AGENT_TRACE").has_value();
}

void note_control(App& app, std::string_view name) {
  note_control(app, name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

void note_control(App& app, std::string_view name, const ImRect& rect) {
  if (agent_trace_enabled(app)) ui::note_control_rect(app.control_rects, name, rect);
}

void note_control(App& app, std::string_view name, const std::optional<ImRect>& rect) {
  if (agent_trace_enabled(app)) ui::note_control_rect(app.control_rects, name, rect);
}

void note_control_rect(App& app, std::string_view name, const ImRect& rect) {
  if (agent_trace_enabled(app)) ui::note_control_place(app.control_rects, name, rect);
}

void trace_text(App& app, std::string_view key, std::string& last, const std::string& now) {
  if (last == now || !app.context.err_line) return;
  last = now;
  std::string out = "agent-trace text " + std::string(key) + " ";
  json::append_escaped(out, now);
  app.context.err_line(out);
}

std::string trace_joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
  return out;
}

void trace_text_changes(App& app, std::map<std::string, std::string>& traced,
                        const std::map<std::string, std::string>& now) {
  auto line = [&](const std::string& key, const std::string* text) {
    if (!app.context.err_line) return;
    std::string out = "agent-trace text " + key + " ";
    if (text)
      json::append_escaped(out, *text);
    else
      out += "-";
    app.context.err_line(out);
  };
  for (auto it = traced.begin(); it != traced.end();) {
    if (now.contains(it->first)) {
      ++it;
      continue;
    }
    line(it->first, nullptr);
    it = traced.erase(it);
  }
  for (const auto& [key, text] : now) {
    auto [it, inserted] = traced.try_emplace(key, text);
    if (!inserted && it->second == text) continue;
    it->second = text;
    line(key, &text);
  }
}

void trace_terminals(App& app) {
  if (!agent_trace_enabled(app)) return;
  auto line = [&](const std::string& text) {
    if (app.context.err_line) app.context.err_line("agent-trace " + text);
  };
  for (std::size_t i = 0; i < app.terminals.size(); ++i) {
    TerminalEntry* entry = terminal_entry(app, i);
    if (!entry) continue;
    const std::string id = std::to_string(entry->id());
    const std::string status = entry->exit_text().value_or("Running");
    if (status != entry->trace.status) {
      entry->trace.status = status;
      line("terminal " + id + " status " + status);
    }
    if (auto* session = entry->terminal()) {
      // A key the process has and shows (Codex's sign-in shows the card's, a shell prints
      // what it inherited) is masked, as a structured agent's output is.
      std::string screen =
          masked_screen(terminal::terminal_screen_contents(*session), session->redactor(), entry->given_secrets());
      if (screen != entry->trace.screen) {
        std::string text;
        json::append_escaped(text, screen);
        entry->trace.screen = std::move(screen);
        line("terminal " + id + " screen " + text);
      }
    }
  }
  // The page shown and the status line, for what a click opened or refused.
  const char* page = app.show_application_settings      ? "application-settings"
                     : app.show_application_connections ? "application-connections"
                     : app.workspace_view == 1          ? "task-board"
                     : app.workspace_view == 2          ? "diagnostics"
                     : app.workspace_view == 3          ? "tasks"
                     : app.workspace_view == 4          ? "plans"
                     : app.workspace_view == 5          ? "managers"
                                                        : "campus";
  if (app.traced_page != page) {
    app.traced_page = page;
    line(std::string("page ") + page);
  }
  std::string located;
  for (const auto& [cli, command] : app.provider_installations)
    if (command) located += (located.empty() ? "" : ",") + std::string(providers::executable_name(cli));
  if (app.traced_located != located) {
    app.traced_located = located;
    line("located " + located);
  }
  if (app.traced_status != app.status) {
    app.traced_status = app.status;
    std::string text;
    json::append_escaped(text, app.status);
    line("message " + text);
  }
  if (std::string field = keyboard_holder(app); field != app.traced_field) {
    app.traced_field = std::move(field);
    line("field " + app.traced_field);
  }
  ui::forget_undrawn_controls(app.control_rects, app.disabled_controls, app.control_passes);
  for (const auto& [name, rect] : app.control_rects) {
    auto& written = app.traced_control_rects[name];
    const auto disabled = app.disabled_controls.find(name);
    const auto written_disabled = app.traced_disabled_controls.find(name);
    const bool is_disabled = disabled != app.disabled_controls.end();
    const bool was_disabled = written_disabled != app.traced_disabled_controls.end();
    if (written == rect && is_disabled == was_disabled && (!is_disabled || written_disabled->second == disabled->second))
      continue;
    written = rect;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%.0f %.0f %.0f %.0f", rect[0], rect[1], rect[2], rect[3]);
    std::string text = "control " + name + " " + buffer;
    if (is_disabled) {
      text += " disabled";
      if (!disabled->second.empty()) {
        text += ' ';
        json::append_escaped(text, disabled->second);
      }
      app.traced_disabled_controls.insert_or_assign(name, disabled->second);
    } else if (was_disabled) {
      app.traced_disabled_controls.erase(written_disabled);
    }
    line(text);
  }
}

}  // namespace kestrane::app
