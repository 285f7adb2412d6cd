/*
 * Carries the window's wishes to the host along two routes. Document reads and older history go
 * through `send` to `io.request` and come back as success or a text. Changes are appended as
 * actions to a pending list owned by the caller, which the two action classes hold by reference,
 * so that list must outlive them. Those classes check administration, and where needed the loaded
 * documents, before they append; a refusal adds nothing to the list. Not every returned text is a
 * refusal: `reported` hands one back for an appended action too.
 */
#include "remote/window/requests.h"

#include "manager/formats/queries.h"
#include "remote/window/readers.h"
#include "remote/window/window.h"
#include "remote/window/workspace_state.h"

namespace kestrane::remote {
namespace {

using request_text::kDisconnected;
using request_text::kLoadingAgent;
using request_text::kNoGeneration;
using request_text::kNoOlder;
using request_text::kNoPaging;
using request_text::kNoRevision;
using request_text::kNotLoaded;
using request_text::kQueueFull;
using request_text::kSent;
using request_text::kUnavailable;
using request_text::kViewerClosed;

// `Full` leaves the switch and shares the last return, so a result outside the listed cases would
// also read as a full queue. A window without a request function counts as closed.
Requested send(const RemoteWindowIo& io, sync::ClientControl message) {
  if (!io.request) return std::unexpected(std::string(kViewerClosed));
  switch (io.request(std::move(message))) {
    case platform::SendResult::Sent: return {};
    case platform::SendResult::Closed: return std::unexpected(std::string(kViewerClosed));
    case platform::SendResult::Full: break;
  }
  return std::unexpected(std::string(kQueueFull));
}

// The four unsigned numbers of a row position, or none.
std::optional<sync::RowKey> row_position(const json::Value& value) {
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  sync::RowKey key{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number_unsigned()) return std::nullopt;
    key[i] = value[i].get<std::uint64_t>();
  }
  return key;
}

}  // namespace

Requested queue_viewer_request(const RemoteWindowIo& io, const sync::Document& document) {
  std::string key = sync::encode_document_key(document);
  return send(io, sync::control::Read{std::move(key), sync::PageRequest{document, std::nullopt, 0, sync::kPageBytes}});
}

git::RemoteGitViewer remote_git_viewer(const RemoteWindowIo& io, std::string identity) {
  // The callback holds `io` by reference and the documents are a raw pointer into `io.view`, so
  // the returned viewer must not outlive either. Without a view the pointer is null.
  return git::RemoteGitViewer{std::move(identity), io.view ? &io.view->documents : nullptr,
                              [&io](const git::GitDocument& d) {
                                return queue_viewer_request(io, d.path ? sync::Document{sync::doc::GitDiff{*d.path}}
                                                                       : sync::Document{sync::doc::GitChanges{}});
                              }};
}

// The checks run from general to specific, so the text names the first obstacle: connection,
// loaded conversation, paging support, then an older row to start from.
Requested request_older_messages(const RemoteWindowIo& io, const sync::doc::Conversation& conversation) {
  if (!io.view || !view_connected(io.view->status)) return std::unexpected(std::string(kDisconnected));
  const json::Value* doc = snapshot_document(*io.view, conversation);
  if (!doc) return std::unexpected(std::string(kNotLoaded));
  const json::Value* sync_member = nullptr;
  if (doc->is_object())
    if (auto it = doc->find("_sync"); it != doc->end() && it->is_object()) sync_member = &*it;
  // The default iterator only fills the branch without `_sync`; the `!sync_member` test below
  // stops the evaluation before it could be compared or read.
  const auto id = sync_member ? sync_member->find("id") : json::Value::const_iterator{};
  if (!sync_member || id == sync_member->end() || !id->is_string()) return std::unexpected(std::string(kNoPaging));
  // A missing `before` and one that is not four unsigned numbers both count as nothing older: `[7,
  // 0, 2, 5]` is sent on as it stands, `[7, 0, 2]` ends in the no-older text.
  const auto before_it = sync_member->find("before");
  const auto before = before_it == sync_member->end() ? std::nullopt : row_position(*before_it);
  if (!before) return std::unexpected(std::string(kNoOlder));
  return send(io, sync::control::Sync{id->get<std::string>(), sync::request::History{*before}});
}

// Gives a text in both cases, so the result alone is no success flag; a caller that must tell them
// apart tests `administration` itself, as `silent` does.
std::string send_host_field_request(std::vector<actions::Action>& pending, bool administration,
                                    actions::Action action) {
  if (!administration) return std::string(kUnavailable);
  pending.push_back(std::move(action));
  return std::string(kSent);
}

manager::ViewRefusal RemoteFieldActions::silent(actions::Action action) {
  if (!administration_) return std::string(kUnavailable);
  (void)send_host_field_request(pending_, administration_, std::move(action));
  return std::nullopt;
}

manager::ViewRefusal RemoteFieldActions::reported(actions::Action action) {
  // The view shows the text either way: the host's receipt follows as an outcome line.
  return send_host_field_request(pending_, administration_, std::move(action));
}

// The workspace argument is unused, here and in the methods below that leave it unnamed: the
// action carries no workspace.
manager::ViewRefusal RemoteFieldActions::archive_completed_work(manager::WorkspaceId) {
  return silent(actions::ArchiveCompleted{});
}

manager::ViewRefusal RemoteFieldActions::resolve_field_move_orphan(std::string_view, manager::WorkspaceId,
                                                                   const manager::FieldMoveOrphan& orphan,
                                                                   bool relink) {
  return silent(actions::RecoverFieldPlan{orphan.name, orphan.plan_revision, relink});
}

manager::ViewRefusal RemoteFieldActions::apply_manager_command(manager::ManagerCommand command) {
  // The host would refuse a blank or oversized field by the same bounds, naming no field:
  // refused here, the form that sent it names the field, as it does over local state, and
  // nothing goes to the host.
  if (!administration_) return std::string(kUnavailable);
  if (auto bounds = manager::validate_manager_command_bounds(command); !bounds) return bounds.error();
  // Silent on success: the views take any text from here for a refusal (the task form would
  // keep its title and show the text in red; a cancellation of several tasks would stop
  // after the first). The host's receipt follows as an outcome line.
  return silent(actions::Manager{std::move(command)});
}

// Moving out and back in share one action, told apart by the title: present here, `nullopt` in
// `reinline_task_field`. An empty title is still present and so still means a move.
manager::ViewRefusal RemoteFieldActions::move_task_field_to_plan(std::string_view, manager::TaskId task,
                                                                 std::uint64_t expected_revision,
                                                                 manager::TaskField field, std::string title) {
  return reported(actions::TaskField{task, expected_revision, field, std::move(title)});
}

manager::ViewRefusal RemoteFieldActions::reinline_task_field(std::string_view, manager::TaskId task,
                                                             std::uint64_t expected_revision,
                                                             manager::TaskField field) {
  return reported(actions::TaskField{task, expected_revision, field, std::nullopt});
}

manager::ViewRefusal RemoteFieldActions::link_plan_to_task(std::string_view, manager::WorkspaceId,
                                                           manager::TaskId task, std::uint64_t expected_revision,
                                                           std::string plan_name, plans::PlanLinkRole role,
                                                           plans::PlanLinkRequirement requirement) {
  return silent(actions::LinkExistingPlan{task, expected_revision, std::move(plan_name), role, requirement});
}

// The panel's counterpart of `silent`: none means appended, a text means nothing was.
manager::ViewRefusal RemoteManagerPanelActions::append(actions::Action action) {
  if (!administration_) return std::string(kUnavailable);
  pending_.push_back(std::move(action));
  return std::nullopt;
}

manager::ViewRefusal RemoteManagerPanelActions::apply_workspace_manager_action(manager::ManagerViewAction action) {
  // The visit unwraps whichever alternative is held and moves it into an `Action`, so each type in
  // `ManagerViewAction` must be one an `Action` can be built from, or this stops compiling.
  return append(std::visit([](auto&& a) { return actions::Action{std::move(a)}; }, std::move(action)));
}

// The document is examined before administration, which `append` tests last, so without a loaded
// document the loading text appears even when administration is off.
manager::ViewRefusal RemoteManagerPanelActions::save_template_from_agent(manager::AgentId agent, std::string name) {
  const json::Value* doc = snapshot_document(view_, sync::doc::Provider{agent});
  if (!doc) return std::string(kLoadingAgent);
  const auto generation = unsigned_member(*doc, "generation");
  if (!generation) return std::string(kNoGeneration);
  const auto revision = doc->is_object() ? doc->find("revision") : doc->end();
  if (!doc->is_object() || revision == doc->end() || !revision->is_string()) return std::string(kNoRevision);
  return append(actions::TemplateFromAgent{agent, *generation, std::move(name), revision->get<std::string>()});
}

manager::ViewRefusal RemoteManagerPanelActions::queue_agent_message(manager::AgentId agent, std::string text) {
  const json::Value* doc = snapshot_document(view_, sync::doc::Manager{});
  const json::Value* agents = nullptr;
  if (doc && doc->is_object())
    if (auto it = doc->find("agents"); it != doc->end() && it->is_array()) agents = &*it;
  if (!agents) return std::string(kNoGeneration);
  for (const json::Value& entry : *agents) {
    // An entry without a readable id compares unequal to the agent and is passed over. With ids 4,
    // 7, 7 and agent 7, the second entry answers and the third is not looked at.
    if (unsigned_member(entry, "id") != agent) continue;
    // The first entry with the id decides, even when a later one would read.
    const auto generation = unsigned_member(entry, "generation");
    if (!generation) return std::string(kNoGeneration);
    return append(actions::Message{agent, *generation, std::move(text)});
  }
  return std::string(kNoGeneration);
}

}  // namespace kestrane::remote
