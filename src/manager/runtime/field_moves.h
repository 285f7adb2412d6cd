// Task fields moved into plan files and back, and the plan files that an interrupted move
// left behind (orphans).
//
// A move writes a new plan file whose first line is a journal header (which task, task
// revision and field the text came from, the text's size and FNV-1a digest), then the
// text; only then does the task change, through the save gate, to hold a pinned reference
// in place of the text. When the gate does not admit the change the file stays without a
// task pointing at it: an orphan. The start-up scan lists the orphans; the user (or a
// remote viewer) relinks one to its task, finishing the move, or removes it.
//
// Each operation comes in steps, so that the window runs its plan I/O on the plans worker
// (plans/plan_jobs.h): a check of the task in the frame, the file work (read in pages of
// 32,768 bytes, each page checked against the whole file's revision and length; a write;
// a delete) on the worker, then the change through the save gate in a later frame. The
// compositions below run all three at once, for callers off the frame loop. A move whose file
// is written but whose task change never comes (the program ended between) leaves an
// orphan, which the start-up scan offers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "manager/engine/engine.h"
#include "manager/runtime/runtime.h"

namespace kestrane::manager {

inline constexpr std::string_view kFieldMoveHeaderPrefix = "<!-- kestrane-field-move-v1 ";
inline constexpr std::string_view kFieldMoveHeaderSuffix = " -->";
inline constexpr std::uint64_t kPlanReadPage = 32768;

// "Description" or "AcceptanceCriteria".
std::string_view task_field_name(TaskField field);

// The journal header line (without its line feed) for a move of `body`.
std::string field_move_header(TaskId task, std::uint64_t task_revision, TaskField field, std::string_view body);

// The rest of the first whitespace-separated token of `header` that begins with `key`
// (such as "field="); none when no token does.
std::optional<std::string_view> find_header_value(std::string_view header, std::string_view key);

// Checks a pinned plan's whole content against the task it belongs to and the journal's
// size and digest; the body (a slice of `content`) or why not.
Outcome<std::string_view> verify_pinned_field_plan(std::string_view content, TaskId task,
                                                   std::uint64_t source_task_revision, TaskField field,
                                                   std::uint64_t expected_length, std::string_view expected_digest);

// Moves the field's text into a new plan named from `title`: "Moved task field to
// plans/{name}.md at revision {revision}", or a refusal. When the file was written but the
// task change was not admitted: "uncertain, effect may exist: plan file {name} was created
// but task state was not admitted; startup orphan recovery will offer it: {reason}".
Outcome<std::string> move_task_field_to_plan_gated(ManagerRuntime& runtime, std::string_view workspace_dir,
                                                   ManagerActor actor, TaskId task, std::uint64_t expected_revision,
                                                   TaskField field, std::string_view title);

// Brings a moved field's text back from its pinned plan (the file is kept):
// "Re-inlined {field} from pinned plan {name}".
Outcome<std::string> reinline_task_field_gated(ManagerRuntime& runtime, std::string_view workspace_dir,
                                               ManagerActor actor, TaskId task, std::uint64_t expected_revision,
                                               TaskField field);

// The steps of a move: the file to write, made from the task as it is (no I/O); the write
// (the new file's revision, or "A plan named {name} already exists; nothing was written");
// the task's change to the reference.
struct FieldMoveWrite {
  std::string name;
  std::string content;  // the journal header line, then the field's text
  std::string excerpt;
};
Outcome<FieldMoveWrite> prepare_field_move(const ManagerSnapshot& snapshot, TaskId task, std::uint64_t expected_revision,
                                           TaskField field, std::string_view title);
Outcome<std::string> write_field_move_plan(std::string_view workspace_dir, const FieldMoveWrite& write);
Outcome<std::string> finish_field_move_gated(ManagerRuntime& runtime, ManagerActor actor, TaskId task,
                                             std::uint64_t expected_revision, TaskField field,
                                             const FieldMoveWrite& write, const Outcome<std::string>& written);

// The steps of a re-inline: the task's reference (no I/O); the pinned plan read whole and
// checked against its journal, giving the field's text; the task's change.
Outcome<plans::PlanFieldReference> field_reference_to_reinline(const ManagerSnapshot& snapshot, TaskId task,
                                                                std::uint64_t expected_revision, TaskField field);
Outcome<std::string> read_reinline_body(std::string_view workspace_dir, TaskId task, TaskField field,
                                        const plans::PlanFieldReference& reference);
Outcome<std::string> finish_reinline_gated(ManagerRuntime& runtime, ManagerActor actor, TaskId task,
                                           std::uint64_t expected_revision, TaskField field, std::string_view name,
                                           const Outcome<std::string>& body);

// A workspace's identity and its folder, for the start-up scan.
struct WorkspaceFolder {
  WorkspaceId id = 0;
  std::string folder;
};

// Replaces the runtime's orphan list with the plans of these workspaces whose first line
// is a valid journal header and that no task references.
void scan_field_move_orphans(ManagerRuntime& runtime, std::span<const WorkspaceFolder> workspaces);

// Finishes an interrupted move: the orphan becomes its task's reference, if the task is
// still at the journal's revision.
Outcome<void> relink_field_move_orphan(ManagerRuntime& runtime, std::string_view workspace_dir, ManagerActor actor,
                                       FieldMoveOrphan orphan);

// The steps of a relink: the orphan's file read whole and checked against its journal;
// the task's change, which drops the orphan from the list.
Outcome<void> check_orphan_plan(std::string_view workspace_dir, const FieldMoveOrphan& orphan);
Outcome<void> finish_orphan_relink_gated(ManagerRuntime& runtime, ManagerActor actor, const FieldMoveOrphan& orphan,
                                         const Outcome<void>& checked);

// The steps of a removal: whether the orphan may go (no I/O); its file read whole, checked
// against its journal and deleted; the orphan dropped from the list.
Outcome<void> check_orphan_removal(const ManagerRuntime& runtime, WorkspaceId workspace, const FieldMoveOrphan& orphan);
Outcome<void> delete_orphan_plan(std::string_view workspace_dir, const FieldMoveOrphan& orphan);
void forget_field_move_orphan(ManagerRuntime& runtime, const FieldMoveOrphan& orphan);

// Deletes an orphan's file after checking it against its journal; no manager state
// changes.
Outcome<void> remove_field_move_orphan(ManagerRuntime& runtime, std::string_view workspace_dir,
                                       WorkspaceId workspace, const FieldMoveOrphan& orphan);

}  // namespace kestrane::manager
