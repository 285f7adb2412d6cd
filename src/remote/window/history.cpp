#include "remote/window/history.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <unordered_map>
#include <variant>

#include "console/composer.h"
#include "console/composer_view.h"
#include "console/console_view.h"
#include "console/measure.h"
#include "console/records.h"
#include "dictation/target.h"
#include "git/view/git_changes_view.h"
#include "campus/card_section.h"
#include "campus/collaboration.h"
#include "inspector/agent_inspector.h"
#include "inspector/identity_card.h"
#include "json/record.h"
#include "json/shared_value.h"
#include "remote/window/agent_sections.h"
#include "remote/window/campus_tab.h"
#include "remote/window/readers.h"
#include "remote/window/requests.h"
#include "sync/tree.h"
#include "text/white_space.h"

namespace kestrane::remote {
namespace {

using history_text::kLoadOlder;
using history_text::kNoAgents;
using history_text::kWaitingForReceipts;

void record_page_line(const PageFrame& f, std::string text) {
  if (f.io.lines) f.io.lines->push_back(std::move(text));
}

// The bodies' buttons are reported to the trace under their texts.
inspector::ControlNote note_of(const PageFrame& f) {
  if (!f.io.note_control) return {};
  return [&io = f.io](std::string_view name, const ImRect&) { note_control(io, name); };
}

std::optional<std::string> optional_string(const json::Value* object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::uint64_t> optional_unsigned(const json::Value* object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

bool true_member(const json::Value* object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

sync::ClientControl document_read(const sync::Document& document) {
  return sync::control::Read{sync::encode_document_key(document),
                             sync::PageRequest{document, std::nullopt, 0, sync::kPageBytes}};
}

const sync::record::Agent* agent_record(const ViewerSnapshot& view, std::uint64_t agent) {
  if (!view.records) return nullptr;
  auto it = view.records->find("agent:" + std::to_string(agent));
  if (it == view.records->end()) return nullptr;
  return std::get_if<sync::record::Agent>(&it->second);
}

// The selectable list of the host's agents, from the records the viewer mirrors.
void show_agent_choices(PageFrame& f) {
  HistoryState& h = f.state.history;
  bool any = false;
  std::size_t position = 0;
  if (f.io.view->records)
    for (const auto& [key, entry] : *f.io.view->records) {
      const auto* agent = std::get_if<sync::record::Agent>(&entry);
      if (!agent) continue;
      any = true;
      ImGui::PushID(key.c_str());
      if (ImGui::Selectable(agent->name.c_str(), h.selected_agent == agent->id) && h.selected_agent != agent->id) {
        h.selected_agent = agent->id;
        f.state.side_refreshed_at.reset();  // its documents are asked for at once
      }
      note_control(f.io, "remote-agent-" + std::to_string(position++));
      ImGui::PopID();
      record_page_line(f, "agent:" + agent->name);
    }
  if (!any) {
    ImGui::TextDisabled("%s", kNoAgents.data());
    record_page_line(f, std::string(kNoAgents));
  }
}

// A session resumed from "Conversation history": its agent is selected once the host's
// manager records it active with that session, on whichever frame that is.
void select_resumed_agent(PageFrame& f) {
  std::optional<std::string>& awaited = f.state.awaited_session;
  if (!awaited) return;
  const json::Value* agents = member(snapshot_document(*f.io.view, sync::doc::Manager{}), "agents");
  if (!agents || !agents->is_array()) return;
  for (const json::Value& a : *agents) {
    const auto id = optional_unsigned(&a, "id");
    if (!id || optional_string(&a, "session_id") != *awaited || !true_member(&a, "active")) continue;
    f.state.history.selected_agent = *id;
    awaited.reset();
    f.state.side_refreshed_at.reset();  // its documents are asked for at once
    return;
  }
}

// The host's saved agents, each with its startup chip. A click on one shows it when it
// runs, or asks the host to start it.
void show_saved_agents(PageFrame& f) {
  const json::Value* kept = member(snapshot_document(*f.io.view, sync::doc::Workspace{}), "kept_agents");
  if (!kept || !kept->is_array() || kept->empty()) return;
  const bool open = ImGui::CollapsingHeader(agent_text::kKeptAgents.data());
  note_control(f.io, "remote-kept-agents");
  record_page_line(f, "section:" + std::string(agent_text::kKeptAgents));
  if (!open) return;
  const Drawn drawn{f.io.lines, note_of(f)};
  ImGui::PushID("remote-kept-agents");
  for (std::size_t i = 0; i < kept->size(); ++i) {
    const json::Value& row = (*kept)[i];
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = show_remote_saved_agent_card(row, f.administration, f.pending, f.io.lines ? &drawn : nullptr);
    ImGui::PopID();
    if (!clicked) continue;
    const json::Value* profile = member(&row, "profile");
    const auto agent = optional_unsigned(profile, "agent_id");
    if (!agent) continue;
    if (agent_record(*f.io.view, *agent)) {
      f.state.history.selected_agent = *agent;
      f.state.side_refreshed_at.reset();
    } else if (f.administration) {
      f.pending.push_back(actions::SavedAgent{*agent, optional_string(&row, "revision").value_or(""), false});
    }
  }
  ImGui::PopID();
}

// The selected agent as its console column sees it this frame.
struct RemoteAgentView {
  std::uint64_t agent = 0;
  std::uint64_t generation = 0;
  bool accepts_input = false;  // the host's record says the agent takes input now
};

// The console column: the composer and what it sends, then the agent's sections (the
// model line, requests, provider state, history, account policy).
void show_agent_console(PageFrame& f, RemoteConversation& conversation, const RemoteAgentView& agent) {
  console::ConversationConsole& c = conversation.transcript.console;
  const sync::record::Agent* entry = agent_record(*f.io.view, agent.agent);
  const bool ready = agent.accepts_input && f.administration;
  const Drawn drawn{f.io.lines, note_of(f)};
  const RemoteAgentIo io{&f.io,     &f.state,        &f.pending, agent.agent, agent.generation, agent.accepts_input,
                         f.connected, f.administration, f.io.lines ? &drawn : nullptr};
  // Without administration the composer gives the host's reason, not the provider's.
  const std::string_view reason = f.unavailable ? *f.unavailable : std::string_view();
  std::optional<std::string> text = console::show_console_composer(c, ready, entry && entry->busy, nullptr, reason);
  record_page_line(f, ready ? "composer" : "composer (disabled)");
  if (!ready && !reason.empty()) record_page_line(f, "composer-hint:" + std::string(reason));
  if (text) {
    PromptOutcome outcome = remote_prompt_action(io, *text);
    // A message leaves the composer only once the host has it (the window's submission).
    if (outcome.consumed) console::clear_accepted_draft(c, *text);
    if (outcome.action) f.pending.push_back(std::move(*outcome.action));
  }
  show_remote_agent_sections(io);
}

using SharedRows = std::shared_ptr<const std::vector<sync::SharedTree>>;

const json::Value* document_rows(const sync::SharedTree& document) {
  const json::Value* rows = document ? member(document.get(), "rows") : nullptr;
  return rows && rows->is_array() ? rows : nullptr;
}

const std::string* row_id(const json::Value& row) {
  const json::Value* id = member(&row, "id");
  return id && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

// False when the row's output differs from the output of the transcript's row `kept`,
// which was read from the row before: the member that changes as an answer streams, so
// the whole comparison of a changed row seldom runs. The transcript's row is at hand,
// where the row before lies all over memory (each member lookup there misses the cache).
bool outputs_may_match(const console::ConsoleRow& kept, const json::Value& row) {
  const json::Value* now = member(&row, "output");
  if (!now || !now->is_string()) return true;
  return kept.output == now->get_ref<const std::string&>();
}

// The shared row values beside a document, when they are its rows.
const std::vector<sync::SharedTree>* shared_rows_of(const SharedRows& shared, const json::Value* rows) {
  return shared && rows && shared->size() == rows->size() ? shared.get() : nullptr;
}

// A new revision of the conversation in the transcript's terms: a row that is the same
// shared value as, or equal to, the one the transcript was built from is kept, any other
// is read. None when the document cannot be taken this way (the whole document is then
// read, and says what is wrong with it).
std::optional<std::pair<console::ConsoleDocument, std::vector<console::IncomingRow>>> changed_rows(
    const RemoteConversation& conversation, const sync::SharedTree& document, const SharedRows& shared) {
  const json::Value* rows = document_rows(document);
  const json::Value* before = document_rows(conversation.applied);
  if (!rows || !before || before->size() != conversation.transcript.wire.size() ||
      before->size() != conversation.transcript.console.rows.size())
    return std::nullopt;
  // Unchanged rows are found by identity first: comparing them would read the whole
  // conversation again.
  const std::vector<sync::SharedTree>* now_shared = shared_rows_of(shared, rows);
  const std::vector<sync::SharedTree>* before_shared = shared_rows_of(conversation.applied_rows, before);
  const bool by_identity = now_shared && before_shared;
  std::unordered_map<const sync::Tree*, std::size_t> before_by_value;  // once a row moved
  json::Value head = json::Value::object();
  for (auto it = document->begin(); it != document->end(); ++it)
    if (it.key() != "rows") head[it.key()] = *it;
  head["rows"] = json::Value::array();
  auto read_head = json::read_shared_value<console::ConsoleDocument>(head);
  if (!read_head) return std::nullopt;
  std::vector<console::IncomingRow> incoming;
  incoming.reserve(rows->size());
  std::unordered_map<std::string_view, std::size_t> earlier;  // by identity, once a row moved
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const json::Value& row = (*rows)[i];
    if (by_identity && i < before_shared->size() && (*now_shared)[i] == (*before_shared)[i]) {
      incoming.push_back({std::nullopt, i});
      continue;
    }
    std::optional<std::size_t> same;
    const std::string* id = row_id(row);
    // The rows built before are read for their ids from the transcript's own rows, which
    // came from them, not from the old document: its rows lie all over memory.
    const std::string* at_i = i < before->size() ? &conversation.transcript.wire[i].id : nullptr;
    if (id && at_i && *at_i == *id) {
      same = i;  // the row at its place, changed or sent again
    } else if (by_identity) {
      if (before_by_value.empty())
        for (std::size_t j = 0; j < before_shared->size(); ++j) before_by_value.emplace((*before_shared)[j].get(), j);
      if (auto found = before_by_value.find((*now_shared)[i].get()); found != before_by_value.end()) {
        incoming.push_back({std::nullopt, found->second});
        continue;
      }
    }
    if (!same && id) {
      if (earlier.empty())
        for (std::size_t j = 0; j < before->size(); ++j) earlier.emplace(conversation.transcript.wire[j].id, j);
      if (auto found = earlier.find(*id); found != earlier.end()) same = found->second;
    }
    if (same && outputs_may_match(conversation.transcript.wire[*same], row) &&
        sync::trees_equal((*before)[*same], row)) {
      incoming.push_back({std::nullopt, *same});
      continue;
    }
    auto read = json::read_shared_value<console::ConsoleRow>(row);
    if (!read) return std::nullopt;
    incoming.push_back({std::move(*read), 0});
  }
  return std::pair{std::move(*read_head), std::move(incoming)};
}

// Brings the transcript to the conversation document the viewer holds.
void follow_conversation_document(PageFrame& f, RemoteConversation& conversation, const sync::SharedTree& document,
                                  const SharedRows& rows) {
  if (!document) {
    if (conversation.applied || !conversation.transcript.wire.empty())
      console::reset_remote_transcript(conversation.transcript);
    conversation.applied.reset();
    conversation.applied_rows.reset();
    return;
  }
  if (conversation.applied == document) return;
  std::expected<void, std::string> applied;
  if (auto changed = changed_rows(conversation, document, rows)) {
    applied = console::apply_remote_transcript(conversation.transcript, std::move(changed->first),
                                               std::move(changed->second));
  } else {
    auto read = json::read_shared_value<console::ConsoleDocument>(*document);
    if (!read) {
      f.state.status_line = read.error().text();
      return;
    }
    applied = console::apply_remote_transcript(conversation.transcript, std::move(*read));
  }
  if (!applied) {
    f.state.status_line = applied.error();
    return;
  }
  conversation.applied = document;
  conversation.applied_rows = rows;
}

// The host's rooms of the workspace document, in order, with their ids.
struct HostRooms {
  std::vector<std::string> names;
  std::vector<std::uint64_t> ids;
};
HostRooms host_rooms(const json::Value* workspace) {
  HostRooms out;
  const json::Value* record = member(workspace, "workspace");
  const json::Value* names = member(record, "groups");
  const json::Value* ids = member(record, "group_ids");
  if (!names || !ids || !names->is_array() || !ids->is_array()) return out;
  for (std::size_t i = 0; i < std::min(names->size(), ids->size()); ++i) {
    const json::Value& id = (*ids)[i];
    if (!id.is_number_unsigned()) continue;
    out.ids.push_back(id.get<std::uint64_t>());
    out.names.push_back((*names)[i].is_string() ? (*names)[i].get<std::string>() : std::string("Room"));
  }
  return out;
}

// The agent's identity card: a rename or a room change, an interrupt and a confirmed stop
// become host actions; without administration the card offers no edits.
void show_agent_card(PageFrame& f, const RemoteAgentView& agent, const json::Value& provider, const std::string& name,
                     const std::string& kind, std::string_view activity) {
  const bool stopped = activity == "stopped";
  inspector::IdentityCardInfo info;
  info.provider_label = kind;
  info.name = name;
  // The agent runs on the host computer, in the host's environment.
  info.runtime_text = remote_host_name(f.io);
  info.runtime_detail = optional_string(&provider, "environment").value_or("Host");
  info.state = stopped                ? inspector::SessionBadgeState::Stopped
               : activity == "error" ? inspector::SessionBadgeState::Error
               : activity == "busy"  ? inspector::SessionBadgeState::Running
                                     : inspector::SessionBadgeState::Idle;
  info.interrupt_enabled = f.administration && !stopped && activity == "busy";
  info.retire_enabled = f.administration && !stopped;
  // The usage row chooses among the host's accounts of the agent's provider; a choice is
  // only asked about, and the switch leaves from the question.
  const json::Value* workspace = nullptr;
  if (auto it = f.io.view->documents.find(sync::encode_document_key(sync::doc::Workspace{}));
      it != f.io.view->documents.end())
    workspace = it->second.get();
  inspector::UsageLimitEntry usage;
  usage.selected = optional_unsigned(&provider, "account_id");
  usage.accounts = provider_host_accounts(workspace, kind);
  usage.login_label = inspector::kExistingProviderLogin;
  for (const auto& [id, account] : usage.accounts)
    if (usage.selected == id) usage.login_label = account;
  std::optional<std::uint64_t> chosen;
  usage.chosen = &chosen;
  if (f.io.note_control) usage.note_control = [&f](std::string_view control) { note_control(f.io, control); };
  inspector::IdentityCardExtras extras;
  extras.usage = &usage;
  if (!f.administration) extras.usage_unavailable = request_text::kUnavailable.data();
  if (f.io.note_control) extras.note_control = [&f](std::string_view control) { note_control(f.io, control); };

  // The presentation draft: untouched, it follows the host's name.
  PresentationDraft& draft = presentation_draft_entry(f.state.agent_sections.presentations, agent.agent, name);
  if (draft.edited == draft.seen || draft.edited == name) draft.seen = draft.edited = name;
  const HostRooms rooms = host_rooms(workspace);
  const std::optional<std::uint64_t> group = optional_unsigned(&provider, "group");
  std::size_t current_room = 0;
  for (std::size_t i = 0; group && i < rooms.ids.size(); ++i)
    if (rooms.ids[i] == *group) current_room = i;
  std::size_t chosen_room = current_room;  // chosen anew from the host's room every frame
  if (f.administration) {
    extras.name_buffer = &draft.edited;
    extras.rooms = &rooms.names;
    extras.room_choice = &chosen_room;
  }
  // The card's collaboration section edits the host's graph for this agent.
  std::optional<actions::Action> collaboration_command;
  campus::CollaborationView collaboration;
  if (f.state.campus.workspace) {
    collaboration_view_into(f.io.view->workspace_key, *f.state.campus.workspace, f.state.campus, f.state,
                            f.administration, collaboration);
    extras.collaboration_section = [&] {
      collaboration_command = campus::show_agent_collaboration_section(collaboration, f.io.now);
    };
  }
  const inspector::IdentityCardSignals signals = inspector::show_identity_card(info, extras);
  // The route editor and the link details are drawn over the campus.
  const std::string campus_key = "remote:" + f.io.view->workspace_key;
  if (campus::route_editor_open_for(campus_key) || campus::link_details_open_for(campus_key))
    choose_tab(f.state, RemoteTab::Campus);
  if (collaboration_command) f.pending.push_back(std::move(*collaboration_command));

  if (signals.rename_began) draft.seen = name;
  if (signals.rename_cancelled) draft.seen = draft.edited = name;
  const std::string trimmed(text::trim_white_space(draft.edited));
  const bool renamed = f.administration && signals.rename_committed && !signals.rename_cancelled && trimmed != name;
  const bool moved = f.administration && chosen_room != current_room && chosen_room < rooms.ids.size();
  if (renamed || moved) {
    const std::uint64_t from = group.value_or(current_room < rooms.ids.size() ? rooms.ids[current_room] : 0);
    f.pending.push_back(actions::AgentPresentation{agent.agent, agent.generation, draft.seen, draft.edited, from,
                                                   moved ? rooms.ids[chosen_room] : from});
  }
  // Once confirmed the draft is the host's to answer: it shows the host's name again, the
  // new one once the host applied it, the other device's when the host refused it as stale.
  if (renamed || moved || signals.rename_committed) draft.seen = draft.edited = name;
  std::optional<PendingAccountSwitch>& pending_switch = f.state.agent_sections.pending_switch;
  if (chosen && f.administration) pending_switch = PendingAccountSwitch{agent.agent, *chosen};
  if (pending_switch && pending_switch->agent == agent.agent) {
    const Drawn drawn{f.io.lines, {}};
    const json::Value* accounts = member(workspace, "accounts");
    show_account_switch_confirmation(provider, accounts ? *accounts : json::Value(), f.connected, f.administration,
                                     f.pending, agent.generation, pending_switch, f.io.lines ? &drawn : nullptr);
  }
  if (signals.interrupt_requested) f.pending.push_back(actions::AgentControl{agent.agent, agent.generation, true});
  // The stop waits for its confirmation; the question is the card's, kept with it.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID asking = ImGui::GetID(("remote-stop-confirmation:" + std::to_string(agent.agent)).c_str());
  if (signals.retire_requested) storage->SetBool(asking, true);
  if (storage->GetBool(asking, false)) {
    const inspector::RetireChoice choice = inspector::inspector_card_frame(name);
    if (choice != inspector::RetireChoice::None) storage->SetBool(asking, false);
    // The host ends the provider session; the agent stays on the campus, stopped.
    if (choice == inspector::RetireChoice::Retire)
      f.pending.push_back(actions::AgentControl{agent.agent, agent.generation, false});
  }
}

// The selected agent's provider document, once it says which generation the agent is in:
// the agent view is drawn from it.
const json::Value* selected_provider(const PageFrame& f) {
  const auto selected = f.state.history.selected_agent;
  if (!selected) return nullptr;
  const json::Value* provider = snapshot_document(*f.io.view, sync::doc::Provider{*selected});
  return provider && optional_unsigned(provider, "generation") ? provider : nullptr;
}

// The height of the area of the page above an agent's console, kept under the agent's own
// key in the panel's storage.
ImGuiID sections_key(std::string_view workspace_key, std::uint64_t agent) {
  return ImHashStr(conversation_key(workspace_key, agent).c_str(), 0, ImHashStr("remote-agent-sections"));
}

// `sections`: the area of the page above the console is open, and ends here.
void show_agent_view(PageFrame& f, std::uint64_t agent_id, const json::Value& provider, bool sections) {
  const ViewerSnapshot& view = *f.io.view;
  RemoteAgentView agent;
  agent.agent = agent_id;
  agent.generation = optional_unsigned(&provider, "generation").value_or(0);
  if (const auto* entry = agent_record(view, agent_id)) agent.accepts_input = entry->active;

  // The agent's heading: its name, provider and what it is doing.
  const std::string name = optional_string(&provider, "name").value_or("Agent");
  const std::string kind = optional_string(&provider, "provider").value_or("Provider");
  std::string activity = "idle";
  std::optional<std::string> error = optional_string(member(&provider, "state"), "error");
  if (error && error->empty()) error.reset();
  if (true_member(&provider, "stopped"))
    activity = "stopped";
  else if (error)
    activity = "error";
  else if (true_member(member(&provider, "state"), "busy"))
    activity = "busy";
  record_page_line(f, name + " \xC2\xB7 " + kind + " \xC2\xB7 " + activity);
  show_agent_card(f, agent, provider, name, kind, activity);
  // The host's reason, as its own inspector shows it: an "error" badge alone says nothing
  // of what went wrong.
  if (activity == "error") text_line(f.io, *error, true);

  const std::string key = conversation_key(view.workspace_key, agent_id);
  RemoteConversation& conversation = remote_conversation_entry(f.state.history, key);
  const std::string document_key = sync::encode_document_key(sync::doc::Conversation{agent_id});
  sync::SharedTree document;
  if (auto it = view.documents.find(document_key); it != view.documents.end()) document = it->second;
  SharedRows rows;
  if (auto it = view.document_rows.find(document_key); it != view.document_rows.end()) rows = it->second;
  follow_conversation_document(f, conversation, document, rows);

  if (document && true_member(member(document.get(), "_sync"), "more")) {
    ImGui::BeginDisabled(!f.connected);
    const bool older = ImGui::Button(kLoadOlder.data());
    ImGui::EndDisabled();
    record_page_line(f, std::string(kLoadOlder) + (f.connected ? "" : " (disabled)"));
    if (older)
      if (auto asked = request_older_messages(f.io, sync::doc::Conversation{agent_id}); !asked) f.state.status_line = asked.error();
  }

  console::ConversationConsole& c = conversation.transcript.console;
  // The viewer's own speech engine dictates into the composer. The target names the host's
  // life and the agent's generation, so a restarted host or agent is another input: a
  // dictation begun for the old one is dropped, never written into the new conversation.
  c.dictation_target = remote_prompt_target(view, agent_id, agent.generation);
  console::show_console_toolbar(c);
  // The console column comes first and the transcript takes the space left below it: laid
  // out under a transcript sized by the column's height of the frame before, the composer
  // stood elsewhere on an agent's first frame than on the next, so a click on it could land
  // on the transcript.
  ImGui::PushID(key.c_str());
  show_agent_console(f, conversation, agent);
  ImGui::PopID();
  if (sections) {
    // Kept under this agent's key even when another was selected as the page drew.
    inspector::end_console_sections(sections_key(view.workspace_key, agent_id));
    note_control(f.io, "remote-agent-sections");
  }
  const float least = console::transcript_height_for_lines(c, console::kUsableTranscriptLines);
  console::show_console_transcript(c, std::max(ImGui::GetContentRegionAvail().y, least));
  // How many lines of its rows the transcript shows, for the trace.
  if (f.io.lines) {
    note_control(f.io, "remote-console");
    const int lines = static_cast<int>(ImGui::GetItemRectSize().y / console::pixels_per_line(c.layout));
    record_page_line(f, "console-lines=" + std::to_string(lines));
  }
  // Only a trace keeps the rows' texts: copying 2,000 outputs would cost every frame.
  if (f.io.lines)
    for (const auto& row : c.rows) record_page_line(f, "row:" + std::string(row.output()));
}

}  // namespace

dictation::Target remote_prompt_target(const ViewerSnapshot& view, std::uint64_t agent, std::uint64_t generation) {
  return dictation::remote_prompt_dictation_target("remote:" + view.workspace_key, agent, dictation::kAgentPromptInput,
                                                   view.host_incarnation + ":" + std::to_string(generation));
}

std::string conversation_key(std::string_view workspace_key, std::uint64_t agent) {
  return std::string(workspace_key) + ":" + std::to_string(agent);
}

RemoteConversation& remote_conversation_entry(HistoryState& history, std::string_view key) {
  auto it = history.conversations.find(key);
  if (it == history.conversations.end()) {
    RemoteConversation made;
    made.transcript.console = console::new_conversation_console();
    it = history.conversations.emplace(std::string(key), std::move(made)).first;
  }
  return it->second;
}

void show_history_page(PageFrame& f) {
  // The workspace's git changes in place of the history, fetched by the view itself.
  const ViewerSnapshot& view = *f.io.view;
  const std::string view_key = "remote:" + view.workspace_key;
  if (git::show_history_or_changes_switch(view_key, 14.0f)) {
    record_page_line(f, "File changes");
    const git::RemoteGitViewer viewer = remote_git_viewer(f.io, view_key + ":" + view.host_incarnation);
    git::show_remote_window_git_changes(view_key, viewer);
    return;
  }
  // Above an agent's console the page scrolls in an area of its own, so that the console
  // keeps its usable lines in the panel however much is open above it.
  std::optional<ImGuiID> sections;
  if (const auto agent = f.state.history.selected_agent; agent && selected_provider(f)) {
    const std::string key = conversation_key(view.workspace_key, *agent);
    const console::ConversationConsole& c = remote_conversation_entry(f.state.history, key).transcript.console;
    sections = sections_key(view.workspace_key, *agent);
    inspector::begin_console_sections("remote-agent-sections", *sections,
                                      console::transcript_height_for_lines(c, console::kUsableTranscriptLines));
  }
  {
    const Drawn drawn{f.io.lines, note_of(f)};
    const RemoteAgentIo io{&f.io, &f.state, &f.pending, 0, 0, false, f.connected, f.administration,
                           f.io.lines ? &drawn : nullptr};
    show_remote_conversation_history(io);
  }
  select_resumed_agent(f);
  show_agent_choices(f);
  show_saved_agents(f);
  const auto selected = f.state.history.selected_agent;
  const json::Value* provider = selected_provider(f);
  if (!selected || !provider) {
    if (sections) inspector::end_console_sections(*sections);
    return;
  }
  ImGui::Separator();
  show_agent_view(f, *selected, *provider, sections.has_value());
}

std::vector<sync::ClientControl> due_side_panel_requests(WorkspaceUiState& state, bool connected,
                                                         std::chrono::steady_clock::time_point now) {
  std::vector<sync::ClientControl> out;
  if (!connected) return out;
  if (state.side_refreshed_at && now - *state.side_refreshed_at < kDocumentRefresh) return out;
  state.side_refreshed_at = now;
  out.push_back(document_read(sync::doc::Workspace{}));
  out.push_back(document_read(sync::doc::Manager{}));
  const auto agent = state.history.selected_agent;
  if (state.side_tab == RemoteTab::History && agent) out.push_back(document_read(sync::doc::Conversation{*agent}));
  if (agent)
    for (const sync::Document& document : agent_documents(*agent, state.agent_sections.diagnostics_shown))
      out.push_back(document_read(document));
  return out;
}

std::optional<std::string_view> held_message(const HistoryState& history) {
  if (history.outstanding.size() >= kMaxOutstandingMessages) return kWaitingForReceipts;
  return std::nullopt;
}

void record_sent_message(HistoryState& history, std::string_view workspace_key, const actions::Message& message,
                         const std::string& id) {
  const std::string key = conversation_key(workspace_key, message.agent);
  console::remember_sent_prompt(remote_conversation_entry(history, key).transcript.console, message.text);
  history.outstanding[id] = OutstandingMessage{key, message.text};
}

void release_outstanding_messages(const ViewerSnapshot& view, HistoryState& history) {
  for (const auto& [id, reply] : view.command_replies) {
    auto it = history.outstanding.find(id);
    if (it == history.outstanding.end()) continue;
    bool give_back = std::holds_alternative<sync::reply::CommandRefused>(reply);
    if (const auto* receipt = std::get_if<sync::reply::CommandReceipt>(&reply)) {
      if (receipt->outcome == manager::CommandState::Accepted || receipt->outcome == manager::CommandState::Executing)
        continue;
      give_back = receipt->outcome == manager::CommandState::Refused || receipt->outcome == manager::CommandState::Failed;
    }
    if (give_back) {
      console::ConversationConsole& c = remote_conversation_entry(history, it->second.conversation).transcript.console;
      if (c.draft.empty()) c.draft = it->second.text;
    }
    history.outstanding.erase(it);
  }
}

void take_remote_console_keys(WorkspaceUiState& state, std::string_view workspace_key,
                              std::vector<ui::InputEvent>& events) {
  if (state.side_tab != RemoteTab::History || !state.history.selected_agent) return;
  auto it = state.history.conversations.find(conversation_key(workspace_key, *state.history.selected_agent));
  if (it == state.history.conversations.end()) return;
  console::take_console_copy_request(it->second.transcript.console, events);
  console::take_composer_frame_keys(it->second.transcript.console, events);
}

}  // namespace kestrane::remote
