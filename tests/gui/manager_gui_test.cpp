// The real program under Xvfb, used as a new user would on a fresh profile: the "tasks"
// tab's managed board, creating a task and finding it again after a restart, an oversized
// title refused with the draft kept, a task's detail and its cancellation (with a
// dependent), and the Managers page reached from the tab, the menu and the campus. Every
// step is one click or one typed text, then a wait for what the trace reports.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "manager/engine/roles.h"
#include "manager/runtime/state_file.h"
#include "store/defaults.h"
#include "store/settings_file.h"
#include "support/eventually.h"
#include "support/node_fake.h"
#include "support/save_failure.h"

namespace kestrane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Vantorell Crewstead";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Waits until the page shows `text` under `key` now: what it showed before and has left
// does not count.
bool shows(const WindowSession& w, const std::string& key, const std::string& text,
           std::chrono::milliseconds bound = WindowSession::kBound) {
  return newest_text_is(w.program, key, quoted(text), bound);
}

// The same for a text under `key` that satisfies pred (given its JSON text).
bool shows(const WindowSession& w, const std::string& key, const std::function<bool(const std::string&)>& pred,
           std::chrono::milliseconds bound = WindowSession::kBound) {
  return wait_for_newest_text(w.program, key, pred, bound).has_value();
}

// What the manager pages changed is saved: their saving line is empty now. It was empty
// before the change too, so only the newest line tells.
bool saved(const WindowSession& w) { return shows(w, "manager-saving", ""); }

// The pages' controls are greyed while a save is in flight, and a task's change brings the
// handoff cursor's save within a second: a person clicks once the page takes clicks and no
// save is to come, or the click is lost.
bool settled(const WindowSession& w) { return shows(w, "manager-settled", "true"); }

// A private home for the runs of one test; the program's working folder is the project.
struct Profile {
  fs::path dir = fresh_temp_dir("kestrane-manager-gui");
  fs::path project = dir / "project";
  Profile() { fs::create_directories(project); }
  ~Profile() { fs::remove_all(dir); }
  std::vector<std::string> env() const { return profile_env(dir); }
  // The program's folder in the XDG_CONFIG_HOME that profile_env gives it.
  fs::path config() const { return dir / "home" / ".config" / "Vantorell" / "AgentKestrane"; }
  fs::path manager_state() const { return config() / "manager-state.json"; }
  fs::path settings() const { return config() / "workspaces.json"; }
  fs::path plans_index() const { return config() / "plans-index.json"; }
};

// One run of the program on the profile; its clicks wait for the manager pages to take
// changes and scroll to the control first.
struct Window : WindowSession {
  explicit Window(const Profile& profile) : WindowSession({KESTRANE_EXE}, profile.env(), kTitle, profile.project) {}
  using WindowSession::WindowSession;
  // Clicks a control the trace reported, scrolling the page down first (as a person would)
  // while it lies below the window's visible part, once it is drawn enabled; false when it
  // never showed, or (with a failure naming it and why) stayed drawn disabled.
  // While a save runs the manager pages are drawn disabled for a moment; a person waits
  // for them to light up again before clicking (`wait_usable`).
  bool click(const std::string& control, bool wait_usable = true) {
    if (wait_usable) usable();
    auto centre = control_centre(program, control);
    // The status bar and the page's bottom margin take the window's last 120 points.
    for (int i = 0; centre && i < 8 && centre->second > geometry->height - 120; ++i) {
      input->scroll_down(geometry->width / 2 + 100, geometry->height / 2, 3);
      centre = control_centre(program, control);
    }
    if (!centre) return false;
    const auto enabled = wait_until_enabled(program, control, kBound);
    if (!enabled) {
      ADD_FAILURE() << enabled.error();
      return false;
    }
    input->click(enabled->first, enabled->second);
    return true;
  }
  // This window's click on a field, then type_into_field.
  bool click_and_type(const std::string& field, const std::string& text,
                      const std::optional<std::string>& holds = std::nullopt) {
    return click(field) && type_into_field(*this, field, text, holds);
  }
  // Waits (a bounded time) until the manager pages, when shown, last said they take changes.
  void usable() {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      const auto said = trace_text(program, "manager-usable");
      if (!said || *said != quoted("false") || std::chrono::steady_clock::now() >= give_up) return;
      std::this_thread::sleep_for(100ms);
    }
  }
};

// The trace key of the card whose title is `title` ("task-card-{id}"), once it shows.
std::optional<std::string> card_of(Window& w, const std::string& title, std::chrono::milliseconds bound = 20s) {
  const std::string marker = " \"" + title + " | ";
  auto line = wait_for_trace(w.program, [&](const std::string& l) {
    return l.starts_with("text task-card-") && l.find(marker) != std::string::npos;
  }, bound);
  if (!line) return std::nullopt;
  return line->substr(5, line->find(' ', 5) - 5);
}

// Fills the open "New task" form: the instructions and acceptance criteria stay in the
// form for the next task once typed, so only the first task fills them.
void fill_task_form(Window& w, const std::string& title, bool fill_rest = true) {
  ASSERT_TRUE(w.click_and_type("task-form-title", title)) << w.log();
  if (fill_rest) {
    ASSERT_TRUE(w.click_and_type("task-form-instructions", "List what changed.")) << w.log();
    ASSERT_TRUE(w.click_and_type("task-form-acceptance", "Every change is listed.")) << w.log();
    ASSERT_TRUE(shows(w, "task-form-bytes", [](const std::string& t) {
      return t.find("acceptance: 23/65536 bytes") != std::string::npos;
    })) << w.log();
  }
}

// Fills the open "New task" form and creates the task.
void create_task(Window& w, const std::string& title, bool fill_rest = true) {
  ASSERT_NO_FATAL_FAILURE(fill_task_form(w, title, fill_rest));
  ASSERT_TRUE(w.click("task-form-create")) << w.log();
  ASSERT_TRUE(card_of(w, title)) << w.log();
  ASSERT_TRUE(settled(w)) << w.log();
}

// The chips of a JSON text "a 0 | b 0 | …", each with its count.
std::vector<std::string> chips_of(std::string text) {
  if (text.size() >= 2) text = text.substr(1, text.size() - 2);
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    const std::size_t bar = text.find(" | ", at);
    out.push_back(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) return out;
    at = bar + 3;
  }
}

// The form says what "Create task" needs before the click; a refusal marks its field, and
// the status line's copy of it goes once the user types in the form.
TEST(ManagerWindow, TheTaskFormSaysWhatIsRequiredAndItsRefusalLeavesTheStatusLineOnTyping) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Profile profile;
  Window w(profile);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.click("tab-tasks")) << w.log();
  ASSERT_TRUE(w.page_is("tasks")) << w.log();
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
  EXPECT_TRUE(shows(w, "task-form-required", "Required: title \xC2\xB7 instructions \xC2\xB7 acceptance criteria"))
      << w.log();
  ASSERT_TRUE(w.click("task-form-create")) << w.log();
  const std::string refusal = "Manager command contains an empty or oversized field: the title is empty";
  ASSERT_TRUE(shows(w, "task-form-error", refusal)) << w.log();
  ASSERT_TRUE(w.status_is(refusal)) << w.log();
  ASSERT_TRUE(w.click_and_type("task-form-title", "N")) << w.log();
  EXPECT_TRUE(shows(w, "task-form-required", "Required: instructions \xC2\xB7 acceptance criteria")) << w.log();
  // The form said "-" before its refusal too: only what it says now counts.
  EXPECT_TRUE(shows(w, "task-form-error", "-")) << w.log();
  // The newest status line is empty again (an earlier empty one does not count).
  EXPECT_TRUE(eventually([&] {
    return wait_for_newest_trace(w.program, [](const std::string& l) { return l.starts_with("message "); }, 0ms) ==
           std::optional<std::string>("message \"\"");
  }, 100ms)) << w.log();
}

// The form a create emptied says nothing is required while the user has not touched it:
// "Required: title" comes back once they type in it again.
TEST(ManagerWindow, AFormEmptiedByItsCreateSaysNothingRequiredUntilTheUserTypes) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Profile profile;
  Window w(profile);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.click("tab-tasks")) << w.log();
  ASSERT_TRUE(w.page_is("tasks")) << w.log();
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
  ASSERT_NO_FATAL_FAILURE(create_task(w, "Write the release notes"));
  EXPECT_TRUE(shows(w, "task-form-required", "-")) << w.log();
  EXPECT_TRUE(shows(w, "task-form-error", "-")) << w.log();
  // The instructions stayed; the keys go after them.
  ASSERT_TRUE(w.click_and_type("task-form-instructions", " Again.", "List what changed. Again.")) << w.log();
  EXPECT_TRUE(shows(w, "task-form-required", "Required: title")) << w.log();
}

TEST(ManagerWindow, TheTasksBoardCreatesATaskThatSurvivesARestartAndRefusesAnOversizedTitle) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Profile profile;
  {
    Window w(profile);
    ASSERT_TRUE(w.geometry) << w.log();
    ASSERT_TRUE(w.click("tab-tasks")) << w.log();
    ASSERT_TRUE(w.page_is("tasks")) << w.log();
    ASSERT_TRUE(w.text_matches("tasks-chips ", [](const std::string&) { return true; })) << w.log();
    const std::vector<std::string> chips = chips_of(trace_text(w.program, "tasks-chips").value_or(""));
    ASSERT_EQ(chips.size(), 7u) << w.log();
    for (const std::string& chip : chips) EXPECT_TRUE(chip.ends_with(" 0")) << chip;
    EXPECT_EQ(chips.front(), "all 0");
    EXPECT_EQ(chips.back(), "needs me 0");
    EXPECT_EQ(trace_text(w.program, "tasks-empty"), quoted("No managed tasks in this workspace yet."));
    for (int group = 0; group < 3; ++group) {
      const auto text = trace_text(w.program, "tasks-group-" + std::to_string(group));
      ASSERT_TRUE(text) << group << w.log();
      EXPECT_NE(text->find(" 0"), std::string::npos) << *text;
    }
    EXPECT_EQ(trace_text(w.program, "tasks-local-todo"), quoted("Local to-do list (0)"));

    ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
    ASSERT_TRUE(w.click_and_type("task-form-title", "Write the release notes")) << w.log();
    ASSERT_TRUE(shows(w, "task-form-bytes", [](const std::string& t) {
      return t.find("Title: 23/200 bytes") != std::string::npos;
    })) << w.log();
    ASSERT_TRUE(w.click_and_type("task-form-instructions", "List what changed.")) << w.log();
    ASSERT_TRUE(w.click_and_type("task-form-acceptance", "Every change is listed.")) << w.log();
    ASSERT_TRUE(shows(w, "task-form-bytes", [](const std::string& t) {
      return t.find("acceptance: 23/65536 bytes") != std::string::npos;
    })) << w.log();
    ASSERT_TRUE(w.click("task-form-create")) << w.log();
    ASSERT_TRUE(w.text_matches("task-card-", [](const std::string& l) {
      return l.find("Write the release notes | \xE2\x97\x8B | todo  \xC2\xB7  attempt 1 | Everything else") !=
             std::string::npos;
    })) << w.log();
    // Saved before the window closes (the page said "" before the task, too).
    ASSERT_TRUE(saved(w)) << w.log();
  }
  EXPECT_NE(read_file(profile.manager_state()).find("Write the release notes"), std::string::npos);
  {
    Window w(profile);
    ASSERT_TRUE(w.geometry) << w.log();
    ASSERT_TRUE(w.click("tab-tasks")) << w.log();
    ASSERT_TRUE(w.text_matches("task-card-", [](const std::string& l) {
      return l.find("Write the release notes | ") != std::string::npos;
    })) << w.log();

    ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
    ASSERT_TRUE(w.click_and_type("task-form-title", std::string(201, 'x'))) << w.log();
    ASSERT_TRUE(shows(w, "task-form-bytes", [](const std::string& t) {
      return t.starts_with("\"Title: 201/200 bytes \xC2\xB7 ");
    })) << w.log();
    ASSERT_TRUE(w.click("task-form-create")) << w.log();
    ASSERT_TRUE(w.status_is("Manager command contains an empty or oversized field: the title is 201 bytes, over 200"))
        << w.log();
    // The draft is kept as typed.
    std::this_thread::sleep_for(300ms);
    const auto bytes = trace_text(w.program, "task-form-bytes");
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->starts_with("\"Title: 201/200 bytes")) << *bytes;
  }
}

TEST(ManagerWindow, ATaskDetailCancelsTheTaskWithItsDependent) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Profile profile;
  Window w(profile);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.click("tab-tasks")) << w.log();
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
  create_task(w, "Build the parser");
  const auto first = card_of(w, "Build the parser");
  ASSERT_TRUE(first);
  const std::string first_id = first->substr(std::string("task-card-").size());
  // B depends on A.
  ASSERT_TRUE(w.click("task-form-hierarchy")) << w.log();
  ASSERT_TRUE(w.click("task-form-prerequisite-" + first_id)) << w.log();
  create_task(w, "Test the parser", false);

  // The form folds away, and the cards come into view.
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
  ASSERT_TRUE(w.click(*first)) << w.log();
  ASSERT_TRUE(shows(w, "task-detail", [](const std::string& t) {
    return t.find("Build the parser | todo | lane: not started | attempt 1 \xC2\xB7 revision 1") != std::string::npos;
  })) << w.log();
  ASSERT_TRUE(w.click("task-cancel")) << w.log();
  ASSERT_TRUE(shows(w, "cancel-dependents", "Also cancel 1 unfinished dependent tasks")) << w.log();
  // One press of Escape, with the reason field holding the keys, closes the window as
  // "Keep task" does: the task stays as it was.
  ASSERT_TRUE(w.click_and_type("cancel-reason", "not yet")) << w.log();
  w.input->key("Escape");
  // The window's texts are gone from the trace: it is no longer drawn.
  ASSERT_TRUE(newest_text_is(w.program, "cancel-dependents", "-", WindowSession::kBound)) << w.log();
  EXPECT_TRUE(shows(w, "task-detail", [](const std::string& t) {
    return t.find("Build the parser | todo | ") != std::string::npos;
  })) << w.log();
  ASSERT_TRUE(w.click("task-cancel")) << w.log();
  ASSERT_TRUE(shows(w, "cancel-dependents", "Also cancel 1 unfinished dependent tasks")) << w.log();
  ASSERT_TRUE(w.click("cancel-reason")) << w.log();
  w.input->clear_field();
  ASSERT_TRUE(type_into_field(w, "cancel-reason", "   ")) << w.log();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(trace_text(w.program, "cancel-confirm-enabled"), quoted("false"));
  w.input->clear_field();
  ASSERT_TRUE(type_into_field(w, "cancel-reason", " stop ")) << w.log();
  ASSERT_TRUE(shows(w, "cancel-confirm-enabled", "true")) << w.log();
  ASSERT_TRUE(w.click("cancel-dependents")) << w.log();
  ASSERT_TRUE(w.click("cancel-confirm")) << w.log();
  ASSERT_TRUE(shows(w, "task-cancellation", "stop")) << w.log();
  ASSERT_TRUE(shows(w, "task-detail", [](const std::string& t) {
    return t.find("Build the parser | cancelled | lane: finished") != std::string::npos;
  })) << w.log();
  // The dependent was cancelled with it.
  ASSERT_TRUE(w.click("task-back")) << w.log();
  ASSERT_TRUE(w.text_matches("task-card-", [](const std::string& l) {
    return l.find("\"Test the parser | ") != std::string::npos && l.find("cancelled") != std::string::npos;
  })) << w.log();
}

// A manager state that does not load is kept as it is: the pages show why in their
// header, draw disabled, and a click changes nothing; the file is unchanged afterwards.
TEST(ManagerWindow, AStateThatDidNotLoadDisablesThePagesAndStaysAsItWas) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Profile profile;
  fs::create_directories(profile.manager_state().parent_path());
  const std::string damaged = "{\"version\": 3, \"tasks\": [";
  std::ofstream(profile.manager_state()) << damaged;
  {
    Window w(profile);
    ASSERT_TRUE(w.geometry) << w.log();
    ASSERT_TRUE(w.click("tab-tasks", false)) << w.log();
    ASSERT_TRUE(shows(w, "manager-error", [](const std::string& t) {
      return t.starts_with("\"Manager state preserved, not overwritten: ");
    })) << w.log();
    EXPECT_EQ(trace_text(w.program, "manager-usable"), quoted("false"));
    // The board is drawn disabled: its "New task" does not open.
    ASSERT_TRUE(w.click_disabled("tasks-new-task")) << w.log();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(control_rect(w.program, "task-form-title")) << w.log();
    ASSERT_TRUE(w.click("tab-managers", false)) << w.log();
    ASSERT_TRUE(w.page_is("managers")) << w.log();
    ASSERT_TRUE(w.click_disabled("managers-assign")) << w.log();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(trace_text(w.program, "managers-message"), std::nullopt);
  }
  EXPECT_EQ(read_file(profile.manager_state()), damaged);
}

// A save that fails (a folder stands where the state file goes, as a full disk fails it)
// stops manager changes for the rest of the run. The Tasks page says so in a line above the
// board it draws disabled, so a click on its greyed "Create task" is no riddle; freeing the
// place changes neither, and the created task's title is back in the form.
TEST(ManagerWindow, AFailedSaveStopsManagerChangesAndTheTasksPageSaysSoAboveTheBoard) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Profile profile;
  Window w(profile);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.click("tab-tasks")) << w.log();
  ASSERT_TRUE(shows(w, "tasks-disabled-reason", "-")) << w.log();
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
  ASSERT_NO_FATAL_FAILURE(fill_task_form(w, "Write the guide"));
  kestrane::testing::fail_next_save(profile.manager_state());
  ASSERT_TRUE(w.click("task-form-create")) << w.log();
  ASSERT_TRUE(shows(w, "manager-error", [](const std::string& t) {
    return t.starts_with("\"Manager save failed; dispatch stopped: ");
  })) << w.log();
  const std::string stopped = "Manager changes stay stopped until Kestrane starts again.";
  ASSERT_TRUE(shows(w, "tasks-disabled-reason", stopped)) << w.log();
  ASSERT_TRUE(control_rect(w.program, "tasks-disabled-reason")) << w.log();
  EXPECT_EQ(trace_text(w.program, "manager-usable"), quoted("false"));
  // A window test does not click the greyed "Create task" as though it were live: the
  // click waits for it to light up, then fails with its name and the line above it.
  EXPECT_NONFATAL_FAILURE(w.WindowSession::click("task-form-create", 2s),
                          "control task-form-create stayed drawn disabled for 2000 ms, not clicked; why: "
                          "\"Manager changes stay stopped until Kestrane starts again.\"");
  fs::remove_all(profile.manager_state());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(trace_text(w.program, "tasks-disabled-reason"), quoted(stopped)) << w.log();
  EXPECT_EQ(trace_text(w.program, "manager-usable"), quoted("false"));
  EXPECT_FALSE(fs::exists(profile.manager_state())) << "nothing of the manager is saved in this run";
}

// A plan linked from a task's detail: "Open plan" shows it on the Plans page, whose
// "Open task" shows the task's detail again and then the board filtered to it.
TEST(ManagerWindow, PlansAndTasksOpenEachOther) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Profile profile;
  fs::create_directories(profile.project / "plans");
  std::ofstream(profile.project / "plans" / "road-map.md") << "# Road map\n\nShip it in three steps.\n";
  Window w(profile);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.click("tab-tasks")) << w.log();
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
  create_task(w, "Follow the road map");
  const auto card = card_of(w, "Follow the road map");
  ASSERT_TRUE(card);
  const std::string id = card->substr(std::string("task-card-").size());
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
  ASSERT_TRUE(w.click(*card)) << w.log();
  // The detail settles once the plan catalog has listed the folder.
  ASSERT_TRUE(shows(w, "tasks-plans", "listed")) << w.log();
  ASSERT_TRUE(w.click("task-link-plan")) << w.log();
  ASSERT_TRUE(w.click("link-form-plan")) << w.log();
  ASSERT_TRUE(w.click("link-form-choice-road-map")) << w.log();
  ASSERT_TRUE(w.click("link-form-add")) << w.log();
  ASSERT_TRUE(shows(w, "task-linked-plan-0", [](const std::string& t) {
    return t.starts_with("\"current | ") && t.find("road-map") != std::string::npos;
  })) << w.log();
  ASSERT_TRUE(settled(w)) << w.log();

  ASSERT_TRUE(w.click("task-open-plan-0")) << w.log();
  ASSERT_TRUE(w.page_is("plans")) << w.log();
  ASSERT_TRUE(shows(w, "plans-selected", "road-map")) << w.log();
  ASSERT_TRUE(w.click("plans/Open task")) << w.log();
  ASSERT_TRUE(w.page_is("tasks")) << w.log();
  // The detail was shown before the Plans page too: it counts once it is shown again.
  ASSERT_TRUE(shows(w, "task-detail", [](const std::string& t) { return t.starts_with("\"Follow the road map | "); }))
      << w.log();
  ASSERT_TRUE(w.click("task-back")) << w.log();
  ASSERT_TRUE(shows(w, "tasks-focus", "Filtered to task " + id + " from Plans")) << w.log();
}

// The campus's empty workspace manager card, a room's empty manager slot and the "⋯"
// menu's "Workspace manager" open the Managers page with that scope chosen; the Tasks page and the local to-do board lead to
// each other.
TEST(ManagerWindow, TheCampusManagerSlotsOpenTheManagersPageWithTheirScope) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Profile profile;
  Window w(profile);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.page_is("campus")) << w.log();
  ASSERT_TRUE(w.click("campus-director")) << w.log();
  ASSERT_TRUE(w.page_is("managers")) << w.log();
  ASSERT_TRUE(shows(w, "managers-scope", "Whole workspace")) << w.log();
  ASSERT_TRUE(w.click("tab-campus")) << w.log();
  ASSERT_TRUE(w.page_is("campus")) << w.log();
  ASSERT_TRUE(w.click("campus-manager-slot-1")) << w.log();
  ASSERT_TRUE(w.page_is("managers")) << w.log();
  ASSERT_TRUE(shows(w, "managers-scope", "Review")) << w.log();
  // The "⋯" menu's "Workspace manager" chooses the whole workspace again.
  ASSERT_TRUE(w.click("workspace-actions")) << w.log();
  ASSERT_TRUE(w.click("workspace-menu-workspace-manager")) << w.log();
  ASSERT_TRUE(shows(w, "managers-scope", "Whole workspace")) << w.log();

  // The local to-do board has no tab: the Tasks page links to it, its chip leads back.
  ASSERT_TRUE(w.click("tab-tasks")) << w.log();
  ASSERT_TRUE(w.click("tasks-local-todo")) << w.log();
  ASSERT_TRUE(w.page_is("task-board")) << w.log();
  ASSERT_TRUE(w.click("header-tasks")) << w.log();
  ASSERT_TRUE(w.page_is("tasks")) << w.log();
}

// Two live Codex agents (the real CLI against our loopback fake of the model API) in an
// isolated candidate profile: one becomes the workspace manager and is configured, then
// loses its role while its configuration is open; the other becomes a worker template,
// gets a queued message (typed in a field that carries the dictation microphone), and
// carries a task from assignment to review, where the user accepts its harvested narration.
TEST(ManagerWindow, TwoLiveCodexAgentsManageAndWorkATask) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
  ASSERT_TRUE(fs::exists(bin / "codex")) << "the Codex CLI is missing; run scripts/install-deps";
  // Codex refuses to work in the system's temporary folder.
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("managers-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  const fs::path root = base / "root";
  // The worker's turn on its task is held until the test has seen the task running: a turn
  // the fake model answers at once can begin and end between two drawn frames.
  const fs::path release = base / "release-held-turn";
  NodeFake api(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_model_api.js",
               {"--hold", release.string()});
  ASSERT_NE(api.port(), 0) << "the fake model API did not start";
  const std::string path = bin.string() + ":/usr/local/bin:/usr/bin:/bin";
  Window w({KESTRANE_EXE, "--candidate-profile-root", root.string()},
           profile_env(base, {"PATH=" + path, "FAKE_API_KEY=fake-secret-key-for-tests"}),
           "Vantorell Crewstead \xE2\x80\x94 isolated candidate");
  ASSERT_TRUE(w.geometry) << w.log();
  write_fake_codex_home(root, api.port());
  ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
    return l.starts_with("located ") && l.find("codex") != std::string::npos;
  }, 30s)) << w.log();

  // Two Codex agents from "＋ agent", each ready before the next starts.
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(w.click("add-agent")) << w.log();
    ASSERT_TRUE(w.click("launcher-codex")) << w.log();
    auto started = wait_for_trace(w.program, [&](const std::string& l) {
      if (!l.starts_with("status ")) return false;
      const std::string id = l.substr(7, l.find(' ', 7) - 7);
      return std::find(ids.begin(), ids.end(), id) == ids.end();
    }, 20s);
    ASSERT_TRUE(started) << w.log();
    ids.push_back(started->substr(7, started->find(' ', 7) - 7));
    ASSERT_TRUE(wait_for_trace(w.program, [&](const std::string& l) { return l == "status " + ids.back() + " Ready"; },
                               90s))
        << w.log();
  }
  const std::string manager = ids[0], worker = ids[1];

  // The Managers page: the whole workspace's manager.
  ASSERT_TRUE(w.click("tab-managers")) << w.log();
  ASSERT_TRUE(w.page_is("managers")) << w.log();
  ASSERT_TRUE(w.click("managers-agent")) << w.log();
  ASSERT_TRUE(w.click("agent-choice-" + manager)) << w.log();
  ASSERT_TRUE(w.click("managers-assign")) << w.log();
  ASSERT_TRUE(shows(w, "manager-row-0", [&](const std::string& t) {
    return t.starts_with("\"Whole workspace manager \xC2\xB7 Codex " + manager + " \xC2\xB7 ");
  })) << w.log();

  // Its configuration: scheduled checks every 10 minutes, saved. The panel said "-" (no
  // configuration open) before it opened: only what it says now counts.
  ASSERT_TRUE(w.click("manager-configure-0")) << w.log();
  ASSERT_TRUE(shows(w, "manager-configuration", "open")) << w.log();
  ASSERT_TRUE(w.click("policy-schedule")) << w.log();
  ASSERT_TRUE(shows(w, "policy-schedule-minutes", "10")) << w.log();
  ASSERT_TRUE(w.click("manager-save-policy")) << w.log();
  ASSERT_TRUE(shows(w, "manager-configuration", "-")) << w.log();
  const auto state_text = [&] {
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.path().filename() == "manager-state.json") return read_file(entry.path());
    return std::string();
  };
  const auto saved_policy = [&] { return state_text().find("\"schedule_minutes\": 10") != std::string::npos; };
  eventually(saved_policy, 100ms);
  EXPECT_TRUE(saved_policy()) << state_text();

  // A configuration left open while its role goes: saving says so and keeps the frame.
  ASSERT_TRUE(w.click("manager-configure-0")) << w.log();
  ASSERT_TRUE(shows(w, "manager-configuration", "open")) << w.log();
  ASSERT_TRUE(w.click("manager-remove-0")) << w.log();
  ASSERT_TRUE(shows(w, "manager-row-0", "-")) << w.log();  // as before the role was assigned
  ASSERT_TRUE(w.click("manager-save-policy")) << w.log();
  ASSERT_TRUE(w.status_is("Manager role is no longer available")) << w.log();
  EXPECT_EQ(trace_text(w.program, "manager-configuration"), quoted("open"));

  // A worker template from the worker's provider and model, and a message queued for it.
  ASSERT_TRUE(w.click("managers-templates")) << w.log();
  ASSERT_TRUE(w.click_and_type("templates-name", "Quick worker")) << w.log();
  ASSERT_TRUE(w.click("templates-source")) << w.log();
  ASSERT_TRUE(w.click("agent-choice-" + worker)) << w.log();
  ASSERT_TRUE(w.click("templates-save")) << w.log();
  ASSERT_TRUE(shows(w, "templates", [](const std::string& t) {
    return t.starts_with("\"Quick worker \xC2\xB7 Codex \xC2\xB7 ");
  })) << w.log();
  ASSERT_TRUE(w.click("managers-templates")) << w.log();
  ASSERT_TRUE(w.click("managers-messages")) << w.log();
  ASSERT_TRUE(w.click("messages-recipient")) << w.log();
  ASSERT_TRUE(w.click("agent-choice-" + worker)) << w.log();
  ASSERT_TRUE(w.click("messages-text")) << w.log();
  // The message field carries the dictation microphone, aimed at the chosen recipient.
  ASSERT_TRUE(wait_for_trace(w.program, [&](const std::string& l) {
    return l.starts_with("mic \"local:") && l.find("/" + worker + "/manager-message-") != std::string::npos;
  }, 20s)) << w.log();
  ASSERT_TRUE(type_into_field(w, "messages-text", "Please say hello")) << w.log();
  ASSERT_TRUE(w.click("messages-queue")) << w.log();
  ASSERT_TRUE(wait_for_trace(w.program, [&](const std::string& l) {
    return l.starts_with("row " + worker + " ") && l.find("Please say hello") != std::string::npos;
  }, 60s)) << w.log();
  ASSERT_TRUE(wait_for_trace(w.program, [&](const std::string& l) { return l == "status " + worker + " Turn finished"; },
                             60s))
      << w.log();

  // The worker's task: assigned, queued, running, then awaiting review of what its turn said.
  ASSERT_TRUE(w.click("tab-tasks")) << w.log();
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
  const std::string title = "Summarise the changes [held]";
  create_task(w, title);
  const auto card = card_of(w, title);
  ASSERT_TRUE(card);
  ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
  ASSERT_TRUE(w.click(*card)) << w.log();
  ASSERT_TRUE(w.click("task-worker")) << w.log();
  ASSERT_TRUE(w.click("agent-choice-" + worker)) << w.log();
  ASSERT_TRUE(w.click("task-assign")) << w.log();
  std::vector<std::string> states;
  // Queued and running may pass between two looks: any line of the run counts for them.
  auto detail_state = [&](const std::string& state) {
    return w.text_matches("task-detail ", [&](const std::string& l) {
      return l.find("\"" + title + " | " + state + " | ") != std::string::npos;
    }, 90s);
  };
  EXPECT_TRUE(detail_state("queued")) << w.log();
  EXPECT_TRUE(detail_state("running")) << w.log();
  { std::ofstream{release}; }
  ASSERT_TRUE(w.text_matches("task-detail ", [&](const std::string& l) {
    return l.find("\"" + title + " | awaiting review | ") != std::string::npos &&
           l.ends_with("harvested narration \xC2\xB7 not submitted\"");
  }, 90s)) << w.log();
  ASSERT_TRUE(shows(w, "task-accept", "Accept harvested narration")) << w.log();
  // The review sends the rationale typed above it; the same text then allows a reopening
  // until it is emptied.
  ASSERT_TRUE(w.click_and_type("task-rationale", "Reads well")) << w.log();
  ASSERT_TRUE(w.click("task-accept")) << w.log();
  ASSERT_TRUE(detail_state("done")) << w.log();
  ASSERT_TRUE(shows(w, "task-reopen-enabled", "true")) << w.log();
  ASSERT_TRUE(w.click("task-rationale")) << w.log();
  w.input->clear_field();
  ASSERT_TRUE(shows(w, "task-reopen-enabled", "false")) << w.log();
  ASSERT_TRUE(type_into_field(w, "task-rationale", "x")) << w.log();
  ASSERT_TRUE(shows(w, "task-reopen-enabled", "true")) << w.log();  // as before the field was emptied
  fs::remove_all(base);
}

// The second room holds manager work: a room manager whose agent is stopped, a worker
// template and an open task. "Delete room" in its dialog is refused with the manager's
// text and cannot be pressed; neither saved file changes.
TEST(ManagerWindow, ARoomHoldingManagerWorkIsNotDeleted) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Profile profile;
  store::Settings settings = store::default_settings(profile.project.string());
  fs::create_directories(profile.settings().parent_path());
  ASSERT_TRUE(store::save_settings_file(profile.settings(), settings));
  const store::Workspace& w = settings.workspaces[0];
  manager::ManagerSnapshot s = manager::fresh_manager_snapshot();
  for (std::size_t i = 0; i < w.group_ids.size(); ++i) s.groups.push_back({w.group_ids[i], w.id, w.groups[i]});
  manager::AgentRecord lead;
  lead.id = 9000;
  lead.workspace_id = w.id;
  lead.group_id = w.group_ids[1];
  lead.display_name = "Review lead";
  lead.generation = 1;
  lead.status.phase = manager::AgentPhase::Stopped;
  lead.status.quality = manager::StatusQuality::Canonical;
  lead.status.status_revision = 1;
  s.agents.push_back(lead);
  manager::ManagerRecord role;
  role.agent_id = lead.id;
  role.scope = manager::GroupScope{w.id, w.group_ids[1]};
  role.role_revision = 1;
  role.policy = manager::default_manager_policy();
  s.managers.push_back(role);
  manager::WorkerTemplate t;
  t.id = 9001;
  t.workspace_id = w.id;
  t.group_id = w.group_ids[1];
  t.name = "Reviewer";
  s.templates.push_back(t);
  manager::ManagedTask task;
  task.id = 9002;
  task.workspace_id = w.id;
  task.group_id = w.group_ids[1];
  task.title = "Review the parser";
  task.description = "Read it.";
  task.acceptance_criteria = "Findings listed.";
  task.revision = 1;
  s.tasks.push_back(task);
  s.next_id = 9100;
  ASSERT_TRUE(manager::write_manager_state_file(profile.manager_state(), s, {}));

  Window win(profile);
  ASSERT_TRUE(win.geometry) << win.log();
  ASSERT_TRUE(win.page_is("campus")) << win.log();
  // Whatever the start saves is saved before the files are taken as they are.
  ASSERT_TRUE(win.click("tab-tasks")) << win.log();
  ASSERT_TRUE(saved(win)) << win.log();
  ASSERT_TRUE(win.click("tab-campus")) << win.log();
  ASSERT_TRUE(win.page_is("campus")) << win.log();
  const std::string settings_before = read_file(profile.settings());
  const std::string state_before = read_file(profile.manager_state());

  ASSERT_TRUE(win.click("room-edit-1")) << win.log();
  ASSERT_TRUE(win.click("room-editor-delete")) << win.log();
  ASSERT_TRUE(shows(win, "room-delete-refusal", "Remove or reassign this room's manager role first")) << win.log();
  // The button is drawn disabled: a click does nothing.
  ASSERT_TRUE(win.click_disabled("room-delete-confirm")) << win.log();
  // Then "Cancel", and another page: the window has taken the click on "Delete room"
  // before it shows the page.
  ASSERT_TRUE(win.click("room-delete-cancel")) << win.log();
  ASSERT_TRUE(win.click("tab-tasks")) << win.log();
  ASSERT_TRUE(win.page_is("tasks")) << win.log();
  ASSERT_TRUE(saved(win)) << win.log();
  EXPECT_EQ(read_file(profile.settings()), settings_before);
  EXPECT_EQ(read_file(profile.manager_state()), state_before);
  EXPECT_NE(settings_before.find("\"Review\""), std::string::npos);
}

// The user deleted only "manager-state.json" (say, after it was damaged): the next start
// says so, starts empty with the index kept, and the task created next is saved beside the
// index, which keeps its plans.
TEST(ManagerWindow, AMissingStateBesideItsIndexStartsEmptyAndSavesAgain) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Profile profile;
  fs::create_directories(profile.project / "plans");
  std::ofstream(profile.project / "plans" / "road-map.md") << "# Road map\n\nShip it in three steps.\n";
  {
    Window w(profile);
    ASSERT_TRUE(w.geometry) << w.log();
    ASSERT_TRUE(w.click("tab-tasks")) << w.log();
    ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
    create_task(w, "Follow the road map");
    const auto card = card_of(w, "Follow the road map");
    ASSERT_TRUE(card);
    ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
    ASSERT_TRUE(w.click(*card)) << w.log();
    ASSERT_TRUE(shows(w, "tasks-plans", "listed")) << w.log();
    ASSERT_TRUE(w.click("task-link-plan")) << w.log();
    ASSERT_TRUE(w.click("link-form-plan")) << w.log();
    ASSERT_TRUE(w.click("link-form-choice-road-map")) << w.log();
    ASSERT_TRUE(w.click("link-form-add")) << w.log();
    ASSERT_TRUE(shows(w, "task-linked-plan-0", [](const std::string& t) { return t.find("road-map") != std::string::npos; }))
        << w.log();
    ASSERT_TRUE(saved(w)) << w.log();
  }
  const std::string index = read_file(profile.plans_index());
  ASSERT_NE(index.find("road-map"), std::string::npos) << index;
  fs::remove(profile.manager_state());
  {
    Window w(profile);
    ASSERT_TRUE(w.geometry) << w.log();
    ASSERT_TRUE(w.status_is("Manager state was missing; started empty and kept plans-index.json")) << w.log();
    ASSERT_TRUE(w.click("tab-tasks", false)) << w.log();
    EXPECT_EQ(trace_text(w.program, "manager-usable"), quoted("true"));
    ASSERT_TRUE(w.click("tasks-new-task")) << w.log();
    create_task(w, "Start again");
    ASSERT_TRUE(saved(w)) << w.log();
  }
  const std::string state = read_file(profile.manager_state());
  EXPECT_NE(state.find("Start again"), std::string::npos) << "the task created next is saved";
  const std::string kept = read_file(profile.plans_index());
  EXPECT_NE(kept.find("road-map"), std::string::npos) << kept;
  // The new pair matches: a third start reads it without a word.
  Window again(profile);
  ASSERT_TRUE(again.geometry) << again.log();
  ASSERT_TRUE(again.click("tab-tasks")) << again.log();
  ASSERT_TRUE(card_of(again, "Start again")) << again.log();
  EXPECT_EQ(trace_text(again.program, "manager-error"), quoted(""));
}

}  // namespace
}  // namespace kestrane::testing
