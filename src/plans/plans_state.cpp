/*
 * Changes and answers questions about one PlansState through free functions that keep no state of
 * their own. Binding a workspace empties the per-folder parts, listings then refresh entries, and
 * a selection or read fills the open document. Drafts live apart from the open document, keyed by
 * plan name, so losing the document or the file leaves their text alone. Functions that may refuse
 * return a message, and an empty optional means there is nothing to report. Reading and writing
 * files is the caller's part, before the matching load, record or finish call.
 */
#include "plans/plans_state.h"

#include <algorithm>

namespace kestrane::plans {
namespace {

bool listed(const PlansState& s, std::string_view name) {
  return std::any_of(s.entries.begin(), s.entries.end(),
                     [&](const PlanFileEntry& e) { return e.name == name; });
}

// The count is checked before a draft is added, so with 7 pieces another edit may start and with 8
// it is refused.
std::optional<std::string> limit_refusal(const PlansState& s) {
  const std::size_t n = unsaved_text_count(s);
  if (n < kMaxUnsavedPlanTexts) return std::nullopt;
  return "You already have " + std::to_string(n) +
         " pieces of unsaved plan text, which is the limit. Save, copy or discard one before "
         "starting another edit, so nothing is dropped silently.";
}

}  // namespace

// A different identifier or a different folder alone is enough to rebind; the same pair returns
// false and leaves the state untouched.
bool bind_plans_workspace(PlansState& s, WorkspaceId workspace, std::string_view folder) {
  if (s.bound_workspace && s.bound_workspace->workspace_id == workspace &&
      s.bound_workspace->folder == folder)
    return false;
  // Must run before the binding is replaced, since each leftover records the old folder. The texts
  // are moved out, so the drafts are hollow until cleared below. The unsaved count stays the same,
  // as each draft becomes one leftover.
  if (s.bound_workspace)
    for (auto& [name, draft] : s.drafts)
      s.leftover_drafts.push_back(LeftoverDraft{s.bound_workspace->folder, name, std::move(draft.text)});
  s.bound_workspace = BoundWorkspace{std::string(folder), workspace};
  s.drafts.clear();
  s.entries.clear();
  s.titles.clear();
  s.listing_truncated = false;
  s.selected.reset();
  s.open_document.reset();
  s.conflict_revision.reset();
  s.pending_delete.reset();
  s.error.clear();
  s.notice.clear();
  return true;
}

void apply_plan_listing(PlansState& s, std::vector<PlanFileEntry> entries, bool truncated) {
  s.entries = std::move(entries);
  s.listing_truncated = truncated;
  std::erase_if(s.titles, [&](const auto& t) { return !listed(s, t.first); });
  if (truncated) return;  // the names it lacks may only have been cut off
  for (auto& [name, draft] : s.drafts) draft.missing = !listed(s, name);
  // A vanished plan with a draft stays selected so its text can still be reached; only the
  // document closes. Without a draft the selection goes too.
  if (s.selected && !listed(s, *s.selected)) {
    if (has_plan_draft(s, *s.selected)) {
      s.open_document.reset();
    } else {
      s.selected.reset();
      s.open_document.reset();
      s.pending_delete.reset();
    }
  }
}

// A cached title counts as current only while both size and update time equal the listed ones; a
// change in either asks for a new read.
std::vector<std::string> plans_needing_titles(const PlansState& s) {
  std::vector<std::string> out;
  for (const auto& e : s.entries) {
    const auto it = s.titles.find(e.name);
    if (it == s.titles.end() || it->second.bytes != e.bytes || it->second.updated != e.updated)
      out.push_back(e.name);
  }
  return out;
}

void record_plan_title(PlansState& s, std::string_view name, std::string title) {
  const auto e = std::find_if(s.entries.begin(), s.entries.end(),
                              [&](const PlanFileEntry& x) { return x.name == name; });
  // The plan may have left the list since its title was read; such a title is dropped, so titles
  // hold listed names only.
  if (e == s.entries.end()) return;
  s.titles[e->name] = CachedPlanTitle{e->bytes, e->updated, std::move(title)};
}

std::string_view plan_display_title(const PlansState& s, std::string_view name) {
  const auto it = s.titles.find(name);
  return it == s.titles.end() ? name : std::string_view(it->second.title);
}

void clear_plan_titles(PlansState& s) { s.titles.clear(); }

std::optional<std::string> select_plan(PlansState& s, std::string_view name) {
  if (s.selected && *s.selected == name) return std::nullopt;
  s.selected = std::string(name);
  s.open_document.reset();
  s.conflict_revision.reset();
  s.pending_delete.reset();
  s.notice.clear();
  return std::string(name);
}

void load_plan_document(PlansState& s, PlanDocument document) {
  // A read that finishes after the selection moved to another plan is ignored.
  if (!s.selected || *s.selected != document.name) return;
  if (PlanDraft* d = find_plan_entry(s, document.name)) d->missing = false;
  s.open_document = std::move(document);
}

void record_plan_read_failure(PlansState& s, std::string_view name, std::string failure) {
  s.error = std::move(failure);
  // With a draft, the failure marks it missing and keeps the selection; without one, the plan is
  // deselected if it was the selected one.
  if (PlanDraft* d = find_plan_entry(s, name)) {
    s.open_document.reset();
    d->missing = true;
  } else if (s.selected && *s.selected == name) {
    s.selected.reset();
    s.open_document.reset();
  }
}

// The document is moved last because its name and size are still needed by the steps before.
void finish_plan_save(PlansState& s, PlanDocument document, std::string notice) {
  s.drafts.erase(document.name);
  record_plan_size(s, document.name, document.content.size());
  s.conflict_revision.reset();
  s.error.clear();
  s.notice = std::move(notice);
  s.selected = document.name;
  s.open_document = std::move(document);
}

// Changes the size in the entry and in the cached title together, so the pair still matches and
// plans_needing_titles does not ask for this plan because of the size.
void record_plan_size(PlansState& s, std::string_view name, std::uint64_t bytes) {
  const auto e = std::find_if(s.entries.begin(), s.entries.end(), [&](const PlanFileEntry& x) { return x.name == name; });
  if (e == s.entries.end()) return;
  e->bytes = bytes;
  // The title read for the old size stays the title shown.
  if (auto t = s.titles.find(e->name); t != s.titles.end()) t->second.bytes = bytes;
}

void set_conflict_revision(PlansState& s, std::string revision) { s.conflict_revision = std::move(revision); }

std::optional<std::string> plans_read_only_reason(bool settings_loaded) {
  if (settings_loaded) return std::nullopt;
  return "Plans are read-only in this session because workspace settings did not load.";
}

std::size_t unsaved_text_count(const PlansState& s) { return s.drafts.size() + s.leftover_drafts.size(); }

std::optional<std::string> begin_plan_edit(PlansState& s) {
  // An existing draft is kept as it is, and this test comes before the limit, so returning to it
  // is never refused. An empty result therefore does not prove that a draft was begun.
  if (!s.open_document || has_plan_draft(s, s.open_document->name)) return std::nullopt;
  if (auto refused = limit_refusal(s)) return refused;
  // The content is stored twice, as the text to edit and as the base that plan_draft_changed
  // compares it with.
  s.drafts[s.open_document->name] =
      PlanDraft{s.open_document->content, s.open_document->revision, false, s.open_document->content};
  s.conflict_revision.reset();
  s.notice.clear();
  return std::nullopt;
}

// The open document stays, so the file's text as last loaded is available again.
void discard_selected_draft(PlansState& s) {
  if (s.selected) s.drafts.erase(*s.selected);
  s.conflict_revision.reset();
}

const PlanDraft* find_plan_entry(const PlansState& s, std::string_view name) {
  const auto it = s.drafts.find(name);
  return it == s.drafts.end() ? nullptr : &it->second;
}

PlanDraft* find_plan_entry(PlansState& s, std::string_view name) {
  const auto it = s.drafts.find(name);
  return it == s.drafts.end() ? nullptr : &it->second;
}

bool has_plan_draft(const PlansState& s, std::string_view name) { return find_plan_entry(s, name) != nullptr; }

bool plan_draft_changed(const PlansState& s, std::string_view name) {
  const PlanDraft* d = find_plan_entry(s, name);
  return d && (d->missing || d->text != d->base_text);
}

// The view points into the selected name and is valid only until the selection changes.
std::optional<std::string_view> selected_draft_name(const PlansState& s) {
  if (!s.selected || !has_plan_draft(s, *s.selected)) return std::nullopt;
  return std::string_view(*s.selected);
}

std::optional<SelectedDraft> selected_draft(const PlansState& s) {
  if (!s.selected) return std::nullopt;
  const PlanDraft* d = find_plan_entry(s, *s.selected);
  if (!d) return std::nullopt;
  return SelectedDraft{*s.selected, d->text, d->base_revision};
}

bool selected_draft_missing(const PlansState& s) {
  if (!s.selected) return false;
  const PlanDraft* d = find_plan_entry(s, *s.selected);
  return d && d->missing;
}

std::vector<std::string> draft_names(const PlansState& s) {
  std::vector<std::string> out;
  for (const auto& [name, draft] : s.drafts) out.push_back(name);
  return out;
}

// Judged by the current entries and not by the missing mark, so after a truncated listing a name
// that was cut off appears here too.
std::vector<std::string> drafts_without_files(const PlansState& s) {
  std::vector<std::string> out;
  for (const auto& [name, draft] : s.drafts)
    if (!listed(s, name)) out.push_back(name);
  return out;
}

// Later leftovers move down by one: after discarding position 1 of 3, the former position 2 is
// position 1. A position past the end does nothing.
void discard_leftover_draft(PlansState& s, std::size_t position) {
  if (position < s.leftover_drafts.size())
    s.leftover_drafts.erase(s.leftover_drafts.begin() + static_cast<std::ptrdiff_t>(position));
}

void request_plan_delete(PlansState& s, std::string_view name) { s.pending_delete = std::string(name); }

void cancel_plan_delete(PlansState& s) { s.pending_delete.reset(); }

// The name must not be a view into this state, because the fields it could point to are reset
// before the notice is built from it. The plan's draft is dropped along with it.
void finish_plan_delete(PlansState& s, std::string_view name) {
  s.pending_delete.reset();
  s.drafts.erase(std::string(name));
  s.titles.erase(std::string(name));
  std::erase_if(s.entries, [&](const PlanFileEntry& e) { return e.name == name; });
  if (s.selected && *s.selected == name) {
    s.selected.reset();
    s.open_document.reset();
  }
  s.notice = "Deleted " + std::string(kPlansFolderName) + "/" + std::string(name) + ".md";
}

}  // namespace kestrane::plans
