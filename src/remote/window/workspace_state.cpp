/*
 * Keeps the state of remote workspace views and turns a viewer snapshot into what a frame draws
 * and requests. A caller fetches the entry for its workspace key and hands it to the other
 * functions, which read it or update it in place. The chosen tab decides which documents the next
 * due refresh adds, and the campus reading is cached in the same entry. Nothing is sent or drawn
 * here: requests and lines go back to the caller.
 */
#include "remote/window/workspace_state.h"

#include <array>
#include <variant>

#include "json/record.h"
#include "store/settings_json.h"

namespace kestrane::remote {

// The map's transparent comparison looks the key up without building a string; one is built only
// for a new key. Later insertions into a std::map leave the returned reference valid.
WorkspaceUiState& workspace_ui_state_entry(WorkspaceUiStates& states, std::string_view key) {
  auto it = states.find(key);
  if (it == states.end()) it = states.emplace(std::string(key), WorkspaceUiState{}).first;
  return it->second;
}

void choose_tab(WorkspaceUiState& state, RemoteTab tab) {
  const auto value = static_cast<std::uint8_t>(tab);
  // Choosing the current tab again must leave previous_tab alone: with current 1 and previous 0,
  // going on would store 1 in both and lose the tab to return to.
  if (state.current_tab == value) return;
  state.previous_tab = state.current_tab;
  state.current_tab = value;
}

const CampusDocument& campus_document(WorkspaceUiState& state, const sync::SharedTree& document) {
  CampusDocument& c = state.campus;
  if (c.source == document) return c;
  // Starting from an empty reading keeps nothing of the former document when the new one is null
  // or its workspace record cannot be read.
  c = CampusDocument{};
  c.source = document;
  if (!document) return c;
  const json::Value& doc = *document;
  if (doc.is_object())
    if (auto it = doc.find("workspace"); it != doc.end())
      if (auto record = json::read_value<store::Workspace>(*it)) c.workspace = std::move(*record);
  c.revision = read_workspace_revision(doc);
  c.administration = read_administration(&doc);
  c.rooms = read_campus_array(doc);
  // Needs the administration switch read above; an absent switch counts as off.
  c.offers = read_provider_offers(doc, c.administration == true);
  c.kept_agents = read_kept_agents(doc);
  c.accounts = read_host_accounts(doc);
  c.agent_placement = read_agent_placement(doc);
  return c;
}

bool view_connected(std::string_view status) { return status.starts_with("Connected"); }

// The pointer is borrowed from the snapshot. An entry without a document gives null, just as a
// missing key does.
const json::Value* snapshot_document(const ViewerSnapshot& view, const sync::Document& document) {
  auto it = view.documents.find(sync::encode_document_key(document));
  if (it == view.documents.end() || !it->second) return nullptr;
  return it->second.get();
}

std::vector<sync::ClientControl> due_document_requests(WorkspaceUiState& state, bool connected,
                                                       std::chrono::steady_clock::time_point now) {
  std::vector<sync::ClientControl> out;
  if (!connected) return out;
  // With the stamp at 10.0 s, a call at 10.6 s returns nothing and one at 11.0 s asks again.
  // choose_tab leaves the stamp alone, so a new tab's extra documents wait for that next due call.
  if (state.refreshed_at && now - *state.refreshed_at < kDocumentRefresh) return out;
  state.refreshed_at = now;
  std::vector<sync::Document> documents{sync::doc::Workspace{}, sync::doc::Manager{}};
  // The task board shows the host's plan list; the Plans tab asks for its own documents.
  if (state.current_tab == static_cast<std::uint8_t>(RemoteTab::Tasks)) documents.push_back(sync::doc::Plans{});
  if (state.current_tab == static_cast<std::uint8_t>(RemoteTab::Details) && state.tabs.folder_picker_path)
    documents.push_back(sync::doc::Folders{*state.tabs.folder_picker_path});
  // The roles panel's chosen agent: a template made from it takes its provider revision.
  if (state.current_tab == static_cast<std::uint8_t>(RemoteTab::Managers) && state.tabs.roles.recipient != 0)
    documents.push_back(sync::doc::Provider{state.tabs.roles.recipient});
  for (const sync::Document& document : documents)
    out.push_back(sync::control::Read{sync::encode_document_key(document),
                                      sync::PageRequest{document, std::nullopt, 0, sync::kPageBytes}});
  return out;
}

// The enum's number is the index, so the texts must keep the enum's order and a new state needs
// its text here.
std::string_view command_state_text(manager::CommandState state) {
  static constexpr std::array<std::string_view, 7> kTexts{"Accepted", "Executing", "Queued",   "Completed",
                                                          "Refused",  "Failed",    "Uncertain"};
  return kTexts[static_cast<std::size_t>(state)];
}

std::vector<OutcomeLine> outcome_lines(const ViewerSnapshot& view, const WorkspaceUiState& state) {
  std::vector<OutcomeLine> lines;
  const auto& hidden = state.tabs.hidden_replies;
  for (const auto& [id, reply] : view.command_replies)
    if (const auto* receipt = std::get_if<sync::reply::CommandReceipt>(&reply); receipt && !hidden.contains(id))
      lines.push_back({std::string(command_state_text(receipt->outcome)) + ": " + receipt->detail, false});
  // A second pass over the same replies puts refusals after the receipts instead of mixing both by
  // command id.
  for (const auto& [id, reply] : view.command_replies)
    if (const auto* refused = std::get_if<sync::reply::CommandRefused>(&reply); refused && !hidden.contains(id))
      lines.push_back({refused->detail, true});
  for (const auto& [key, error] : view.document_errors) lines.push_back({error, true});
  if (!state.status_line.empty()) lines.push_back({state.status_line, true});
  return lines;
}

}  // namespace kestrane::remote
