// The saved agents of the links fixture (tests/fixtures/campus/linked_agents.json) in the
// real program, in a fresh candidate profile under the build tree: a first start makes the
// profile, and the fixture then becomes its settings. The Codex CLI is on the path `env`
// gives, so the agents come back as agents that wait to be started. The folder goes with
// the object.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/window_session.h"

namespace kestrane::testing {

struct LinkedAgents {
  static inline const std::string kTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

  std::filesystem::path base, root;
  std::vector<std::string> env;

  // A failure to make the profile or a missing Codex CLI fails the running test.
  explicit LinkedAgents(const std::string& name)
      : base(std::filesystem::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-" + std::to_string(getpid()))),
        root(base / "root") {
    namespace fs = std::filesystem;
    fs::remove_all(base);
    fs::create_directories(base / "home");
    {
      WindowSession first({KESTRANE_EXE, "--candidate-profile-root", root.string()}, profile_env(base), kTitle);
      EXPECT_TRUE(first.geometry) << first.log();
      first.close();
    }
    fs::copy_file(fs::path(KESTRANE_SOURCE_DIR) / "tests/fixtures/campus/linked_agents.json",
                  root / "config" / "workspaces.json", fs::copy_options::overwrite_existing);
    ::chmod((root / "config" / "workspaces.json").c_str(), 0600);
    const fs::path bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
    EXPECT_TRUE(fs::exists(bin / "codex")) << "the Codex CLI is missing; run scripts/install-deps";
    env = profile_env(base, {"PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin"});
  }
  ~LinkedAgents() { std::filesystem::remove_all(base); }
  LinkedAgents(const LinkedAgents&) = delete;
  LinkedAgents& operator=(const LinkedAgents&) = delete;

  std::vector<std::string> argv() const { return {KESTRANE_EXE, "--candidate-profile-root", root.string()}; }
};

}  // namespace kestrane::testing
