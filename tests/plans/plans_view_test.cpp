// The plans page and editor drawn headless with a real Dear ImGui context and the real
// fonts: what each state shows, which controls are enabled, and what clicks record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <new>

#include "plans/view/plans_view.h"
#include "support/allocation_count.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"


namespace kestrane::plans {
namespace {

using Kind = PlansPageAction::Kind;
using kestrane::testing::capture_text;
using ui::testing::drawn_glyphs;
using ui::testing::ImGuiFixture;

// A fixed revision for drafts that tests put into the state by hand, where no content is hashed.
constexpr std::string_view kRev = "0123456789abcdef";

// Owns all that the page reads, so a test sets a field, draws, and sees the result in the next
// frame. The page's actions are only collected here, not carried out; a test that needs their
// effect calls the state function itself. The ImGui fixture is declared first, so it is built
// before the other members and destroyed after them.
struct ViewFixture {
  ImGuiFixture imgui{ImVec2(1200, 900), true};
  PlansState state;
  std::string lifecycle, waiver;
  PlanIndex index;
  std::vector<PlanTask> tasks;
  // Ids and names are matched by position: room 11 is "Design". An id that is not in the list is
  // shown as a missing room.
  std::vector<GroupId> room_ids = {11};
  std::vector<std::string> room_names = {"Design"};
  bool writable = true, ready = true;
  bool with_controls = true;
  // Rectangles by control key, as x, y, width and height; click() relies on that order.
  std::map<std::string, std::array<float, 4>> controls;
  std::vector<PlansPageAction> actions;

  ViewFixture() { bind_plans_workspace(state, 7, "/work/ws"); }

  // Makes a new view for each frame over the same members. The current time is the constant
  // 1767225600, so ages do not depend on the clock: a file of 1767225595 is 5 seconds old and
  // reads "just now".
  void draw() {
    PlansView view{state, lifecycle, waiver, PlansViewWorkspace{"/work/ws", 7, room_ids, room_names},
                   index, tasks, writable, ready, {}, 1767225600};
    if (with_controls) view.controls = &controls;
    auto drawn = show_workspace_plans(view);
    // Actions are appended because a click spans several frames; click() empties the list first.
    actions.insert(actions.end(), drawn.begin(), drawn.end());
  }
  // Draws two frames: the first gives the text, the second lets the rectangles match the settled
  // layout. Since draw() also collects actions, both frames may add to the list.
  std::string text() {
    imgui.mouse(-100, -100);  // no hover: a tooltip window would end the capture
    std::string out;
    imgui.frame([&] { out = capture_text([&] { draw(); }); });
    imgui.frame([&] { draw(); });  // settles layout for the control rectangles
    return out;
  }
  // Draws the page first, so that the rectangle fits the present state, and then clears the
  // actions so that only those of this click are returned. The click lands in the centre: x 100
  // and width 40 give 120. An unknown control fails the test and returns an empty list.
  std::vector<PlansPageAction> click(const std::string& control) {
    text();
    actions.clear();
    const auto it = controls.find(control);
    EXPECT_NE(it, controls.end()) << control;
    if (it == controls.end()) return {};
    const auto r = it->second;
    ui::testing::click(imgui, r[0] + r[2] / 2, r[1] + r[3] / 2, [&] { draw(); });
    return actions;
  }
  // This really clicks, so use it only for controls that record an action when enabled. A control
  // that is not drawn also gives false, but click() then fails the test as well, so a missing
  // button cannot pass for a disabled one.
  bool enabled(const std::string& control) {
    // A disabled button records nothing when clicked.
    return !click(control).empty();
  }
  // The listing is complete and holds only this plan, so other entries disappear. Title and
  // revision are derived from the content, as the lifecycle tests need; an existing draft of the
  // same name is not replaced.
  void open(std::string name, std::string content) {
    apply_plan_listing(state, {{name, content.size(), 1767225000}}, false);
    select_plan(state, name);
    load_plan_document(state, PlanDocument{name, plan_title(content, name), plan_revision(content), content});
  }
};

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(PlansView, EmptyFolder) {
  ViewFixture f;
  const std::string text = f.text();
  EXPECT_TRUE(contains(text, "Workspace plans"));
  EXPECT_TRUE(contains(text, "/work/ws/plans"));
  EXPECT_TRUE(contains(text, "No plans in this folder yet."));
  EXPECT_TRUE(contains(text, "Limits: 256 KiB per plan, 200 plans listed."));
  EXPECT_TRUE(contains(text, "The file name is derived from the title."));
  EXPECT_TRUE(contains(text, "Select a plan to read or edit it."));
  EXPECT_FALSE(f.enabled("plans/Create plan")) << "never for an empty title";
  // at(0) throws when nothing was recorded, which fails the test instead of reading past the end.
  EXPECT_EQ(f.click("plans/Refresh").at(0).kind, Kind::Refresh);
  // Copying takes effect while the page is drawn: the notice and the clipboard are set without the
  // test carrying out an action.
  f.click("plans/Copy folder path");
  EXPECT_EQ(f.state.notice, "Folder path copied.");
  EXPECT_STREQ(ImGui::GetClipboardText(), "/work/ws/plans");
}

TEST(PlansView, CreateRow) {
  ViewFixture f;
  f.state.new_plan_title = "Release Plan";
  EXPECT_TRUE(contains(f.text(), "saves as plans/release-plan.md"));
  EXPECT_EQ(f.click("plans/Create plan").at(0).kind, Kind::Create);
  // Nothing is left of "!!!" once letters and digits are picked out, so there is no file name to
  // save under.
  f.state.new_plan_title = "!!!";
  EXPECT_TRUE(contains(f.text(), "The title contains no letters or digits to name a file with"));
  EXPECT_FALSE(f.enabled("plans/Create plan"));
  // A good title again, so that the read-only flag is the only reason left for the button to be
  // disabled.
  f.state.new_plan_title = "Fine";
  f.writable = false;
  EXPECT_TRUE(contains(f.text(), "Workspace settings did not load, so plans are read-only in this session."));
  EXPECT_FALSE(f.enabled("plans/Create plan"));
}

TEST(PlansView, ADraftJustBegunIsNotMarkedUnsaved) {
  ViewFixture f;
  apply_plan_listing(f.state, {{"alpha", 4, 1767225595}}, false);
  // The last field is the text the draft was begun from. It equals the draft here, so the row has
  // no mark until the text changes below.
  f.state.drafts["alpha"] = PlanDraft{"same", std::string(kRev), false, "same"};
  EXPECT_FALSE(contains(f.text(), "unsaved"));
  f.state.drafts["alpha"].text = "changed";
  EXPECT_TRUE(contains(f.text(), "alpha ·  unsaved"));
}

TEST(PlansView, ListRows) {
  ViewFixture f;
  // The sizes sit around the unit change: 1023 is still shown in bytes, and 2048 / 1024 gives "2.0
  // KiB". The second age is 91 seconds, cut down to one whole minute.
  apply_plan_listing(f.state, {{"alpha", 1023, 1767225595}, {"beta", 2048, 1767225600 - 91}}, false);
  record_plan_title(f.state, "alpha", "Alpha plan");
  // Three drafts for three kinds of row: "beta" has a listed file, "gone" is marked missing, and
  // "cut" is neither listed nor marked. Their base text is left out, so each counts as changed.
  f.state.drafts["beta"] = PlanDraft{"x", std::string(kRev), false};
  f.state.drafts["gone"] = PlanDraft{"y", std::string(kRev), true};
  f.state.drafts["cut"] = PlanDraft{"z", std::string(kRev), false};
  // Set by hand after a complete listing, which gives the truncated state with two entries instead
  // of 200. It is also why "cut" is called not in the list rather than not on disk.
  f.state.listing_truncated = true;
  const std::string text = f.text();
  EXPECT_TRUE(contains(text, "Alpha plan"));
  EXPECT_TRUE(contains(text, "alpha.md"));
  EXPECT_TRUE(contains(text, "1023 B · just now"));
  EXPECT_TRUE(contains(text, "beta ·  unsaved"));
  EXPECT_TRUE(contains(text, "2.0 KiB · 1m ago"));
  EXPECT_TRUE(contains(text, "gone · unsaved, not on disk"));
  EXPECT_TRUE(contains(text, "recover or discard your text"));
  EXPECT_TRUE(contains(text, "cut · unsaved, not in the list"));
  EXPECT_TRUE(contains(text, "Only the first 200 plans are listed; other files stay on disk."));
  const auto clicked = f.click("plans/row/alpha");
  // The exact count matters: the several frames of one click must record the selection once.
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0].kind, Kind::Select);
  EXPECT_EQ(clicked[0].name, "alpha");
}

TEST(PlansView, ReadingAndEditing) {
  ViewFixture f;
  f.open("plan", "# The Plan\nbody\n");
  std::string text = f.text();
  EXPECT_TRUE(contains(text, "The Plan"));
  EXPECT_TRUE(contains(text, "plans/plan.md · revision " + plan_revision("# The Plan\nbody\n").substr(0, 8)));
  EXPECT_TRUE(contains(text, "Lifecycle metadata will be created when this plan is refreshed."));
  EXPECT_TRUE(contains(text, "Markdown is shown as source text; Kestrane has no Markdown renderer."));
  EXPECT_EQ(f.click("plans/Edit").at(0).kind, Kind::BeginEdit);
  f.click("plans/Copy plan text");
  EXPECT_STREQ(ImGui::GetClipboardText(), "# The Plan\nbody\n");
  EXPECT_EQ(f.click("plans/Delete").at(0).kind, Kind::RequestDelete);
  // The click above only recorded a request. The confirmation appears once the state holds it, and
  // it is still there after "Delete permanently", because nobody carries that action out; so
  // "Keep" can be clicked next.
  request_plan_delete(f.state, "plan");
  EXPECT_TRUE(contains(f.text(), "Delete this plan file?"));
  const auto deleted = f.click("plans/Delete permanently");
  EXPECT_EQ(deleted.at(0).kind, Kind::Delete);
  EXPECT_EQ(deleted.at(0).name, "plan");
  EXPECT_EQ(f.click("plans/Keep").at(0).kind, Kind::KeepPlan);

  ASSERT_EQ(begin_plan_edit(f.state), std::nullopt);
  text = f.text();
  EXPECT_TRUE(contains(text, "Saving replaces the whole file in one atomic write. Switching plans keeps this draft."));
  // The size counts bytes, line ends included: 10 + 1 + 4 + 1 = 16.
  EXPECT_TRUE(contains(text, "16 B of 256 KiB"));
  EXPECT_EQ(f.click("plans/Save").at(0).kind, Kind::Save);
  EXPECT_EQ(f.click("plans/Cancel").at(0).kind, Kind::DiscardDraft);
  // One byte over 256 * 1024 = 262144. Rounded to one decimal it still reads "256.0 KiB", so the
  // label looks like the limit while the button is already disabled.
  find_plan_entry(f.state, "plan")->text = std::string(262145, 'x');
  EXPECT_TRUE(contains(f.text(), "256.0 KiB of 256 KiB"));
  EXPECT_FALSE(f.enabled("plans/Save")) << "a draft over the limit cannot be saved";
  // Exactly the limit is allowed.
  find_plan_entry(f.state, "plan")->text = std::string(262144, 'x');
  EXPECT_TRUE(f.enabled("plans/Save"));
}

TEST(PlansView, RecoveryBlocks) {
  ViewFixture f;
  f.open("plan", "v1");
  ASSERT_EQ(begin_plan_edit(f.state), std::nullopt);
  // The conflict is set on a draft already begun; the block shows the first eight characters of
  // this revision.
  set_conflict_revision(f.state, "fedcba9876543210");
  EXPECT_TRUE(contains(f.text(),
                       "This plan changed on disk while you were editing (revision fedcba98 now). Your text is still here."));
  EXPECT_EQ(f.click("plans/Reload from disk (discard my edits)").at(0).kind, Kind::ReloadFromDisk);
  const auto overwrite = f.click("plans/Overwrite with my text");
  EXPECT_EQ(overwrite.at(0).kind, Kind::Save);
  // Overwriting has the same kind as a plain save, so this flag is all that tells the two apart.
  EXPECT_TRUE(overwrite.at(0).overwrite);

  // The complete empty listing marks the draft missing and drops the open document. What the page
  // shows from here on comes from the draft.
  apply_plan_listing(f.state, {}, false);  // the file vanished
  const std::string text = f.text();
  EXPECT_TRUE(contains(text, "This plan is no longer on disk, but your unsaved text is still here."));
  EXPECT_TRUE(contains(text, "plans/plan.md · revision not on disk"));
  // With no file left there is nothing to replace, so this button must not ask for an overwrite.
  EXPECT_FALSE(f.click("plans/Save as a new file").at(0).overwrite);
  f.click("plans/Copy my text");
  EXPECT_STREQ(ImGui::GetClipboardText(), "v1");

  // Another workspace turns the draft into a leftover. Its text "v1" can still be copied, although
  // the plan it belongs to is no longer listed.
  bind_plans_workspace(f.state, 8, "/work/other");
  const std::string leftover = f.text();
  EXPECT_TRUE(contains(leftover,
                       "Unsaved text for plan.md from /work/ws was not written, because this page now points at another folder."));
  f.click("plans/Copy that text");
  EXPECT_STREQ(ImGui::GetClipboardText(), "v1");
  const auto discard = f.click("plans/Discard it");
  EXPECT_EQ(discard.at(0).kind, Kind::DiscardLeftover);
  // The position is an index into the leftovers, as discard_leftover_draft takes it.
  EXPECT_EQ(discard.at(0).position, 0u);
}

TEST(PlansView, LifecycleAndLinkedTasks) {
  ViewFixture f;
  const std::string content = "# Plan\n";
  const std::string rev = plan_revision(content);
  // Observing a plan for the first time creates its index entry as active with metadata revision
  // 1, the number the links below pin.
  ASSERT_TRUE(observe_plan_metadata(f.index, 7, "plan", "Plan", rev));
  f.index.plans[0].owner_group_id = 11;
  // Both tasks link a plan named "plan", but the second belongs to workspace 9. The page is bound
  // to 7, so it must count one linked task and not match by name alone.
  f.tasks = {PlanTask{4, 7, "Build", "todo", "Todo", false,
                      {PlanLink{"plan", PlanLinkRole::Deliverable, PlanLinkRequirement::Required, rev, 1, 0}}},
             PlanTask{5, 9, "Elsewhere", "todo", "Todo", false,
                      {PlanLink{"plan", PlanLinkRole::Deliverable, PlanLinkRequirement::Required, rev, 1, 0}}}};
  f.open("plan", content);
  std::string text = f.text();
  EXPECT_TRUE(contains(text, "Active"));
  EXPECT_TRUE(contains(text, "metadata revision 1"));
  EXPECT_TRUE(contains(text, "owner: Design"));
  EXPECT_TRUE(contains(text, "Linked tasks (1)"));
  EXPECT_TRUE(contains(text, "Build · Deliverable · Required · task Todo"));
  EXPECT_TRUE(contains(text, "pins content " + rev.substr(0, 8) + " metadata 1"));
  const auto open = f.click("plans/Open task");
  EXPECT_EQ(open.at(0).kind, Kind::OpenTask);
  EXPECT_EQ(open.at(0).task, 4u);
  EXPECT_EQ(f.click("plans/Complete plan").at(0).kind, Kind::CompletePlan);
  // Completing depends on this flag. It stays false through the reopening checks below, which
  // shows that reopening does not.
  f.ready = false;
  EXPECT_FALSE(f.enabled("plans/Complete plan"));

  const std::vector<PlanLinkedTask> linked = collect_plan_link_tasks(f.tasks, 7, "plan");
  ASSERT_TRUE(complete_plan(f.index, 7, "plan", 1, rev, rev, "user", 1, "", linked,
                            {PlanWaiver{4, PlanLinkRole::Deliverable, "covered by the review", "user", 1}}));
  // 99 is not among the room ids, so the owner can no longer be resolved to a name.
  f.index.plans[0].owner_group_id = 99;
  text = f.text();
  EXPECT_TRUE(contains(text, "Completed"));
  EXPECT_TRUE(contains(text, "Waived: covered by the review"));
  EXPECT_TRUE(contains(text, "owner: missing room"));
  EXPECT_FALSE(f.enabled("plans/Edit")) << "a complete plan is reopened before editing";
  EXPECT_FALSE(f.enabled("plans/Reopen plan")) << "a reason is needed";
  // Blanks alone do not count as a reason.
  f.lifecycle = "  ";
  EXPECT_FALSE(f.enabled("plans/Reopen plan"));
  f.lifecycle = "scope";
  EXPECT_EQ(f.click("plans/Reopen plan").at(0).kind, Kind::ReopenPlan) << "whatever the gate says";

  // New content gives a new revision while the completion still holds the old one, and that
  // difference makes it stale. No call is needed to mark it.
  f.open("plan", "# Plan\nchanged\n");
  // Completing again is gated like the first completion, so the flag must be true before the
  // button is clicked.
  f.ready = true;
  text = f.text();
  EXPECT_TRUE(contains(text, "Completion stale"));
  EXPECT_TRUE(contains(text, "Re-complete explicitly against the current content revision."));
  EXPECT_EQ(f.click("plans/Re-complete").at(0).kind, Kind::CompletePlan);
  // An explicit invalidation takes the place of the stale state, though the content still differs,
  // and the page shows its reason.
  ASSERT_TRUE(invalidate_plan_completion(f.index, 7, "plan", "Required link added", 2));
  text = f.text();
  EXPECT_TRUE(contains(text, "Completion invalidated"));
  EXPECT_TRUE(contains(text, "Required link added"));
}

TEST(PlansView, UnsavedTextLimitWarning) {
  ViewFixture f;
  // Leftovers are put in directly; eight of them reach the limit without a single draft.
  for (int i = 0; i < 8; ++i) f.state.leftover_drafts.push_back({"/old", "p" + std::to_string(i), "t"});
  EXPECT_TRUE(contains(f.text(),
                       "8 pieces of unsaved plan text are waiting to be saved, copied or discarded, which is the limit."));
}

// What one settled frame of the page asks of the heap, the pointer away from it. The same
// frame first shows that its counter sees an allocation.
std::size_t settled_allocations(ViewFixture& f) {
  // A hovered control could open a tooltip, whose allocations would be counted too.
  f.imgui.mouse(-100, -100);
  std::size_t allocations = 0, known = 0;
  // Each frame overwrites the result, so only the third is reported; the first two let layout and
  // caches settle.
  for (int i = 0; i < 3; ++i)
    f.imgui.frame([&] {
      // The known allocations are made before the counter for the page starts, so they do not
      // enter its result. Without this check, a counter that sees nothing would report zero and
      // every comparison would pass.
      known = kestrane::testing::counted_known_allocations();
      const kestrane::testing::CountedAllocations counted;
      f.draw();
      // Read inside the frame, right after drawing, so the work of ending the frame is left out.
      allocations = counted.so_far();
    });
  EXPECT_EQ(known, kestrane::testing::kKnownAllocations);
  return allocations;
}

// Nothing is built for a row once it has been drawn: not its label, file name or size and
// age line, nor a key to look up its title or draft (each too long to be kept inside a
// string), nor its key in the controls map, kept or not; nor for the waiver field's hint
// once it has been fitted. Forty more plans
// cost a settled frame no allocation, nor does the waiver field of an active plan over a
// completed one.
// The page's opening sentence names the plan files: at no width of the page is
// "plans/<name>.md" broken over two lines (the toolkit's own wrap broke it after the dot,
// as at the width of a 960 by 600 window).
TEST(PlansView, TheFileNameInTheOpeningSentenceStaysOnOneLine) {
  ViewFixture f;
  // A 32-bit string, since the drawn glyphs are compared as code points.
  const std::u32string name = U"plans/<name>.md";
  // Steps of 2 from 360 to 960 try 301 widths, because a break may show up only in a narrow range
  // of them.
  for (float width = 360; width <= 960; width += 2) {
    f.imgui.io().DisplaySize = ImVec2(width, 900);
    // Called for its two frames, not its text: the draw list read next is the one laid out at the
    // new width.
    f.text();
    const std::vector<std::pair<char32_t, float>> glyphs = drawn_glyphs(*f.imgui.last_draw_list());
    // Only the characters are compared; the second value of each pair, the height on the page, is
    // used afterwards. The search needs the glyphs of the name to follow each other in drawing
    // order.
    const auto at = std::search(glyphs.begin(), glyphs.end(), name.begin(), name.end(),
                                [](const std::pair<char32_t, float>& g, char32_t c) { return g.first == c; });
    // Must stop the test here, as the end iterator is dereferenced on the next line.
    ASSERT_NE(at, glyphs.end()) << "the sentence is not drawn at a width of " << width;
    // The name has 15 characters, so the last is 14 after the first. Checking the two ends is
    // enough: a break anywhere between them puts the last one on a lower line.
    const float first = at->second, last = (at + static_cast<std::ptrdiff_t>(name.size()) - 1)->second;
    // Glyph tops within a line differ by less than half a line.
    EXPECT_LT(std::abs(first - last), ImGui::GetFontSize() / 2) << "plans/<name>.md is broken at a width of " << width;
  }
}

TEST(PlansView, ASettledFrameBuildsNothingForItsRowsOrItsWaiverHint) {
  // Both ways are measured because noting a control needs a key, and that key must cost nothing
  // whether or not there is a map to keep it.
  for (const bool with_controls : {true, false}) {
    SCOPED_TRACE(with_controls ? "controls noted" : "no controls map");
    auto page = [&](int plans) {
      auto f = std::make_unique<ViewFixture>();
      f->with_controls = with_controls;
      std::vector<PlanFileEntry> entries;
      // Counting from 1000 keeps all names equally long, 1000 to 1041, so the pages differ in the
      // number of rows and not in the length of their strings.
      for (int i = 0; i < plans; ++i) entries.push_back({"a-plan-note-" + std::to_string(1000 + i), 4096, 1767225000});
      apply_plan_listing(f->state, entries, false);
      for (const auto& e : entries)
        record_plan_title(f->state, e.name, "A plan whose title runs past the list, " + e.name);
      // A row with unsaved text (its label ends in a mark), not the one open.
      f->state.drafts["a-plan-note-1001"] = PlanDraft{"changed", std::string(kRev), false, "base"};
      const std::string content = "# Plan\n";
      // Gives the open plan an active lifecycle entry, without which the waiver field would not be
      // part of the measurement.
      EXPECT_TRUE(observe_plan_metadata(f->index, 7, "a-plan-note-1000", "Plan", plan_revision(content)));
      select_plan(f->state, "a-plan-note-1000");
      load_plan_document(f->state, PlanDocument{"a-plan-note-1000", "Plan", plan_revision(content), content});
      return f;
    };
    // Two plans are the least that hold both special rows: the open one, 1000, and the one with
    // unsaved text, 1001.
    auto one = page(2);
    const std::size_t single = settled_allocations(*one);
    const std::string text = one->text();
    EXPECT_TRUE(contains(text, "Optional waiver reason for unfinished required links"));
    EXPECT_TRUE(contains(text, "4.0 KiB · 10m ago")) << text;
    EXPECT_TRUE(contains(text, "a-plan-note-1000.md")) << text;
    auto many = page(42);
    // 42 plans against 2: a single allocation per row would add 40 here. The counts are compared
    // with each other, so whatever the page itself needs does not matter.
    EXPECT_EQ(settled_allocations(*many), single);
    if (with_controls) {
      // The last row, 1000 + 41, was noted, so the equal counts do not come from rows that were
      // skipped.
      EXPECT_TRUE(many->controls.contains("plans/row-text/a-plan-note-1041"));
    }

    // The same page with the plan completed: no waiver field.
    const std::string rev = plan_revision("# Plan\n");
    // No linked tasks are passed, so the plan completes without a waiver. The same fixture is
    // reused, which leaves the lifecycle state as the only difference from the first count.
    ASSERT_TRUE(complete_plan(one->index, 7, "a-plan-note-1000", 1, rev, rev, "user", 1, "", {}, {}));
    EXPECT_EQ(settled_allocations(*one), single);
    EXPECT_FALSE(contains(one->text(), "Optional waiver reason"));
  }
}

}  // namespace
}  // namespace kestrane::plans
