// The model behind the plans page of one workspace: the last listing of its plans folder,
// the cached titles, the selected plan and its loaded document, the user's unsaved drafts
// with their conflict and missing marks, drafts left from a workspace shown earlier, a
// pending delete confirmation, and the page's error and notice lines.
//
// Built around one rule: unsaved plan text is never dropped silently. A draft survives
// reloads, the disappearance of its file and a switch of workspace (it becomes a leftover
// draft), and there are at most 8 pieces of unsaved text, so the user saves, copies or
// discards one before starting another edit.
//
// No operation does input or output; the page driver feeds the state with what it listed
// and read. A state belongs to the UI thread and to the one view that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plans.h"
#include "plans/records.h"

namespace kestrane::plans {

inline constexpr std::size_t kMaxUnsavedPlanTexts = 8;

struct PlanDraft {
  std::string text;
  std::string base_revision;  // the revision of the file the text was started from
  bool missing = false;       // the file was absent at the last complete listing or read
  std::string base_text;      // the file's text the draft was started from
  bool operator==(const PlanDraft&) const = default;
};

struct LeftoverDraft {
  std::string folder;  // the workspace folder the draft belonged to
  std::string name;
  std::string text;
  bool operator==(const LeftoverDraft&) const = default;
};

struct CachedPlanTitle {
  std::uint64_t bytes = 0;
  std::uint64_t updated = 0;
  std::string title;
};

struct BoundWorkspace {
  std::string folder;
  WorkspaceId workspace_id = 0;
};

struct SelectedDraft {
  std::string name;
  std::string text;
  std::string base_revision;
};

struct PlansState {
  std::vector<PlanFileEntry> entries;
  bool listing_truncated = false;
  // Looked up by a name's view, so that a lookup builds no key.
  std::map<std::string, CachedPlanTitle, std::less<>> titles;
  std::map<std::string, PlanDraft, std::less<>> drafts;
  std::vector<LeftoverDraft> leftover_drafts;
  std::optional<BoundWorkspace> bound_workspace;
  std::optional<std::string> selected;
  std::optional<PlanDocument> open_document;
  std::optional<std::string> conflict_revision;
  std::optional<std::string> pending_delete;
  std::string new_plan_title;
  std::string error;
  std::string notice;
};

// --- binding and listing ---------------------------------------------------------------

// Whether the binding changed; a change turns every draft into a leftover of the previous
// folder and empties the listing, titles and selection.
bool bind_plans_workspace(PlansState& s, WorkspaceId workspace, std::string_view folder);
void apply_plan_listing(PlansState& s, std::vector<PlanFileEntry> entries, bool truncated);
std::vector<std::string> plans_needing_titles(const PlansState& s);
void record_plan_title(PlansState& s, std::string_view name, std::string title);
std::string_view plan_display_title(const PlansState& s, std::string_view name);
void clear_plan_titles(PlansState& s);

// --- selection and documents -----------------------------------------------------------

// The name when the selection changed (the caller then reads it), else nothing.
std::optional<std::string> select_plan(PlansState& s, std::string_view name);
void load_plan_document(PlansState& s, PlanDocument document);
void record_plan_read_failure(PlansState& s, std::string_view name, std::string failure);
// A plan written as it is shown (saved, or just created): its draft goes, it is selected
// and open, its listed size is the written text's, and the notice says what happened.
void finish_plan_save(PlansState& s, PlanDocument document, std::string notice);
// A listed plan whose file now holds `bytes`: the list says so before the next listing.
void record_plan_size(PlansState& s, std::string_view name, std::uint64_t bytes);
void set_conflict_revision(PlansState& s, std::string revision);
std::optional<std::string> plans_read_only_reason(bool settings_loaded);

// --- drafts ----------------------------------------------------------------------------

std::size_t unsaved_text_count(const PlansState& s);
std::optional<std::string> begin_plan_edit(PlansState& s);
void discard_selected_draft(PlansState& s);
const PlanDraft* find_plan_entry(const PlansState& s, std::string_view name);
PlanDraft* find_plan_entry(PlansState& s, std::string_view name);
bool has_plan_draft(const PlansState& s, std::string_view name);
// Whether the plan's draft holds text its file does not: changed since the edit began, or
// its file gone. A draft just begun is no unsaved text yet.
bool plan_draft_changed(const PlansState& s, std::string_view name);
std::optional<std::string_view> selected_draft_name(const PlansState& s);
std::optional<SelectedDraft> selected_draft(const PlansState& s);
bool selected_draft_missing(const PlansState& s);
std::vector<std::string> draft_names(const PlansState& s);
std::vector<std::string> drafts_without_files(const PlansState& s);
void discard_leftover_draft(PlansState& s, std::size_t position);

// --- deleting --------------------------------------------------------------------------

void request_plan_delete(PlansState& s, std::string_view name);
void cancel_plan_delete(PlansState& s);
void finish_plan_delete(PlansState& s, std::string_view name);

}  // namespace kestrane::plans
