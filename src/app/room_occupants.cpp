#include "app/room_occupants.h"

#include <algorithm>

#include "app/app.h"
#include "app/terminal_sessions.h"
#include "app/conversations.h"
#include "app/workspace_windows.h"
#include "imgui.h"
#include "providers/providers.h"
#include "text/case.h"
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
  // Looked up in place: a copy of the overrides per card would allocate every frame.
  for (const auto& [name, rgb] : settings.campus_provider_colors)
    if (name == display_name) return opaque(rgb);
  return opaque(ui::default_provider_color(display_name));
}

// The display name a provider goes by on the campus ("Kiro CLI" for Kiro).
std::string_view provider_display_name(std::string_view provider) {
  if (provider == "Kiro") return "Kiro CLI";
  return provider;
}

// "{model} · {provider}", or the provider alone without a model, written in place.
void write_model_provider(AgentCard& card) {
  if (card.model.empty()) {
    card.model_provider = card.provider;
    return;
  }
  card.model_provider.assign(card.model);
  card.model_provider += " · ";
  card.model_provider += card.provider;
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

void fill_terminal_card(AgentCard& card, TerminalProcess& terminal, std::size_t index,
                        const store::Settings& settings) {
  card.id = index;
  card.name = terminal.name();
  const bool running = !terminal.exited();
  card.status = running ? "Running" : "Exited";
  const std::string& note = terminal.activity_note();
  // The desk shows the status once: an exited terminal's activity line says nothing more.
  if (!running)
    card.bubble.clear();
  else if (note.empty())
    card.bubble = "Terminal running · activity unavailable";
  else
    card.bubble = note;
  if (terminal.provider())
    card.provider = providers::display_name(*terminal.provider());
  else
    card.provider = "Terminal";
  card.model.clear();
  card.model_provider = card.provider;
  card.task_lines.clear();
  card.additional_tasks = 0;
  card.color = provider_card_color(settings, card.provider);
  card.quota_hit = false;
  card.role = Role::Worker;
  card.state = Status::Terminal;
}

AgentCard build_terminal_card(TerminalProcess& terminal, std::size_t index,
                              const store::Settings& settings) {
  AgentCard card;
  fill_terminal_card(card, terminal, index, settings);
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

void fill_conversation_card(AgentCard& card, const Conversation& conversation, std::size_t index,
                            const store::Settings& settings, const ManagerFacts& manager,
                            std::span<const CardTask> tasks) {
  card.id = kFirstConversationOccupant + index;
  card.name = conversation.name();
  const std::size_t w = conversation.workspace();
  const std::size_t r = conversation.room();
  card.role = Role::Worker;
  if (auto id = workspace_id_at(settings, w)) {
    const auto& ids = settings.workspaces[w].group_ids;
    card.role = conversation_card_role(manager, *id, r < ids.size() ? ids[r] : 0,
                                       conversation.agent_id());
  }
  std::string_view provider = "Codex";
  if (const auto* codex = as_structured(&conversation)) {
    const console::AgentConversation& c = codex->conversation();
    card.state = card_status(console::conversation_activity_state(c));
    if (c.activity)
      card.bubble = *c.activity;
    else
      card.bubble = console::conversation_status_view(c);
    card.model = console::current_model_view(c);
    provider = c.provider;
  } else {
    card.state = conversation.ended() ? Status::Offline : Status::Ready;
    card.bubble = conversation.status_word();
    card.model.clear();
  }
  card.status = status_card_text(card.state);
  // The desk shows the status once: an activity line that only repeats it ("Ready" under
  // "Ready") is left empty.
  if (text::equals_ignore_ascii_case(card.bubble, card.status)) card.bubble.clear();
  card.provider = provider_display_name(provider);
  write_model_provider(card);
  card.color = provider_card_color(settings, card.provider);
  card.quota_hit = card.state == Status::Quota;
  if (tasks.empty()) {
    card.task_lines.clear();
    card.additional_tasks = 0;
  } else {
    auto [lines, more] = card_task_lines(tasks, conversation.agent_id());
    card.task_lines = std::move(lines);
    card.additional_tasks = more;
  }
}

AgentCard build_conversation_card(const Conversation& conversation, std::size_t index,
                                  const store::Settings& settings, const ManagerFacts& manager,
                                  std::span<const CardTask> tasks) {
  AgentCard card;
  fill_conversation_card(card, conversation, index, settings, manager, tasks);
  return card;
}

namespace {

// The next card of a room list refilled in place: an element left from an earlier
// frame keeps its strings' storage.
AgentCard& next_card(std::vector<AgentCard>& cards, std::size_t& used) {
  if (used == cards.size()) cards.emplace_back();
  return cards[used++];
}

// A saved agent's card, as saved_agent_cards makes it.
void fill_saved_card(AgentCard& card, const store::ConversationProfile& saved, std::size_t index,
                     const ManagerFacts& manager, store::WorkspaceId workspace_id) {
  card.id = kFirstSavedOccupant + index;
  card.name = saved.name;
  card.status = "Saved";
  card.bubble = "Saved · Not running";
  card.model = saved.runtime.model;
  if (saved.provider == store::ProviderKind::Kiro)
    card.provider = "Kiro CLI";
  else
    card.provider = store::provider_kind_label(saved.provider);
  card.model_provider.assign(card.model);
  card.model_provider += " · ";
  card.model_provider += card.provider;
  card.task_lines.clear();
  card.additional_tasks = 0;
  card.color = AgentCard{}.color;
  card.quota_hit = false;
  card.role = saved_agent_role(manager, workspace_id, saved.agent_id);
  card.state = Status::Offline;
}

}  // namespace

void collect_room_cards_into(const App& app, std::size_t workspace, std::size_t first_room,
                             std::size_t end_room, std::vector<std::vector<AgentCard>>& rooms) {
  const std::size_t count = end_room > first_room ? end_room - first_room : 0;
  rooms.resize(count);
  const ManagerFacts manager = app_manager_facts(app);
  const bool workspace_known = workspace < app.settings.workspaces.size();
  for (std::size_t r = first_room; r < end_room; ++r) {
    std::vector<AgentCard>& cards = rooms[r - first_room];
    std::size_t used = 0;
    for (std::size_t i = 0; i < app.terminals.size(); ++i) {
      TerminalProcess& t = *app.terminals[i];
      if (t.workspace() == workspace && t.room() == r)
        fill_terminal_card(next_card(cards, used), t, i, app.settings);
    }
    for (std::size_t i = 0; i < app.conversations.size(); ++i) {
      const Conversation& c = *app.conversations[i];
      // The manager's tasks reach the cards once the manager runtime joins.
      if (c.workspace() == workspace && c.room() == r)
        fill_conversation_card(next_card(cards, used), c, i, app.settings, manager, {});
    }
    // The saved agents that have no running conversation, in saved order.
    if (workspace_known) {
      const store::WorkspaceId workspace_id = app.settings.workspaces[workspace].id;
      for (std::size_t i = 0; i < app.settings.conversations.size(); ++i) {
        const auto& saved = app.settings.conversations[i];
        if (saved.workspace != workspace || saved.group != r) continue;
        const bool running = std::any_of(app.conversations.begin(), app.conversations.end(),
                                         [&](const auto& c) { return c->agent_id() == saved.agent_id; });
        if (!running) fill_saved_card(next_card(cards, used), saved, i, manager, workspace_id);
      }
    }
    cards.resize(used);
  }
}

std::vector<std::vector<AgentCard>> collect_room_cards(const App& app, std::size_t workspace,
                                                       std::size_t first_room,
                                                       std::size_t end_room) {
  std::vector<std::vector<AgentCard>> rooms;
  collect_room_cards_into(app, workspace, first_room, end_room, rooms);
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
