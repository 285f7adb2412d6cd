#include "app/room_occupants.h"

#include <algorithm>

#include "app/app.h"
#include "app/terminal_sessions.h"
#include "app/conversations.h"
#include "app/workspace_windows.h"
#include "imgui.h"
#include "providers/providers.h"
#include "ui/campus_appearance.h"
#include "ui/cards.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kestrane::app {
namespace {

std::array<std::uint8_t, 4> opaque(const ui::Rgb& rgb) { return {rgb[0], rgb[1], rgb[2], 255}; }

std::array<std::uint8_t, 4> provider_card_color(const store::Settings& settings,
                                                std::string_view display_name) {
  const ui::ProviderColorMap overrides(settings.campus_provider_colors.begin(),
                                       settings.campus_provider_colors.end());
  return opaque(ui::provider_color(overrides, display_name));
}

// The display name a provider goes by on the campus ("Kiro CLI" for Kiro).
std::string provider_display_name(std::string_view provider) {
  if (provider == "Kiro") return "Kiro CLI";
  return std::string(provider);
}

std::optional<store::WorkspaceId> workspace_id_at(const store::Settings& s, std::size_t w) {
  if (w >= s.workspaces.size()) return std::nullopt;
  return s.workspaces[w].id;
}

}  // namespace

Status card_status(console::ActivityState activity) {
  using A = console::ActivityState;
  switch (activity) {
    case A::Ready: return Status::Ready;
    case A::Connecting: return Status::Connecting;
    case A::Working: return Status::Working;
    case A::TurnFinished: return Status::Complete;
    case A::NeedsApproval: return Status::Approval;
    case A::NeedsAttention: return Status::Error;
    case A::AccountLimit: return Status::Quota;
    case A::Paused: return Status::Paused;
    case A::Offline: return Status::Offline;
  }
  return Status::Offline;
}

AgentCard build_terminal_card(TerminalProcess& terminal, std::size_t index,
                              const store::Settings& settings) {
  AgentCard card;
  card.id = index;
  card.name = terminal.name();
  const bool running = !terminal.exited();
  card.status = running ? "Running" : "Exited";
  const std::string& note = terminal.activity_note();
  card.bubble = !running ? "Exited"
                : note.empty() ? "Terminal running · activity unavailable"
                               : note;
  card.provider = terminal.provider() ? std::string(providers::display_name(*terminal.provider()))
                                      : std::string("Terminal");
  card.model_provider = card.provider;
  card.color = provider_card_color(settings, card.provider);
  card.role = Role::Worker;
  card.state = Status::Terminal;
  return card;
}

Role conversation_card_role(const ManagerFacts& manager, store::WorkspaceId workspace,
                            store::GroupId room, store::AgentId agent) {
  for (const auto& r : manager.roles) {
    if (r.agent_id != agent || r.workspace_id != workspace) continue;
    if (!r.group) return Role::WorkspaceManager;
    if (*r.group == room) return Role::GroupManager;
  }
  return Role::Worker;
}

AgentCard build_conversation_card(const Conversation& conversation, std::size_t index,
                                  const store::Settings& settings, const ManagerFacts& manager,
                                  std::span<const CardTask> tasks) {
  AgentCard card;
  card.id = kFirstConversationOccupant + index;
  card.name = conversation.name();
  const std::size_t w = conversation.workspace();
  const std::size_t r = conversation.room();
  if (auto id = workspace_id_at(settings, w)) {
    const auto& ids = settings.workspaces[w].group_ids;
    card.role = conversation_card_role(manager, *id, r < ids.size() ? ids[r] : 0,
                                       conversation.agent_id());
  }
  std::string provider = "Codex";
  if (const auto* codex = as_structured(&conversation)) {
    const console::AgentConversation& c = codex->conversation();
    card.state = card_status(console::conversation_activity_state(c));
    card.bubble = c.activity.value_or(console::conversation_status_text(c));
    card.model = console::current_model_name(c);
    provider = c.provider;
  } else {
    card.state = conversation.ended() ? Status::Offline : Status::Ready;
    card.bubble = conversation.status_word();
  }
  card.status = std::string(status_card_text(card.state));
  card.provider = provider_display_name(provider);
  card.model_provider = card.model.empty() ? card.provider : card.model + " · " + card.provider;
  card.color = provider_card_color(settings, card.provider);
  card.quota_hit = card.state == Status::Quota;
  auto [lines, more] = card_task_lines(tasks, conversation.agent_id());
  card.task_lines = std::move(lines);
  card.additional_tasks = more;
  return card;
}

std::vector<std::vector<AgentCard>> collect_room_cards(const App& app, std::size_t workspace,
                                                       std::size_t first_room,
                                                       std::size_t end_room) {
  std::vector<std::vector<AgentCard>> rooms;
  const ManagerFacts manager = app_manager_facts(app);
  std::vector<store::AgentId> running;
  for (const auto& c : app.conversations) running.push_back(c->agent_id());
  for (std::size_t r = first_room; r < end_room; ++r) {
    std::vector<AgentCard> cards;
    for (std::size_t i = 0; i < app.terminals.size(); ++i) {
      TerminalProcess& t = *app.terminals[i];
      if (t.workspace() == workspace && t.room() == r)
        cards.push_back(build_terminal_card(t, i, app.settings));
    }
    for (std::size_t i = 0; i < app.conversations.size(); ++i) {
      const Conversation& c = *app.conversations[i];
      // The manager's tasks reach the cards once the manager runtime joins.
      if (c.workspace() == workspace && c.room() == r)
        cards.push_back(build_conversation_card(c, i, app.settings, manager, {}));
    }
    auto saved = saved_agent_cards(app.settings, manager, running, workspace, r);
    cards.insert(cards.end(), std::make_move_iterator(saved.begin()),
                 std::make_move_iterator(saved.end()));
    rooms.push_back(std::move(cards));
  }
  return rooms;
}

std::vector<bool> room_seat_availability(const App& app, std::size_t workspace,
                                         std::size_t first_room, std::size_t end_room) {
  const std::vector<bool> all =
      room_free_desk_flags(app.settings, app_live_places(app), app_manager_facts(app), workspace);
  std::vector<bool> flags;
  for (std::size_t r = first_room; r < end_room && r < all.size(); ++r) flags.push_back(all[r]);
  return flags;
}

std::vector<ConversationRecord> conversation_records(const App& app) {
  std::vector<ConversationRecord> records;
  for (const auto& c : app.conversations) {
    ConversationRecord r;
    r.name = c->name();
    r.workspace = c->workspace();
    r.room = c->room();
    r.agent_id = c->agent_id();
    r.ended = c->ended();
    if (const auto* codex = as_structured(c.get())) {
      const console::AgentConversation& a = codex->conversation();
      r.generation = a.generation;
      r.coordination = a.coordination;
      r.busy = (!a.reasoning_effort.empty() && !a.effort_acknowledged) ||
               console::conversation_turn_running(a);
      r.approvals = a.codex ? a.codex->interactive_requests.size() : a.acp ? a.acp->pending_permissions.size() : 0;
      r.activity = a.activity;
      r.latest_reply = console::last_agent_reply(a);
    }
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<TerminalRecord> terminal_records(const App& app) {
  std::vector<TerminalRecord> records;
  for (const auto& t : app.terminals) {
    TerminalRecord r;
    r.id = t->id();
    r.name = t->name();
    r.workspace = t->workspace();
    r.room = t->room();
    r.provider = t->provider();
    r.exit_text = t->exit_text();
    r.activity_note = t->activity_note();
    records.push_back(std::move(r));
  }
  return records;
}

bool select_room_occupant(App& app, std::uint64_t number) {
  app.terminal_keyboard_captured = false;
  const Occupant o = occupant_from_number(number);
  switch (o.kind) {
    case OccupantKind::Terminal:
      if (o.index >= app.terminals.size()) return false;
      app.selected_terminal = o.index;
      app.selected_agent.reset();
      return true;
    case OccupantKind::Conversation:
      if (o.index >= app.conversations.size()) return false;
      app.selected_agent = o.index;
      app.selected_terminal.reset();
      return true;
    case OccupantKind::SavedAgent: return false;
  }
  return false;
}

}  // namespace kestrane::app
