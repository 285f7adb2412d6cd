// A user's objective carried by a manager to an accepted task in the real program under
// Xvfb, with two real Codex agents (the npm CLI against our loopback fake of the model
// API, scripted to call the program's tools as a manager and as its worker would): the
// worker is started with "Allow edits" ticked in the "＋ agent" menu, the other agent is
// made the workspace manager, and the user types the objective into the manager's
// console. Nothing is approved by hand. Every step is one click or one typed text, then a
// wait for what the trace or the saved manager state reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "support/node_fake.h"

namespace kestrane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A candidate profile in the build tree (Codex refuses the system's temporary folder),
// with the fake model API and the program's working folder, the workspace's project.
struct Candidate {
  fs::path base;
  fs::path bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
  fs::path root, project, requests;
  std::unique_ptr<NodeFake> api;

  explicit Candidate(const std::string& name)
      : base(fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(base);
    fs::create_directories(base / "home");
    root = base / "root";
    project = base / "project";
    requests = base / "requests.jsonl";
    fs::create_directories(project);
    // The fake outlives a long test.
    ::setenv("FAKE_HTTP_LIFETIME_MS", "1800000", 1);
    api = std::make_unique<NodeFake>(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_model_api.js",
                                     std::vector<std::string>{requests.string()});
  }
  ~Candidate() { fs::remove_all(base); }

  std::vector<std::string> env() const {
    return {"PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin",
            "HOME=" + (base / "home").string(),
            "XDG_CONFIG_HOME=" + (base / "home" / ".config").string(),
            "XDG_DATA_HOME=" + (base / "home" / ".local" / "share").string(),
            "KESTRANE_AGENT_TRACE=1",
            "FAKE_API_KEY=fake-secret-key-for-tests"};
  }
  std::vector<std::string> argv() const { return {KESTRANE_EXE, "--candidate-profile-root", root.string()}; }

  // The saved manager state as it is on disk now (null until it exists).
  json state() const {
    if (!fs::exists(root)) return nullptr;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.path().filename() == "manager-state.json") {
        auto parsed = json::parse(read_file(entry.path()), nullptr, false);
        return parsed.is_discarded() ? json(nullptr) : parsed;
      }
    return nullptr;
  }
  // Waits (at most `bound`) until the saved state satisfies pred.
  bool state_until(const std::function<bool(const json&)>& pred, std::chrono::seconds bound) const {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const json s = state();
      if (s.is_object() && pred(s)) return true;
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::sleep_for(250ms);
    }
  }
  // The first workspace's folder, as the saved settings name it.
  fs::path workspace_folder() const {
    if (fs::exists(root))
      for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename() == "workspaces.json") {
          auto parsed = json::parse(read_file(entry.path()), nullptr, false);
          if (!parsed.is_discarded() && !parsed["workspaces"].empty())
            return parsed["workspaces"][0]["directory"].get<std::string>();
        }
    return {};
  }
  // The user messages the fake model was sent, one request per entry.
  std::vector<std::string> sent_prompts() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(requests));
    std::string line;
    while (std::getline(lines, line)) {
      auto parsed = json::parse(line, nullptr, false);
      if (parsed.is_discarded()) continue;
      for (const auto& m : parsed["user_messages"]) out.push_back(m.get<std::string>());
    }
    return out;
  }
};

// The task of the saved state whose title is `title`, or null.
json task_titled(const json& state, const std::string& title) {
  for (const auto& t : state["tasks"])
    if (t["title"] == title) return t;
  return nullptr;
}

std::string name_of(const RunningProgram& program, const std::string& id) {
  const std::string prefix = "name " + id + " ";
  auto line = wait_for_trace(program, [&](const std::string& l) { return l.starts_with(prefix); }, 10s);
  if (!line) return {};
  return json::parse(line->substr(prefix.size())).get<std::string>();
}

// "＋ agent", the edit choice when it should change, then "Codex": the new agent's id
// once it is ready.
std::string launch_codex(WindowSession& w, std::vector<std::string>& known, bool tick_allow_edits) {
  EXPECT_TRUE(w.click("add-agent")) << w.log();
  if (tick_allow_edits) EXPECT_TRUE(w.click("launcher-allow-edits")) << w.log();
  EXPECT_TRUE(w.click("launcher-codex")) << w.log();
  auto started = wait_for_trace(w.program, [&](const std::string& l) {
    if (!l.starts_with("status ")) return false;
    const std::string id = l.substr(7, l.find(' ', 7) - 7);
    return std::find(known.begin(), known.end(), id) == known.end();
  }, 30s);
  if (!started) {
    ADD_FAILURE() << "no agent started\n" << w.log();
    return {};
  }
  const std::string id = started->substr(7, started->find(' ', 7) - 7);
  known.push_back(id);
  EXPECT_TRUE(w.traced("status " + id + " Ready", 120s)) << w.log();
  return id;
}

// The Managers page: `agent` becomes the whole workspace's manager.
void make_manager(WindowSession& w, const std::string& agent) {
  ASSERT_TRUE(w.click("tab-managers")) << w.log();
  ASSERT_TRUE(w.page_is("managers")) << w.log();
  ASSERT_TRUE(w.click("managers-agent")) << w.log();
  ASSERT_TRUE(w.click("agent-choice-" + agent)) << w.log();
  ASSERT_TRUE(w.click("managers-assign")) << w.log();
  ASSERT_TRUE(w.text_matches("manager-row-0 ", [&](const std::string& l) {
    return l.find("Whole workspace manager \xC2\xB7 ") != std::string::npos;
  })) << w.log();
}

// The campus, the manager's desk selected, the objective typed into its composer.
void give_objective(WindowSession& w, const std::string& manager, const std::string& objective) {
  ASSERT_TRUE(w.click("tab-campus")) << w.log();
  ASSERT_TRUE(w.page_is("campus")) << w.log();
  ASSERT_TRUE(w.click("campus-director")) << w.log();
  // The director card opens the manager's console.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(click_composer(w, manager)) << w.log();
  w.input->type(objective);
  w.input->key("Return");
}

bool any_line(const RunningProgram& program, const std::function<bool(const std::string&)>& pred) {
  const auto lines = trace_lines(program);
  return std::any_of(lines.begin(), lines.end(), pred);
}

// Clock ticks (1/100 s of CPU) the program used so far.
long long cpu_ticks(const RunningProgram& program) {
  const auto cpu = program.cpu_time();
  return cpu ? cpu->count() / 10 : -1;
}
bool wait_until_quiet(const RunningProgram& program, std::chrono::seconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  long long last = cpu_ticks(program);
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1s);
    const long long now = cpu_ticks(program);
    if (now == last) return true;
    last = now;
  }
  return false;
}

// The audit records of the saved state: (action, actor) pairs in order.
std::vector<std::pair<std::string, std::string>> audit_of(const json& state) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : state["audit"]) out.emplace_back(a["action"].get<std::string>(), a["actor"].get<std::string>());
  return out;
}

std::string agent_actor(const std::string& id) { return "Agent(AgentId(" + id + "))"; }

// The whole road: an objective to an accepted task without one approval, the campus
// naming the manager throughout, every step audited with its actor in one spelling, and
// afterwards an idle window that uses no processor.
TEST(ManagerCycleWindow, AnObjectiveBecomesAnAcceptedTaskWithoutOneApproval) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Candidate c("manager-cycle");
  ASSERT_TRUE(fs::exists(c.bin / "codex")) << "the Codex CLI is missing; run scripts/install-deps";
  ASSERT_NE(c.api->port(), 0);
  WindowSession w(c.argv(), c.env(), kCandidateTitle, c.project);
  ASSERT_TRUE(w.geometry) << w.log();
  write_fake_codex_home(c.root, c.api->port());
  ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
    return l.starts_with("located ") && l.find("codex") != std::string::npos;
  }, 30s)) << w.log();

  std::vector<std::string> ids;
  const std::string manager = launch_codex(w, ids, false);
  const std::string worker = launch_codex(w, ids, true);
  ASSERT_FALSE(manager.empty() || worker.empty());
  const std::string manager_name = name_of(w.program, manager);
  ASSERT_TRUE(w.click("tab-campus")) << w.log();
  ASSERT_TRUE(w.text_is("campus-director", quoted("No workspace manager"))) << w.log();
  make_manager(w, manager);
  ASSERT_TRUE(w.click("tab-campus")) << w.log();
  ASSERT_TRUE(w.text_is("campus-director", quoted(manager_name))) << w.log();

  give_objective(w, manager, "Objective: Write the parser [scripted]");
  ASSERT_TRUE(c.state_until([](const json& s) {
    const json t = task_titled(s, "Write the parser");
    return t.is_object() && t["state"] == "done";
  }, 240s)) << c.state().dump(1).substr(0, 6000) << "\n" << w.log();

  const json s = c.state();
  const json task = task_titled(s, "Write the parser");
  EXPECT_EQ(task["assignee_id"], std::stoull(worker));
  EXPECT_EQ(task["attempt"], 1);
  // The worker's plan was written through the plan tool and linked as its spec.
  ASSERT_FALSE(task["plan_links"].empty()) << task.dump(1);
  const std::string plan = task["plan_links"][0]["name"].get<std::string>();
  EXPECT_TRUE(fs::exists(c.workspace_folder() / "plans" / (plan + ".md"))) << c.workspace_folder() << " " << plan;
  // Nothing asked for an approval.
  EXPECT_FALSE(any_line(w.program, [](const std::string& l) {
    return l.starts_with("status ") && l.ends_with(" Needs approval");
  })) << w.log();
  // The campus card named the manager throughout.
  EXPECT_EQ(trace_text(w.program, "campus-director"), quoted(manager_name));

  // Every step is audited, each actor spelled one way.
  const auto audit = audit_of(s);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"create_task", agent_actor(manager)},        {"assign_task", agent_actor(manager)},
      {"declare_task_steps", agent_actor(worker)},  {"update_task_step", agent_actor(worker)},
      {"submit_result", agent_actor(worker)},       {"review_result", agent_actor(manager)}};
  std::size_t next = 0;
  for (const auto& entry : audit)
    if (next < expected.size() && entry == expected[next]) ++next;
  EXPECT_EQ(next, expected.size()) << s["audit"].dump(1);
  for (const auto& [action, actor] : audit) {
    EXPECT_NE(actor, "user") << action;
    EXPECT_TRUE(actor == "User" || actor.starts_with("Agent(AgentId(") || actor == "engine" ||
                actor == "automatic_handoff")
        << action << " by " << actor;
  }

  // Settled, the window with its manager and worker costs nothing.
  ASSERT_TRUE(wait_until_quiet(w.program, 60s)) << "the window kept using the processor";
  const long long before = cpu_ticks(w.program);
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(cpu_ticks(w.program) - before, 0) << "clock ticks used over 10 s by an idle manager and worker";
  w.close();
}

// The manager sends the first attempt back and ends its turn: the card says the task
// needs a new attempt, the manager is woken for it once, and assigns attempt 2, which
// is then accepted.
TEST(ManagerCycleWindow, ChangesRequestedWakeTheManagerOnceForTheNextAttempt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Candidate c("manager-changes");
  ASSERT_NE(c.api->port(), 0);
  WindowSession w(c.argv(), c.env(), kCandidateTitle, c.project);
  ASSERT_TRUE(w.geometry) << w.log();
  write_fake_codex_home(c.root, c.api->port());
  ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
    return l.starts_with("located ") && l.find("codex") != std::string::npos;
  }, 30s)) << w.log();
  std::vector<std::string> ids;
  const std::string manager = launch_codex(w, ids, false);
  const std::string worker = launch_codex(w, ids, true);
  ASSERT_FALSE(manager.empty() || worker.empty());
  make_manager(w, manager);
  give_objective(w, manager, "Objective: Write the strict parser [strict] [scripted]");

  // The first review sends it back, and the manager's turn ends there.
  ASSERT_TRUE(c.state_until([](const json& s) {
    const json t = task_titled(s, "Write the strict parser");
    return t.is_object() && (t["attempt"] == 2 || t["state"] == "changes_requested");
  }, 240s)) << w.log();
  ASSERT_TRUE(c.state_until([](const json& s) {
    const json t = task_titled(s, "Write the strict parser");
    return t.is_object() && t["state"] == "done";
  }, 240s)) << c.state().dump(1).substr(0, 6000) << "\n" << w.log();
  const json s = c.state();
  const json task = task_titled(s, "Write the strict parser");
  EXPECT_EQ(task["attempt"], 2);
  // The manager heard of it once.
  std::size_t wakes = 0;
  for (const auto& e : s["pending_events"])
    if (e["summary"].get<std::string>().find("needs a new attempt") != std::string::npos) ++wakes;
  EXPECT_EQ(wakes, 1u) << s["pending_events"].dump(1);
  const auto prompts = c.sent_prompts();
  std::size_t woken = 0;
  std::set<std::string> seen;
  for (const auto& p : prompts)
    if (p.find("needs a new attempt") != std::string::npos && seen.insert(p).second) ++woken;
  EXPECT_EQ(woken, 1u) << "the manager's control turns that carried the event";
  // The board said so while the task waited: its card's note is in the trace once the
  // Tasks page was shown; the page is opened now and the card reads "done".
  ASSERT_TRUE(w.click("tab-tasks")) << w.log();
  EXPECT_TRUE(w.text_matches("task-card-", [](const std::string& l) {
    return l.find("\"Write the strict parser | ") != std::string::npos && l.find(" done ") != std::string::npos;
  }, 30s)) << w.log();
  w.close();
}

}  // namespace
}  // namespace kestrane::testing
