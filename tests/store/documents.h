// A rich settings document that exercises every record, optional value,
// enumeration spelling, map ordering and string escape of the settings
// document; the golden files under tests/fixtures/store are written from it.
#pragma once

#include "store/support.h"

namespace kestrane::store::testing {

// Returns a new document by value, so a test may change its copy freely. Editing a value here
// changes the rich golden files, and golden_test.cpp also spells out the exact text of task 0,
// link 1, rule 1 and binding 1.
inline Settings rich_settings() {
  Settings s = base_settings();
  s.remote_administration = true;
  s.campus_reduced_motion = true;
  s.restore_agents = false;
  // The keys are not added in alphabetical order, so the golden files show whether output follows
  // the map's order or the order of insertion.
  s.campus_provider_colors["Codex"] = {85, 235, 193};
  s.campus_provider_colors["Claude Code"] = {0, 0, 255};
  s.campus_provider_colors["Terminal"] = {10, 20, 30};
  s.accounts = {
      {false, 300, "Personal", ProviderKind::Codex},
      {true, 301, "Work \"API\"", ProviderKind::OpenCode},
      {false, 302, "Kiro team", ProviderKind::Kiro},
      {true, 303, "Cursor", ProviderKind::Cursor},
  };
  s.next_identity = 200;

  // w, and g below it, refer into the storage of s.workspaces. The push_back of the second
  // workspace may move that storage, so neither may be used after it.
  Workspace& w = s.workspaces[0];
  w.directory = "C:\\Users\\dev\\proj/é";
  w.room_frames[0] = {0.0f, -12.25f, 320.5f, 260.0f};
  // Neither 1000.1f nor 0.1f has an exact binary form, so the written digits must be enough to
  // read the same float back.
  w.room_frames[2] = {1000.1f, 0.1f, 300.0f, 250.0f};
  Graph& g = w.collaboration;
  g.specialties[21] = {Specialty::Reviewer, Specialty::Planner};
  // An agent with an empty role set still has an entry, and the round trip must keep it.
  g.specialties[7] = {};
  g.specialties[20] = {Specialty::Builder, Specialty::Orchestrator};
  g.links.push_back({20, 21, "", LinkKind::Handoff, Specialty::Builder, Specialty::Reviewer});
  g.links.push_back({21, 20, "sync\tnow", LinkKind::Collaborate, std::nullopt, Specialty::Planner});
  // A rule carries its own copy of the link, so both links have to be complete before the rules
  // are made.
  g.rules.push_back({g.links[0], "Review every change", RuleTrigger::WorkReady, 3});
  g.rules.push_back({g.links[1], "", RuleTrigger::ChangesRequested, std::nullopt});
  g.positions[21] = {3, 65535, 0};
  g.positions[20] = {2, 40, 80};

  Workspace second = make_workspace(10, "Side \u2014 project", 11, 2);
  second.groups = {"Ops", "Docs"};
  s.workspaces.push_back(second);

  s.remote_workspace_bindings[10] = make_binding(10, RemoteBindingState::Published, "rw-10");
  s.remote_workspace_bindings[10].local_revision = 4;
  s.remote_workspace_bindings[10].registration_revision = 9;
  auto conflict = make_binding(1, RemoteBindingState::Conflict);
  conflict.issue = RemoteBindingIssue::DuplicateRemoteWorkspace;
  s.remote_workspace_bindings[1] = conflict;

  s.profiles.push_back({"Shell", 0, 1, "/bin/bash", {"-l", "-c", "echo \"hi\""}});
  s.profiles.push_back({"Empty", 1, 0, "codex", {}});

  ConversationProfile a = make_agent(20, s, 0, 0, "Builder bot");
  a.provider = ProviderKind::Codex;
  a.allow_edits = true;
  a.coordination = true;
  a.runtime.reasoning_effort = "high";
  a.runtime.restore = true;
  a.runtime.account_id = 300;
  a.runtime.account_switch = {"/tmp/rollout.jsonl", true, false, {300, 301}, {300},
                              "thread-old", "handoff text\n", true};
  ConversationProfile b = make_agent(21, s, 0, 2, "Reviewer");
  b.provider = ProviderKind::Kiro;
  b.thread_id = "";
  b.runtime.startup_disabled = true;
  // JSON requires the control character U+0001 to be escaped, while the accented letter may stand
  // as it is.
  ConversationProfile c = make_agent(22, s, 1, 1, "Writer \u00e9\u0001");
  c.provider = ProviderKind::OpenCode;
  s.conversations = {a, b, c};

  s.session_history.push_back({ProviderKind::Codex, 300, "thread-20", "Builder bot", 1, "gpt",
                               "high", "/tmp/rollout.jsonl"});
  s.session_history.push_back(
      {ProviderKind::Cursor, std::nullopt, "cur-1", "Cursor run", 10, "auto", "", std::nullopt});

  // The three tasks have no assignee, an assignee with an id, and a name without an id, so the two
  // optional values vary independently.
  s.tasks.push_back({1, 0, "Write the parser", "Accept\r\nboth forms", TaskState::Todo,
                     std::nullopt, std::nullopt});
  s.tasks.push_back({2, 0, "Review", "", TaskState::Queued, "Reviewer", 21});
  s.tasks.push_back({3, 1, "Docs", "\\ and /", TaskState::Done, "Somebody", std::nullopt});
  return s;
}

}  // namespace kestrane::store::testing
