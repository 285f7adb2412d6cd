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
#include <map>
#include <tuple>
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

// Waits (at most `bound`) until pred holds; whether it did.
bool eventually_true(const std::function<bool()>& pred, std::chrono::seconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(200ms);
  }
}

// A candidate profile in the build tree (Codex refuses the system's temporary folder),
// with the fake model API and the program's working folder, the workspace's project.
struct Candidate {
  fs::path base;
  fs::path bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
  fs::path root, project, requests, chat_requests;
  std::unique_ptr<NodeFake> api, chat;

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
  // The fake chat API that OpenCode's own provider configuration points at, in the
  // candidate profile's provider home (OpenCode's HOME there).
  void with_opencode() {
    chat_requests = base / "chat-requests.jsonl";
    chat = std::make_unique<NodeFake>(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/acp/fake_chat_api.js",
                                      std::vector<std::string>{chat_requests.string()});
    const fs::path config = root / "data" / "provider-defaults" / "home" / ".config" / "opencode";
    make_private_dirs(config);
    std::ofstream(config / "opencode.json")
        << R"({"provider": {"fake": {"npm": "@ai-sdk/openai-compatible", "name": "Fake",)"
        << R"( "options": {"baseURL": "http://127.0.0.1:)" << chat->port() << R"(/v1", "apiKey": "fake-key"},)"
        << R"( "models": {"fake-model": {"name": "Fake Model"}}}}, "model": "fake/fake-model"})";
  }
  // The tool names offered with each request the fake chat API had.
  std::vector<std::vector<std::string>> chat_tools() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(read_file(chat_requests));
    std::string line;
    while (std::getline(lines, line)) {
      auto parsed = json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) out.push_back(parsed["tools"].get<std::vector<std::string>>());
    }
    return out;
  }
  // A Codex child may still be closing its files as the folder goes: never a throw here.
  ~Candidate() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  std::vector<std::string> env() const {
    return profile_env(base, {"PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin",
                              "FAKE_API_KEY=fake-secret-key-for-tests"});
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

// "＋ agent", the edit choice when it should change, then the provider's launcher
// ("launcher-codex", "launcher-opencode"): the new agent's id once it is ready.
std::string launch_agent(WindowSession& w, std::vector<std::string>& known, const std::string& launcher,
                         bool tick_allow_edits = false) {
  EXPECT_TRUE(w.click("add-agent")) << w.log();
  if (tick_allow_edits) {
    EXPECT_TRUE(w.click("launcher-allow-edits")) << w.log();
  }
  EXPECT_TRUE(w.click(launcher)) << w.log();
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
std::string launch_codex(WindowSession& w, std::vector<std::string>& known, bool tick_allow_edits) {
  return launch_agent(w, known, "launcher-codex", tick_allow_edits);
}
std::string launch_opencode(WindowSession& w, std::vector<std::string>& known) {
  return launch_agent(w, known, "launcher-opencode");
}

// Whether the window found the provider's program ("codex", "opencode").
bool located(const WindowSession& w, const std::string& provider) {
  return wait_for_trace(w.program, [&](const std::string& l) {
    return l.starts_with("located ") && l.find(provider) != std::string::npos;
  }, 30s).has_value();
}

// The Managers page: `agent` becomes the whole workspace's manager.
void make_manager(WindowSession& w, const std::string& agent) {
  ASSERT_TRUE(w.click("tab-managers")) << w.log();
  ASSERT_TRUE(w.page_is("managers")) << w.log();
  ASSERT_TRUE(w.click("managers-agent")) << w.log();
  ASSERT_TRUE(w.click("agent-choice-" + agent)) << w.log();
  ASSERT_TRUE(w.click("managers-assign")) << w.log();
  ASSERT_TRUE(newest_text_holds(w.program, "manager-row-0", {"Whole workspace manager \xC2\xB7 "}, WindowSession::kBound))
      << w.log();
}

// The campus, the manager's desk selected, the objective typed into its composer.
void give_objective(WindowSession& w, const std::string& manager, const std::string& objective) {
  ASSERT_TRUE(w.click("tab-campus")) << w.log();
  ASSERT_TRUE(w.page_is("campus")) << w.log();
  ASSERT_TRUE(w.click("campus-director")) << w.log();
  // The director card opens the manager's console. Its composer was reported when the
  // manager was started and selected, so the console's height traced while it is open
  // (gone once another agent's is) tells that it is open now.
  ASSERT_TRUE(wait_for_newest_text(w.program, "console-lines-" + manager, [](const std::string& t) { return t != "-"; },
                                   30s))
      << w.log();
  ASSERT_TRUE(click_composer(w, manager)) << w.log();
  ASSERT_TRUE(type_into_field(w, "composer-" + manager, objective)) << w.log();
  w.input->key("Return");
}

bool any_line(const RunningProgram& program, const std::function<bool(const std::string&)>& pred) {
  const auto lines = trace_lines(program);
  return std::any_of(lines.begin(), lines.end(), pred);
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
  ASSERT_TRUE(fs::exists(c.bin / "opencode")) << "OpenCode is missing; run scripts/install-deps";
  ASSERT_NE(c.api->port(), 0);
  WindowSession w(c.argv(), c.env(), kCandidateTitle, c.project);
  ASSERT_TRUE(w.geometry) << w.log();
  write_fake_codex_home(c.root, c.api->port());
  c.with_opencode();
  ASSERT_NE(c.chat->port(), 0);
  ASSERT_TRUE(located(w, "codex")) << w.log();

  std::vector<std::string> ids;
  // An OpenCode agent sits in the room beside them, idle all along.
  const std::string bystander = launch_opencode(w, ids);
  ASSERT_FALSE(bystander.empty());
  const std::string manager = launch_codex(w, ids, false);
  const std::string worker = launch_codex(w, ids, true);
  ASSERT_FALSE(manager.empty() || worker.empty());
  const std::string manager_name = name_of(w.program, manager);
  ASSERT_TRUE(w.click("tab-campus")) << w.log();
  ASSERT_TRUE(newest_text_is(w.program, "campus-director", quoted("No workspace manager"), WindowSession::kBound))
      << w.log();
  make_manager(w, manager);
  ASSERT_TRUE(w.click("tab-campus")) << w.log();
  ASSERT_TRUE(newest_text_is(w.program, "campus-director", quoted(manager_name), WindowSession::kBound)) << w.log();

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

  // Settled, the window with its OpenCode agent, manager and worker costs nothing.
  ASSERT_TRUE(wait_until_quiet(w.program, 60s)) << "the window kept using the processor";
  const long long before = cpu_ticks(w.program);
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(cpu_ticks(w.program) - before, 0)
      << "clock ticks used over 10 s by an idle OpenCode agent, manager and worker";
  EXPECT_EQ(wait_for_newest_trace(w.program, [&](const std::string& l) { return l.starts_with("status " + bystander + " "); },
                                  0ms),
            "status " + bystander + " Ready")
      << "the quiet was not the OpenCode agent's end";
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
  ASSERT_TRUE(located(w, "codex")) << w.log();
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

// The trace rows of an agent's console: (author, name, text) of each row as last written.
std::vector<std::tuple<std::string, std::string, std::string>> console_rows(const RunningProgram& program,
                                                                          const std::string& id) {
  std::map<std::string, std::tuple<std::string, std::string, std::string>> rows;
  std::vector<std::string> order;
  const std::string prefix = "row " + id + " ";
  for (const auto& line : trace_lines(program)) {
    if (!line.starts_with(prefix)) continue;
    std::istringstream in(line.substr(prefix.size()));
    std::string row_json, author, active;
    in >> row_json >> author >> active;
    std::string rest;
    std::getline(in, rest);
    // The name and the text are two JSON strings.
    std::size_t at = rest.find('"');
    std::size_t name_end = at;
    for (bool escape = false; ++name_end < rest.size();) {
      if (escape) escape = false;
      else if (rest[name_end] == '\\') escape = true;
      else if (rest[name_end] == '"') break;
    }
    if (at == std::string::npos || name_end >= rest.size()) continue;
    const std::string name = json::parse(rest.substr(at, name_end - at + 1)).get<std::string>();
    const std::string text = json::parse(rest.substr(name_end + 1)).get<std::string>();
    if (!rows.contains(row_json)) order.push_back(row_json);
    rows[row_json] = {author, name, text};
  }
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  for (const auto& key : order) out.push_back(rows[key]);
  return out;
}

// A restart after a whole cycle: the manager's console comes back with the user's
// instruction as theirs and its own rows (never the raw control prompt under "You"); a
// worker whose record is at generation 3 (two earlier restarts) is observed at its next
// generation, and a message queued for it goes out.
TEST(ManagerCycleWindow, AfterARestartTheConsolesAndTheWorkerAreAsTheyWere) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Candidate c("manager-restart");
  ASSERT_NE(c.api->port(), 0);
  std::string manager, worker;
  {
    WindowSession w(c.argv(), c.env(), kCandidateTitle, c.project);
    ASSERT_TRUE(w.geometry) << w.log();
    write_fake_codex_home(c.root, c.api->port());
    ASSERT_TRUE(located(w, "codex")) << w.log();
    std::vector<std::string> ids;
    manager = launch_codex(w, ids, false);
    worker = launch_codex(w, ids, true);
    ASSERT_FALSE(manager.empty() || worker.empty());
    make_manager(w, manager);
    give_objective(w, manager, "Objective: Write the parser [scripted]");
    ASSERT_TRUE(c.state_until([](const json& s) {
      const json t = task_titled(s, "Write the parser");
      return t.is_object() && t["state"] == "done";
    }, 240s)) << w.log();
    // Nothing left to save before the window closes. The saving line is drawn on the
    // manager pages only, and it was empty when the manager was made: it is read on the
    // Tasks page as it is now.
    ASSERT_TRUE(w.click("tab-tasks")) << w.log();
    ASSERT_TRUE(w.page_is("tasks")) << w.log();
    ASSERT_TRUE(newest_text_is(w.program, "manager-saving", quoted(""), WindowSession::kBound)) << w.log();
    w.close();
  }
  // Two restarts ago in the worker's life: its record is at generation 3.
  fs::path state_path;
  for (const auto& entry : fs::recursive_directory_iterator(c.root))
    if (entry.path().filename() == "manager-state.json") state_path = entry.path();
  ASSERT_FALSE(state_path.empty());
  json state = c.state();
  for (auto& a : state["agents"])
    if (a["id"] == std::stoull(worker)) a["generation"] = 3;
  { std::ofstream(state_path, std::ios::binary) << state.dump(2); }

  WindowSession w(c.argv(), c.env(), kCandidateTitle, c.project);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.traced("status " + manager + " Ready", 120s)) << w.log();
  ASSERT_TRUE(w.traced("status " + worker + " Ready", 120s)) << w.log();
  // The manager's console, restored: the instruction as the user's, the manager's own
  // rows, no raw control prompt.
  ASSERT_TRUE(eventually_true([&] {
    for (const auto& [author, name, text] : console_rows(w.program, manager))
      if (author == "user" && text == "Objective: Write the parser [scripted]") return true;
    return false;
  }, 30s)) << w.log();
  bool working = false, answered = false;
  for (const auto& [author, name, text] : console_rows(w.program, manager)) {
    EXPECT_EQ(text.find("\"decision_id\""), std::string::npos) << author << " " << name << ": " << text.substr(0, 300);
    if (author == "user") {
      EXPECT_EQ(name, "You");
    }
    working = working || (name == "manager" && text == "Working on the workspace request.");
    answered = answered || text == "Objective assigned";
  }
  EXPECT_TRUE(working) << w.log();
  EXPECT_TRUE(answered) << w.log();
  // The worker's brief came back as its assignment row, not as the user's.
  for (const auto& [author, name, text] : console_rows(w.program, worker))
    if (text.find("Kestrane managed assignment") != std::string::npos) {
      EXPECT_EQ(name, "assignment") << author;
    }

  // The worker is observed at generation 4, and a message queued for it goes out.
  ASSERT_TRUE(c.state_until([&](const json& s) {
    for (const auto& a : s["agents"])
      if (a["id"] == std::stoull(worker)) return a["generation"] == 4 && a["active"] == true;
    return false;
  }, 60s)) << c.state()["agents"].dump(1);
  ASSERT_TRUE(w.click("tab-managers")) << w.log();
  ASSERT_TRUE(w.click("managers-messages")) << w.log();
  ASSERT_TRUE(w.click("messages-recipient")) << w.log();
  ASSERT_TRUE(w.click("agent-choice-" + worker)) << w.log();
  ASSERT_TRUE(click_and_type(w, "messages-text", "Please say hello")) << w.log();
  ASSERT_TRUE(w.click("messages-queue")) << w.log();
  EXPECT_TRUE(wait_for_trace(w.program, [&](const std::string& l) {
    return l.starts_with("row " + worker + " ") && l.find("Please say hello") != std::string::npos;
  }, 60s)) << w.log();
  EXPECT_TRUE(eventually_true([&] {
    const auto prompts = c.sent_prompts();
    return std::any_of(prompts.begin(), prompts.end(),
                       [](const std::string& p) { return p.find("Please say hello") != std::string::npos; });
  }, 60s)) << "the queued message never reached the worker's model";
  w.close();
}

// A manager's kestrane_launch: its on-demand run ends and it pauses before the new worker
// is ready; the worker's first prompt still reaches the model.
TEST(ManagerCycleWindow, ALaunchedWorkersFirstPromptGoesOutWhileItsManagerIsPaused) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Candidate c("manager-launch");
  ASSERT_NE(c.api->port(), 0);
  WindowSession w(c.argv(), c.env(), kCandidateTitle, c.project);
  ASSERT_TRUE(w.geometry) << w.log();
  write_fake_codex_home(c.root, c.api->port());
  ASSERT_TRUE(located(w, "codex")) << w.log();
  std::vector<std::string> ids;
  const std::string manager = launch_codex(w, ids, false);
  ASSERT_FALSE(manager.empty());
  make_manager(w, manager);
  give_objective(w, manager, "Objective: Add a helper [scripted-launch]");
  // The manager's run ends with its turn: it is paused, waiting for a report.
  ASSERT_TRUE(c.state_until([&](const json& s) {
    for (const auto& m : s["managers"])
      if (m["agent_id"] == std::stoull(manager)) return m["state"] == "paused" && m["wake_on_report"] == true;
    return false;
  }, 240s)) << c.state()["managers"].dump(1) << w.log();
  EXPECT_TRUE(eventually_true([&] {
    const auto prompts = c.sent_prompts();
    return std::any_of(prompts.begin(), prompts.end(),
                       [](const std::string& p) { return p.find("Write the parser [launched]") != std::string::npos; });
  }, 180s)) << "the launched worker's first prompt never reached the model\n"
             << c.state().dump(1).substr(0, 6000) << w.log();
  for (const auto& m : c.state()["managers"])
    if (m["agent_id"] == std::stoull(manager)) {
      EXPECT_EQ(m["state"], "paused") << "nothing woke the manager for it";
    }
  w.close();
}

// A real OpenCode agent made the workspace manager after its session started: its MCP
// server tells it the tool list changed, it reads the list again and finds the manager's
// tools, and its next turn creates the task of the user's objective with one of them.
TEST(ManagerCycleWindow, OpenCodeMadeManagerReadsItsNewToolsAndCreatesATask) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Candidate c("manager-opencode");
  ASSERT_TRUE(fs::exists(c.bin / "opencode")) << "OpenCode is missing; run scripts/install-deps";
  WindowSession w(c.argv(), c.env(), kCandidateTitle, c.project);
  ASSERT_TRUE(w.geometry) << w.log();
  c.with_opencode();
  ASSERT_NE(c.chat->port(), 0);
  ASSERT_TRUE(located(w, "opencode")) << w.log();
  std::vector<std::string> ids;
  const std::string agent = launch_opencode(w, ids);
  ASSERT_FALSE(agent.empty());
  // Its session started with the tools every agent holds.
  ASSERT_TRUE(w.traced("mcp-tools " + agent + " agent", 60s)) << w.log();
  make_manager(w, agent);
  ASSERT_TRUE(w.traced("mcp-tools " + agent + " manager", 60s)) << "the list was not read again\n" << w.log();

  give_objective(w, agent, "Objective: Write the changelog [scripted]");
  ASSERT_TRUE(c.state_until([](const json& s) { return task_titled(s, "Write the changelog").is_object(); }, 180s))
      << read_file(c.chat_requests) << "\n" << w.log();
  // The turn was offered the manager's tools.
  bool offered = false;
  for (const auto& tools : c.chat_tools())
    offered = offered || std::any_of(tools.begin(), tools.end(),
                                     [](const std::string& t) { return t.ends_with("kestrane_inspect"); });
  EXPECT_TRUE(offered) << read_file(c.chat_requests);
  w.close();
}

}  // namespace
}  // namespace kestrane::testing
