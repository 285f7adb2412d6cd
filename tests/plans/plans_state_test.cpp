// The plans view state: binding, listings, titles, drafts and their limit, leftovers,
// selection and deletion, without any file.
#include <gtest/gtest.h>

#include "plans/plans_state.h"

namespace kestrane::plans {
namespace {

// The name doubles as the title, so it is copied twice, while revision and content are moved. The
// defaults "text" and "r1" are the base that later checks compare drafts with.
PlanDocument document(std::string name, std::string content = "text", std::string revision = "r1") {
  return PlanDocument{name, name, std::move(revision), std::move(content)};
}

// Gives a state bound to workspace 1 at "/ws" with one complete listing, where each plan has size
// 10 and time 100. Tests that check sizes or titles afterwards rely on those two numbers.
PlansState bound(std::vector<std::string> names = {}) {
  PlansState s;
  bind_plans_workspace(s, 1, "/ws");
  std::vector<PlanFileEntry> entries;
  for (auto& n : names) entries.push_back({n, 10, 100});
  apply_plan_listing(s, std::move(entries), false);
  return s;
}

// The order matters: a document is taken only for the selected plan, so selecting comes before
// loading, and the draft is begun from the loaded document. The ASSERT leaves only this helper;
// the calling test goes on after a failure.
void edit(PlansState& s, const std::string& name) {
  select_plan(s, name);
  load_plan_document(s, document(name));
  ASSERT_EQ(begin_plan_edit(s), std::nullopt);
}

TEST(PlansState, BindingKeepsOrCarriesDrafts) {
  PlansState s = bound({"a", "b"});
  // "b" is edited before "a", yet the names come back as a, b, so the order is by name and not by
  // when editing began.
  edit(s, "b");
  edit(s, "a");
  find_plan_entry(s, "a")->text = "my text";
  // Binding again to the same id and folder returns false and must leave drafts and selection
  // alone.
  EXPECT_FALSE(bind_plans_workspace(s, 1, "/ws"));
  EXPECT_EQ(draft_names(s), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.selected, "a");

  s.new_plan_title = "kept";
  EXPECT_TRUE(bind_plans_workspace(s, 1, "/ws-moved"));  // same id, other folder
  EXPECT_TRUE(s.drafts.empty());
  EXPECT_TRUE(s.entries.empty());
  EXPECT_FALSE(s.selected);
  EXPECT_EQ(s.new_plan_title, "kept");
  ASSERT_EQ(s.leftover_drafts.size(), 2u);
  // The leftover carries the old folder "/ws", which the state itself no longer holds after the
  // move.
  EXPECT_EQ(s.leftover_drafts[0], (LeftoverDraft{"/ws", "a", "my text"}));
  EXPECT_EQ(s.leftover_drafts[1].name, "b");
  // No drafts remain after the move, so the 2 comes from leftovers alone: they go on counting as
  // unsaved text.
  EXPECT_EQ(unsaved_text_count(s), 2u);
  // A position past the end is ignored. Discarding position 0 then shifts "b" to the front, so
  // positions are good only until the next discard.
  discard_leftover_draft(s, 5);
  EXPECT_EQ(s.leftover_drafts.size(), 2u);
  discard_leftover_draft(s, 0);
  EXPECT_EQ(s.leftover_drafts[0].name, "b");
}

TEST(PlansState, UnsavedTextLimit) {
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) names.push_back("p" + std::to_string(i));
  PlansState s = bound(names);
  // Eight of the nine plans get a draft, and the check inside edit() shows that the eighth is
  // still allowed. None of the texts is changed, yet all eight become leftovers on the next bind.
  for (int i = 0; i < 8; ++i) edit(s, names[static_cast<std::size_t>(i)]);
  bind_plans_workspace(s, 2, "/other");  // 8 leftovers
  std::vector<PlanFileEntry> entries = {{"x", 1, 1}, {"y", 1, 1}};
  apply_plan_listing(s, entries, false);
  discard_leftover_draft(s, 0);
  discard_leftover_draft(s, 0);  // 6 leftovers
  edit(s, "x");
  edit(s, "y");  // 6 + 2 = 8
  // "z" is not in the listing, but it can still be selected and loaded, so the limit is the only
  // thing that refuses the edit.
  select_plan(s, "z");
  load_plan_document(s, document("z"));
  const std::string refusal =
      "You already have 8 pieces of unsaved plan text, which is the limit. Save, copy or discard one "
      "before starting another edit, so nothing is dropped silently.";
  EXPECT_EQ(begin_plan_edit(s), refusal);
  EXPECT_FALSE(has_plan_draft(s, "z"));
  // One discard brings the sum to 5 leftovers + 2 drafts = 7, so the same call that was just
  // refused now succeeds and fills the eighth place.
  discard_leftover_draft(s, 0);
  EXPECT_EQ(begin_plan_edit(s), std::nullopt);
  EXPECT_TRUE(has_plan_draft(s, "z"));
}

TEST(PlansState, EditKeepsExistingDraft) {
  PlansState s = bound({"a"});
  edit(s, "a");
  find_plan_entry(s, "a")->text = "changed";
  s.conflict_revision = "r9";
  // The document on disk moves on to "r2" under an open draft. Beginning the edit again reports
  // success but must not replace the typed text or clear the noted conflict, or the user would
  // lose both.
  load_plan_document(s, document("a", "disk text", "r2"));
  EXPECT_EQ(begin_plan_edit(s), std::nullopt);
  EXPECT_EQ(find_plan_entry(s, "a")->text, "changed");
  EXPECT_EQ(s.conflict_revision, "r9");
}

TEST(PlansState, ListingsMarkDraftsAndSelection) {
  PlansState s = bound({"a", "b", "c"});
  edit(s, "a");
  apply_plan_listing(s, {{"b", 1, 1}}, true);  // truncated: nothing concluded
  EXPECT_FALSE(find_plan_entry(s, "a")->missing);
  EXPECT_EQ(s.selected, "a");
  // The same entries as before, now as a complete listing: the absence of "a" counts as proof that
  // its file is gone.
  apply_plan_listing(s, {{"b", 1, 1}}, false);
  EXPECT_TRUE(find_plan_entry(s, "a")->missing);
  EXPECT_TRUE(selected_draft_missing(s));
  EXPECT_EQ(s.selected, "a") << "a plan with a draft stays selected";
  // The document read earlier is dropped although "a" stays selected, so only the draft still
  // holds its text.
  EXPECT_FALSE(s.open_document);
  EXPECT_EQ(drafts_without_files(s), (std::vector<std::string>{"a"}));

  select_plan(s, "b");
  load_plan_document(s, document("b"));
  request_plan_delete(s, "b");
  // An empty but complete listing removes "b". With no draft to protect, the selection goes, and
  // so does the delete waiting for confirmation.
  apply_plan_listing(s, {}, false);
  EXPECT_FALSE(s.selected) << "a plan without a draft is deselected";
  EXPECT_FALSE(s.pending_delete);

  // The missing mark is not final: a listing that names the file again clears it.
  apply_plan_listing(s, {{"a", 1, 1}}, false);
  EXPECT_FALSE(find_plan_entry(s, "a")->missing);
}

TEST(PlansState, DocumentsFollowTheSelection) {
  PlansState s = bound({"a", "b"});
  select_plan(s, "a");
  // Selecting the plan already selected returns nothing, while a change of selection returns the
  // new name.
  EXPECT_EQ(select_plan(s, "a"), std::nullopt);
  load_plan_document(s, document("b"));
  EXPECT_FALSE(s.open_document) << "a document of another selection is dropped";
  EXPECT_EQ(select_plan(s, "b"), "b");

  edit(s, "a");
  // A failed read treats the two plans differently: "a" has a draft, so it is marked missing and
  // stays selected; "b" has none and is deselected.
  record_plan_read_failure(s, "a", "gone");
  EXPECT_EQ(s.error, "gone");
  EXPECT_TRUE(find_plan_entry(s, "a")->missing);
  EXPECT_EQ(s.selected, "a");
  select_plan(s, "b");
  record_plan_read_failure(s, "b", "unreadable");
  EXPECT_FALSE(s.selected);
}

// A draft is unsaved text once it differs from the file it was begun from, or the file is gone.
TEST(PlansState, ADraftIsUnsavedOnceItDiffersFromItsFile) {
  PlansState s = bound({"a"});
  edit(s, "a");
  EXPECT_TRUE(has_plan_draft(s, "a"));
  EXPECT_FALSE(plan_draft_changed(s, "a"));
  find_plan_entry(s, "a")->text += "more";
  EXPECT_TRUE(plan_draft_changed(s, "a"));
  // The test compares texts and keeps no "touched" flag: "text" to "textmore" is a change, and
  // going back to "text" undoes it.
  find_plan_entry(s, "a")->text = document("a").content;
  EXPECT_FALSE(plan_draft_changed(s, "a"));
  // The text equals its base again here, so the missing file alone makes the draft count as
  // unsaved.
  find_plan_entry(s, "a")->missing = true;
  EXPECT_TRUE(plan_draft_changed(s, "a"));
  EXPECT_FALSE(plan_draft_changed(s, "none"));
}

TEST(PlansState, SaveAndDelete) {
  PlansState s = bound({"a", "b"});
  edit(s, "a");
  // An old conflict and an old error are planted so that the checks below show the save clearing
  // both.
  s.conflict_revision = "x";
  s.error = "old";
  // A finished save ends the draft and makes the saved document the open one. In the list, the
  // size of "a" goes from 10 to 5, the length of "saved", while its time stays 100.
  finish_plan_save(s, document("a", "saved", "r2"), "Saved a.md at revision r2");
  EXPECT_FALSE(has_plan_draft(s, "a"));
  EXPECT_FALSE(s.conflict_revision);
  EXPECT_TRUE(s.error.empty());
  EXPECT_EQ(s.open_document->content, "saved");
  // The list gives the size written before the folder is listed again.
  EXPECT_EQ(s.entries[0], (PlanFileEntry{"a", 5, 100}));
  EXPECT_EQ(s.entries[1], (PlanFileEntry{"b", 10, 100}));

  record_plan_title(s, "b", "Bee");
  // "zzz" is not listed, so its title has no effect and the display falls back to the plain name.
  record_plan_title(s, "zzz", "ignored");
  EXPECT_EQ(plan_display_title(s, "b"), "Bee");
  EXPECT_EQ(plan_display_title(s, "zzz"), "zzz");
  edit(s, "b");
  request_plan_delete(s, "b");
  // Deleting takes everything kept under the name: draft, selection, list entry and title. The
  // display title of "b" is therefore "b" again and no longer "Bee".
  finish_plan_delete(s, "b");
  EXPECT_FALSE(has_plan_draft(s, "b"));
  EXPECT_FALSE(s.selected);
  EXPECT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(plan_display_title(s, "b"), "b");
  EXPECT_EQ(s.notice, "Deleted plans/b.md");
  EXPECT_EQ(plans_read_only_reason(false), "Plans are read-only in this session because workspace settings did not load.");
  EXPECT_EQ(plans_read_only_reason(true), std::nullopt);
}

TEST(PlansState, TitlesAreReadOnlyForChangedFiles) {
  PlansState s = bound({"a", "b"});
  EXPECT_EQ(plans_needing_titles(s), (std::vector<std::string>{"a", "b"}));
  record_plan_title(s, "a", "A");
  record_plan_title(s, "b", "B");
  EXPECT_TRUE(plans_needing_titles(s).empty());
  // "a" comes back with the same size and time and keeps its title. "b" grows from 10 to 11 at the
  // same time 100, and the size alone is enough to ask for its title again.
  apply_plan_listing(s, {{"a", 10, 100}, {"b", 11, 100}}, false);
  EXPECT_EQ(plans_needing_titles(s), (std::vector<std::string>{"b"}));
  // A title is dropped with its file, so the map does not grow with plans that are gone.
  apply_plan_listing(s, {{"a", 10, 100}}, false);
  EXPECT_EQ(s.titles.count("b"), 0u);
  clear_plan_titles(s);
  EXPECT_EQ(plans_needing_titles(s), (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace kestrane::plans
