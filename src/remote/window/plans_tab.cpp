/*
 * Draws the Plans page of a remote workspace and keeps its view state in step with the host. Each
 * frame applies the host's plan list and selected plan, settles the change in flight, draws the
 * page, then carries out the actions it returned. Saving, creating, deleting, completing and
 * reopening leave through one send step that stores the action in `s.pending`; later frames match
 * its id against the host's replies. Documents are compared by pointer, so clearing a remembered
 * pointer makes the same document apply again, and clearing `refreshed_at` makes the connected
 * view ask again at the end of the frame.
 */
#include "remote/window/plans_tab.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "manager/engine/operations.h"
#include "plans/plans.h"
#include "plans/plans_index.h"
#include "plans/view/plans_view.h"
#include "text/white_space.h"
#include "ui/repaint.h"
#include "ui/theme.h"

namespace kestrane::remote {
namespace {

using Kind = plans::PlansPageAction::Kind;

// A null `object` gives none, so callers can pass `document.get()` without first checking that a
// document has come.
std::optional<std::string> text_member(const json::Value* object, std::string_view key) {
  const std::string* text = object ? string_member(*object, key) : nullptr;
  if (!text) return std::nullopt;
  return *text;
}

// The host's plan as the view holds one; none unless "content" and "revision" are texts.
std::optional<plans::PlanDocument> plan_of(const json::Value* document, const std::string& name) {
  auto content = text_member(document, "content");
  auto revision = text_member(document, "revision");
  if (!content || !revision) return std::nullopt;
  // A plan without a title member is titled with its name. Both texts were checked above, so the
  // dereferences are sound.
  return plans::PlanDocument{name, text_member(document, "title").value_or(name), std::move(*revision),
                             std::move(*content)};
}

void apply_plans_document(RemotePlansState& s, const sync::SharedTree& document) {
  // The empty document of a host still reading its plans folder lists nothing yet.
  if (!document || document == s.plans_document || !document->is_object()) return;
  // Remembered only after the object check, so a document that is not an object never counts as
  // applied and leaves the listing already shown in place.
  s.plans_document = document;
  const std::vector<plans::PlanSummary> summaries = read_plan_entries(document.get());
  std::vector<plans::PlanFileEntry> entries;
  entries.reserve(summaries.size());
  for (const plans::PlanSummary& e : summaries) entries.push_back({e.name, e.bytes, e.updated});
  const json::Value* truncated = member(*document, "truncated");
  // Anything but a boolean true counts as a complete list.
  plans::apply_plan_listing(s.view, std::move(entries), truncated && truncated->is_boolean() && truncated->get<bool>());
  for (const plans::PlanSummary& e : summaries)
    if (!e.title.empty()) plans::record_plan_title(s.view, e.name, e.title);
}

// None for a delete and for a lifecycle command too, so callers can use it to ask whether plan
// text is on its way.
const actions::plan::Write* pending_write(const RemotePlansState& s) {
  if (!s.pending) return nullptr;
  const auto* plan = std::get_if<actions::Plan>(&s.pending->action);
  return plan ? std::get_if<actions::plan::Write>(&plan->action) : nullptr;
}

// Names the plan of a pending write or delete alike. It is never null when `pending_write` is not,
// which `apply_plan_document` relies on when it dereferences the result. The pointer goes into
// `s.pending` and dies with its reset.
const std::string* pending_plan_name(const RemotePlansState& s) {
  if (!s.pending) return nullptr;
  const auto* plan = std::get_if<actions::Plan>(&s.pending->action);
  return plan ? &plan->name : nullptr;
}

// A new plan's write (no expected revision) in flight, its receipt not yet completed.
bool creating(const RemotePlansState& s, const std::string& name) {
  const auto* plan = s.pending ? std::get_if<actions::Plan>(&s.pending->action) : nullptr;
  return plan && plan->name == name && !plan->expected_revision && pending_write(s) && !s.pending->completed_at;
}

// Takes the host's copy of the selected plan into the view, once for each document and name.
void apply_plan_document(RemotePlansState& s, const sync::SharedTree& document) {
  if (!s.view.selected || !document) return;
  const std::string& name = *s.view.selected;
  if (document == s.plan_document && s.plan_document_name == name) return;
  // A write in flight settles against the host's plan itself; meanwhile a document does
  // not mark the sent draft as conflicting with its own result.
  if (pending_write(s) && *pending_plan_name(s) == name) return;
  // Remembered before it is read, so an unreadable document is not tried again every frame. The
  // return above comes earlier on purpose: a document held back during a write is still new once
  // the write has settled.
  s.plan_document = document;
  s.plan_document_name = name;
  auto plan = plan_of(document.get(), name);
  if (!plan) return;
  // A draft begun at revision r1 while the host now sends r2 is marked as conflicting with r2.
  // This has to come before the load below, which moves `plan` away.
  if (const plans::PlanDraft* draft = plans::find_plan_entry(s.view, name); draft && draft->base_revision != plan->revision)
    plans::set_conflict_revision(s.view, plan->revision);
  plans::load_plan_document(s.view, std::move(*plan));
}

sync::SharedTree shared_plan_document(const ViewerSnapshot& view, const std::string& name) {
  auto it = view.documents.find(sync::encode_document_key(sync::doc::Plan{name}));
  return it == view.documents.end() ? nullptr : it->second;
}

void request(const RemoteWindowIo& io, sync::Document document) {
  if (!io.request) return;
  // The key is made first because the document is moved into the request below.
  auto key = sync::encode_document_key(document);
  // A refused request is asked again at the next refresh.
  (void)io.request(sync::control::Read{std::move(key), sync::PageRequest{std::move(document), std::nullopt, 0, sync::kPageBytes}});
}

// A completed write, against the host's plan `document` for its name.
void settle_write(RemotePlansState& s, const std::string& name, const std::string& written, const std::string& detail,
                  const sync::SharedTree& document) {
  // `document` may be null when the wait ran out with nothing shown; `plan` is then none and the
  // notice says the result differs.
  auto plan = plan_of(document.get(), name);
  if (plan && plan->content == written) {
    const plans::PlanDraft* draft = plans::find_plan_entry(s.view, name);
    // A draft edited after sending stays the draft.
    if (!draft || draft->text == written) {
      plans::finish_plan_save(s.view, std::move(*plan), detail);
    } else {
      // The view learns the host's new text and size without the save being finished, which would
      // treat the newer draft as the text that was written.
      s.view.notice = detail;
      plans::record_plan_size(s.view, name, written.size());
      plans::load_plan_document(s.view, std::move(*plan));
    }
    // Marks the document as applied, so the next frame does not load it a second time.
    s.plan_document = document;
    s.plan_document_name = name;
  } else {
    s.view.notice = detail + std::string(plans_text::kDiffers);
  }
  // Must stay last: `name` refers into the pending action, which this destroys.
  s.pending.reset();
}

// Runs every frame and moves the pending change on by one step. Without a reply, or with one still
// in progress, it changes nothing. A refusal or failure ends it with the host's reason, and a
// completed write also waits for a plan document to compare with.
void settle_pending(RemotePlansState& s, const RemoteWindowIo& io) {
  if (!s.pending) return;
  const ViewerSnapshot& view = *io.view;
  auto found = view.command_replies.find(s.pending->id);
  if (found == view.command_replies.end()) return;
  if (const auto* refused = std::get_if<sync::reply::CommandRefused>(&found->second)) {
    s.view.error = refused->detail;
    s.pending.reset();
    return;
  }
  const auto* receipt = std::get_if<sync::reply::CommandReceipt>(&found->second);
  if (!receipt) return;
  switch (receipt->outcome) {
    case manager::CommandState::Accepted:
    case manager::CommandState::Executing:
    case manager::CommandState::Queued: return;
    case manager::CommandState::Completed: break;
    // The remaining outcomes end the change here with the receipt's detail as the error; the draft
    // is not touched, so its text can be sent again.
    default:
      s.view.error = receipt->detail;
      s.pending.reset();
      return;
  }
  // An action that is not a plan action is a lifecycle command. It has no text to compare, so its
  // receipt alone settles it.
  const auto* plan = std::get_if<actions::Plan>(&s.pending->action);
  if (!plan) {
    s.view.notice = receipt->detail;
    s.pending.reset();
    return;
  }
  if (std::holds_alternative<actions::plan::Delete>(plan->action)) {
    plans::finish_plan_delete(s.view, plan->name);
    s.pending.reset();
    return;
  }
  // A copy, because settling destroys the action that holds the text.
  const std::string written = std::get<actions::plan::Write>(plan->action).content;
  const sync::SharedTree shown = shared_plan_document(view, plan->name);
  // Done once, in the first frame that sees the completed receipt. Later frames keep this time and
  // this document as the points to measure from.
  if (!s.pending->completed_at) {
    s.pending->completed_at = io.now;
    s.pending->shown_at_receipt = shown;
    request(io, sync::doc::Plan{plan->name});
    // The listing asked for when the write was sent was read before it.
    request(io, sync::doc::Plans{});
  }
  // The shown plan already holds the text (its document came with the receipt), another
  // revision of it has come, or none came in time: settle against what is shown. A host
  // serves an empty document while it still reads the file, and may send the plan it read
  // before the write anew; neither is the plan that follows the write.
  auto current = plan_of(shown.get(), plan->name);
  const bool holds_text = current && current->content == written;
  const auto at_receipt = plan_of(s.pending->shown_at_receipt.get(), plan->name);
  // Both pointer and revision must differ. If r1 was shown at the receipt, r1 sent anew in another
  // object does not count, while r2 does. If nothing readable was shown then, any readable plan
  // that comes later counts.
  const bool newer = current && shown != s.pending->shown_at_receipt &&
                     (!at_receipt || at_receipt->revision != current->revision);
  // A new plan settles once the host's listing holds it too, so the list shows it at once.
  const bool listed = plan->expected_revision ||
                      std::any_of(s.view.entries.begin(), s.view.entries.end(),
                                  [&](const plans::PlanFileEntry& e) { return e.name == plan->name; });
  const auto since = io.now - *s.pending->completed_at;
  // The time limit overrides both conditions, so a plan that never arrives or is never listed
  // cannot keep the page waiting for ever.
  if (((holds_text || newer) && listed) || since >= kPlanSettleWait) {
    settle_write(s, plan->name, written, receipt->detail, shown);
    return;
  }
  // A window at rest may draw no other frame: the wait's end asks for one.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(kPlanSettleWait - since);
  // Rounded up so the frame does not come before the limit: 0.4 ms left asks for 1 ms, not 0.
  ui::request_repaint_within(static_cast<int>(left.count()));
}

// The lifecycle command of the open plan, or the refusal's text.
std::expected<manager::PlanStatusCommand, std::string> lifecycle_command(const RemotePlansState& s,
                                                                         const plans::PlanIndex& index,
                                                                         std::span<const plans::PlanTask> tasks,
                                                                         plans::WorkspaceId workspace,
                                                                         const std::string& name, bool reopen) {
  // Both expected revisions are taken from what the view holds, so the plan must be the selected
  // one, with its document open and its metadata in the index; otherwise the caller gets a text
  // asking to wait.
  const plans::PlanMetadata* m = plans::find_plan_metadata(index, workspace, name);
  if (!s.view.selected || *s.view.selected != name || !s.view.open_document || !m)
    return std::unexpected(std::string(plans_text::kWaitForMetadata));
  manager::PlanStatusCommand c;
  c.name = name;
  c.action = reopen ? plans::PlanStatusAction::Reopen : plans::PlanStatusAction::Complete;
  c.workspace_id = workspace;
  c.owner_group_id = m->owner_group_id;
  c.expected_content_revision = s.view.open_document->revision;
  c.expected_metadata_revision = m->metadata_revision;
  const std::string text(text::trim_white_space(s.lifecycle_text));
  (reopen ? c.reason : c.note) = text;
  const std::string waiver(text::trim_white_space(s.waiver_text));
  // Waivers go only with a completion, and only when the waiver text is more than white space.
  // Each unfinished task of this workspace gives one waiver for each required link to the plan,
  // all with the same text: a task linked under two roles adds two.
  if (!reopen && !waiver.empty())
    for (const plans::PlanTask& task : tasks) {
      if (task.workspace_id != workspace || task.done) continue;
      for (const plans::PlanLink& link : task.plan_links)
        if (link.name == name && link.requirement == plans::PlanLinkRequirement::Required)
          c.waivers.push_back(plans::PlanWaiver{task.id, link.role, waiver, "", 0});
    }
  return c;
}

}  // namespace

// Reads the host's list in its own order, repeated names included; a null document or one without
// a "plans" array gives an empty list.
std::vector<plans::PlanSummary> read_plan_entries(const json::Value* document) {
  std::vector<plans::PlanSummary> out;
  const json::Value* list = document ? member(*document, "plans") : nullptr;
  if (!list || !list->is_array()) return out;
  for (const json::Value& e : *list) {
    auto name = text_member(&e, "name");
    auto bytes = unsigned_member(e, "bytes");
    auto updated = unsigned_member(e, "updated");
    // An entry lacking its name, size or time is skipped and the rest still count. A missing title
    // becomes empty, and a missing revision stays none.
    if (!name || !bytes || !updated) continue;
    out.push_back({std::move(*name), text_member(&e, "title").value_or(""), text_member(&e, "revision"), *bytes,
                   *updated});
  }
  return out;
}

// Returns the task the user asked to open, for the caller to show. The host's documents are
// applied and the pending change settled before drawing, so the page shows this frame's state.
std::optional<plans::TaskId> show_remote_plans(RemotePlansState& s, manager::ProjectionCache& projection,
                                               const RemoteWindowIo& io, const store::Workspace* workspace,
                                               bool administration) {
  const ViewerSnapshot& view = *io.view;
  if (!workspace) {
    ImGui::TextUnformatted(plans_text::kLoading.data());
    if (io.lines) io.lines->emplace_back(plans_text::kLoading);
    return std::nullopt;
  }
  // After a change of workspace the remembered documents say nothing about the new view state, so
  // they are dropped and both are read and asked for again.
  if (plans::bind_plans_workspace(s.view, workspace->id, workspace->directory)) {
    s.plans_document.reset();
    s.plan_document.reset();
    s.refreshed_at.reset();
  }
  if (s.plan_to_open) {
    if (plans::select_plan(s.view, *s.plan_to_open)) s.refreshed_at.reset();
    s.plan_to_open.reset();
  }
  // One shared null value stands in until the manager document comes, so the projection sees the
  // same pointer each frame and the index below always exists.
  static const auto kNull = std::make_shared<const json::Value>(nullptr);
  sync::SharedTree manager_document = kNull;
  if (auto it = view.documents.find(sync::encode_document_key(sync::doc::Manager{})); it != view.documents.end() && it->second)
    manager_document = it->second;
  const auto sections = manager::project_manager_sections(projection, manager_document);
  const plans::PlanIndex& index = sections->snapshot.plan_index;
  const std::vector<plans::PlanTask> tasks = manager::plan_tasks_of(sections->snapshot.tasks);

  // The list is applied before `settle_pending`, which looks for a newly created plan in
  // `s.view.entries`; a listing that came this frame can thus settle it at once.
  if (auto it = view.documents.find(sync::encode_document_key(sync::doc::Plans{})); it != view.documents.end())
    apply_plans_document(s, it->second);
  if (s.view.selected) apply_plan_document(s, shared_plan_document(view, *s.view.selected));
  settle_pending(s, io);

  // Read after settling, so a change that settled in this frame no longer blocks editing.
  // `s.pending` has room for one change, hence the controls stay off while it is taken.
  const bool waiting = s.pending.has_value();
  if (waiting) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::to_imvec4(ui::palette::kRose));
    ImGui::TextWrapped("%s", plans_text::kWaiting.data());
    ImGui::PopStyleColor();
    if (io.lines) io.lines->emplace_back(plans_text::kWaiting);
  }
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const bool editable = administration && !waiting;
  plans::PlansView page{s.view,
                        s.lifecycle_text,
                        s.waiver_text,
                        plans::PlansViewWorkspace{workspace->directory, workspace->id, workspace->group_ids,
                                                  workspace->groups},
                        index,
                        tasks,
                        editable,
                        editable,
                        {},
                        wall.count() > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(wall.count()))
                                         : std::nullopt};
  page.controls = io.controls;
  const std::vector<plans::PlansPageAction> page_actions = plans::show_workspace_plans(page);

  std::optional<plans::TaskId> show_task;
  // Returns true only when the action was handed over, so callers clear the user's input on
  // success and keep it otherwise.
  const auto send = [&](actions::Action action) {
    if (!administration || !io.submit) return false;
    auto sent = io.submit(action);
    if (!sent) {
      s.view.error = sent.error();
      return false;
    }
    // The whole action is kept, not just its id: settling later needs its name, text and expected
    // revision.
    s.pending = PendingPlanChange{*sent, std::move(action), std::nullopt, nullptr};
    s.view.error.clear();
    s.refreshed_at.reset();
    return true;
  };
  for (const plans::PlansPageAction& a : page_actions) {
    switch (a.kind) {
      case Kind::Select:
        if (plans::select_plan(s.view, a.name)) s.refreshed_at.reset();
        break;
      case Kind::BeginEdit:
        if (auto refused = plans::begin_plan_edit(s.view)) s.view.error = *refused;
        break;
      case Kind::Save: {
        const auto draft = plans::selected_draft(s.view);
        if (!draft) break;
        // The revision the host's plan is expected to have. With a draft from r1 and the host's r2
        // open, a plain save expects r1 and an overwrite expects r2. A draft whose plan is missing
        // expects none and goes out as a new plan.
        std::optional<std::string> expected = draft->base_revision;
        if (plans::selected_draft_missing(s.view))
          expected.reset();
        else if (a.overwrite)
          expected = s.view.open_document ? std::optional(s.view.open_document->revision) : std::nullopt;
        send(actions::Plan{draft->name, std::move(expected), actions::plan::Write{draft->text}});
        break;
      }
      case Kind::DiscardDraft: plans::discard_selected_draft(s.view); break;
      case Kind::ReloadFromDisk:
        plans::discard_selected_draft(s.view);
        s.plan_document.reset();  // the shown host plan is applied again
        s.refreshed_at.reset();
        break;
      case Kind::Create: {
        const std::string title(text::trim_white_space(s.view.new_plan_title));
        auto name = plans::plan_file_name_from_title(title);
        if (!name) {
          s.view.error = name.error();
          break;
        }
        // Creating would add another unsaved text, so it stops when this name already has a draft
        // or the limit is reached.
        if (plans::has_plan_draft(s.view, *name) || plans::unsaved_text_count(s.view) >= plans::kMaxUnsavedPlanTexts) {
          s.view.error = std::string(plans_text::kRecoverFirst);
          break;
        }
        // `send` checks this too, but by then the selection would have moved to a plan that was
        // never sent.
        if (!administration) break;
        (void)plans::select_plan(s.view, *name);
        // The title "Road map" gives a file with the heading "# Road map" and an empty line. A
        // failed send keeps the typed title.
        if (send(actions::Plan{*name, std::nullopt, actions::plan::Write{"# " + title + "\n\n"}}))
          s.view.new_plan_title.clear();
        break;
      }
      case Kind::RequestDelete: plans::request_plan_delete(s.view, a.name); break;
      case Kind::KeepPlan: plans::cancel_plan_delete(s.view); break;
      case Kind::Delete:
        // The delete carries the revision of the open document, so only the plan that is selected
        // and loaded can be deleted.
        if (s.view.selected == a.name && s.view.open_document) {
          plans::cancel_plan_delete(s.view);
          send(actions::Plan{a.name, s.view.open_document->revision, actions::plan::Delete{}});
        }
        break;
      case Kind::Refresh:
        s.view.notice.clear();
        // With the pointers cleared, the documents already held are applied again next frame, even
        // if the host sends nothing new.
        s.plans_document.reset();
        s.plan_document.reset();
        s.refreshed_at.reset();
        break;
      case Kind::DiscardLeftover: plans::discard_leftover_draft(s.view, a.position); break;
      case Kind::CompletePlan:
      case Kind::ReopenPlan: {
        auto command = lifecycle_command(s, index, tasks, workspace->id, a.name, a.kind == Kind::ReopenPlan);
        if (!command) {
          s.view.error = command.error();
          break;
        }
        // The typed note and waiver are cleared only once sent, so a failed send does not lose
        // them.
        if (send(actions::Manager{manager::ManagerCommand{std::move(*command)}})) {
          s.lifecycle_text.clear();
          s.waiver_text.clear();
        }
        break;
      }
      case Kind::OpenTask: show_task = a.task; break;
    }
  }

  // Placed after the actions so that a reset of `refreshed_at` above asks in this same frame.
  // While disconnected the reset is kept, and the first connected frame asks.
  if (view_connected(view.status) && (!s.refreshed_at || io.now - *s.refreshed_at >= kDocumentRefresh)) {
    s.refreshed_at = io.now;
    request(io, sync::doc::Plans{});
    // A plan being created is asked for once its receipt says it is written: asked before,
    // the host refuses it as missing, and the viewer then holds the next ask back longer
    // than the write waits for its plan.
    if (s.view.selected && !creating(s, *s.view.selected)) request(io, sync::doc::Plan{*s.view.selected});
  }
  return show_task;
}

}  // namespace kestrane::remote
