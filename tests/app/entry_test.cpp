/*
 * Checks how the program turns its arguments and environment into window settings, one chosen mode
 * and an exit code. The first tests call the parsing functions directly with tables of strings.
 * The rest call run_entry with fake hooks made by a Recorder, which open no window and start no
 * server. The fakes that stand for a step or a mode add a word to a shared list, so comparing that
 * list shows which of them ran and in what order. A Recorder's fields make hooks refuse or fail
 * and must be set before run_entry is called.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/entry.h"

namespace kestrane::app {
namespace {

// The second argument is the fallback, 1380 here, and it comes back for a missing, malformed,
// zero, negative or non-finite value. The whole string must be a number: "1024px" is not read as
// 1024, and a blank on either side also rejects it.
TEST(WindowDimension, UsesOnlyANumberWrittenExactly) {
  struct Case {
    std::optional<std::string> value;
    int expected;
  };
  // Fractions and exponents are accepted but the result is a whole number, so "1100.4" gives 1100.
  // One leading plus is allowed, two are not. "1e30" is a finite number, so it is limited to 16384
  // instead of falling back as "inf" does.
  const Case cases[] = {
      {std::nullopt, 1380}, {"1024", 1024},  {" 1024", 1380}, {"1024 ", 1380},
      {"abc", 1380},        {"1024px", 1380}, {"", 1380},     {"1100.4", 1100},
      {"1e3", 1000},        {"+1200", 1200},  {"-1200", 1380}, {"0", 1380},
      {"nan", 1380},        {"inf", 1380},    {"1e30", 16384}, {"++5", 1380},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_dimension(c.value, 1380), c.expected) << (c.value ? *c.value : "(unset)");
}

// How long an unseen window keeps its buffers: a positive number of seconds, written as a
// window's size is, or the toolkit's 60.
TEST(MemoryCompactSeconds, UsesOnlyAPositiveNumberWrittenExactly) {
  struct Case {
    std::optional<std::string> value;
    float expected;
  };
  // Unlike a window dimension, a fraction survives: "0.25" stays 0.25. "1.5s" gives 60, not 1.5,
  // because trailing text spoils the whole value.
  const Case cases[] = {
      {std::nullopt, 60}, {"1", 1},   {"0.25", 0.25f}, {"+2", 2},   {"1.5s", 60}, {" 1", 60},
      {"", 60},           {"0", 60},  {"-1", 60},      {"nan", 60}, {"inf", 60},  {"1e2", 100},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(memory_compact_seconds(c.value), c.expected) << (c.value ? *c.value : "(unset)");
}

// A map takes the place of the process environment, so the result does not depend on the machine
// running the test. The width and the compact time are set in the map; the height has no entry and
// shows its default of 850.
TEST(WindowOptions, TitleSizeAndFullScreenFollowTheTable) {
  std::map<std::string, std::string> vars = {{"KESTRANE_SMOKE_WIDTH", "1024"},
                                             {"KESTRANE_MEMORY_COMPACT_SECONDS", "1.5"}};
  const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    // The key is copied to a std::string because this map's default comparison cannot look up a
    // string_view.
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  const auto plain = window_options({"kestrane"}, false, env);
  EXPECT_EQ(plain.title, "Vantorell Crewstead");
  EXPECT_EQ(plain.title.size(), 19u);
  EXPECT_EQ(plain.width, 1024);
  EXPECT_EQ(plain.height, 850);
  EXPECT_EQ(plain.min_width, 960);
  EXPECT_EQ(plain.min_height, 600);
  EXPECT_FALSE(plain.fullscreen);
  EXPECT_TRUE(plain.borderless);
  EXPECT_FLOAT_EQ(plain.memory_compact_seconds, 1.5f);

  const auto demo = window_options({"kestrane", "--demo-smoke"}, true, env);
  EXPECT_EQ(demo.title, "Vantorell Crewstead — isolated candidate");
  // size() counts bytes, not characters: 19 for the plain title, 3 for the em dash in UTF-8 and 20
  // for the spaces and words around it make 42.
  EXPECT_EQ(demo.title.size(), 42u);
  EXPECT_TRUE(demo.fullscreen);
}

// A flag counts only as a whole argument in the same case. Two cases hold the word smoke inside a
// path, once as an argument and once as the program's own path; a search for part of a string
// would turn those starts into self-checks.
TEST(SelfCheckFlags, OnlyExactFlagsCount) {
  EXPECT_TRUE(self_check_requested({"kestrane", "--smoke-check"}));
  EXPECT_TRUE(self_check_requested({"kestrane", "x", "--provider-library-smoke"}));
  EXPECT_FALSE(self_check_requested({"kestrane", "/home/me/smoke-tests"}));
  EXPECT_FALSE(self_check_requested({"/opt/smoke/kestrane"}));
  EXPECT_FALSE(self_check_requested({"kestrane", "--smoke-checks"}));
  EXPECT_FALSE(self_check_requested({"kestrane", "--SMOKE-CHECK"}));
}

// Records which hooks ran.
struct Recorder {
  std::vector<std::string> calls;
  // The answer of the smoke_passed hook. It starts as false, so a self-check flag ends with 1
  // unless a test sets it, while a plain start still ends with 0.
  bool passed = false;
  std::optional<std::string> window_error;
  // A copy of the options given to the window hook. It stays empty until that hook runs, so an
  // empty value proves that no window was asked for.
  std::optional<ui::WindowOptions> window;
  std::optional<std::string> check_error;      // the options' form is refused
  std::optional<std::string> candidate_error;  // the named root is refused
  // The answer of candidate_active. While it is false, --demo-smoke is refused with exit code 2
  // before the sweep.
  bool candidate = false;

  // The hooks capture this Recorder's address, so it must stay alive and in place while they are
  // used. They read the fields when called, not when built. With with_modes false the six mode
  // hooks are left unset, which imitates a build without those modes.
  EntryHooks hooks(bool with_modes) {
    EntryHooks h;
    h.check_candidate_profile_options =
        [this](const std::vector<std::string>&) -> std::expected<void, std::string> {
      // The call is noted before the refusal is looked at, so a hook that refuses still appears in
      // the list.
      calls.push_back("check");
      if (check_error) return std::unexpected(*check_error);
      return {};
    };
    h.parse_candidate_profile_options =
        [this](const std::vector<std::string>&) -> std::expected<void, std::string> {
      calls.push_back("candidate");
      if (candidate_error) return std::unexpected(*candidate_error);
      return {};
    };
    h.candidate_active = [this] { return candidate; };
    h.sweep_profile_leftovers = [this] { calls.push_back("sweep"); };
    if (with_modes) {
      // Fails on purpose: one case then shows both that the error text reaches standard error
      // without a prefix and that the exit code is 1.
      h.run_mcp_server = [this]() -> std::expected<void, std::string> {
        calls.push_back("mcp");
        return std::unexpected(std::string("mcp failed"));
      };
      h.run_kestrane_tool_command =
          [this](const std::vector<std::string>& rest) -> std::expected<void, std::string> {
        // Records how many words were handed over. For "--kestrane-tool a --b 1" that is 3, so
        // "--b" went to the tool and was not reported as an unknown option.
        calls.push_back("tool:" + std::to_string(rest.size()));
        return {};
      };
      // This hook and the next return different codes, 0 and 1, so the table can show that a
      // hook's result becomes the exit code.
      h.verify_codex = [this] { calls.push_back("codex"); return 0; };
      h.verify_kiro_acp = [this] { calls.push_back("kiro"); return 1; };
      // Has no result to pass on, so a run that ends here gives 0.
      h.diagnose_providers = [this] { calls.push_back("diagnose"); };
      h.workspace_sync_check = [this] { calls.push_back("sync"); return 0; };
    }
    h.run_window = [this](const ui::WindowOptions& o) -> std::expected<void, std::string> {
      calls.push_back("window");
      window = o;
      if (window_error) return std::unexpected(*window_error);
      return {};
    };
    h.smoke_passed = [this] { return passed; };
    // Each variable reads as unset, so the window options in these runs do not change with the
    // tester's own environment.
    h.env = [](std::string_view) { return std::optional<std::string>(); };
    return h;
  }
};

// For tests that judge only the exit code and standard error; what goes to standard output is
// dropped.
int run_entry_to_err(const std::vector<std::string>& args, const EntryHooks& hooks, std::ostream& err) {
  std::ostringstream out;
  return run_entry(args, hooks, out, err);
}

// One start and its expected outcome. The calls are compared as a whole list, so an extra, missing
// or reordered hook fails the case.
struct EntryCase {
  std::vector<std::string> args;
  bool with_modes;
  int exit_code;
  std::vector<std::string> calls;
  std::string err;
};

// The rows also fix which mode wins when several are named. Check modes go by rank, not position:
// --verify-kiro-acp before --verify-codex still runs codex, and --diagnose-providers gives way to
// kiro and sync. In contrast, --mcp-server counts only as the first argument after the program
// name.
TEST(RunEntry, ChoosesExactlyOneMode) {
  // The profile's leftovers are swept before a check mode or the window, also one this build
  // refuses once it is chosen; never for a tool mode (one starts for each of an agent's tool
  // calls), help or version, nor a start refused before a mode is chosen (a malformed
  // candidate option, a demo run without an isolated profile).
  const EntryCase cases[] = {
      {{"kestrane"}, true, 0, {"check", "candidate", "sweep", "window"}, ""},
      {{"kestrane", "--mcp-server"}, true, 1, {"check", "candidate", "mcp"}, "mcp failed\n"},
      // Later positions have no meaning of their own: the window opens.
      {{"kestrane", "--other", "--mcp-server"}, true, 0, {"check", "candidate", "sweep", "window"},
       "Ignoring unknown option: --other\n"},
      // Help and version come right after the form of the candidate options is checked,
      // before a named root is prepared and before every other mode.
      {{"kestrane", "--help"}, true, 0, {"check"}, ""},
      {{"kestrane", "--mcp-server", "-h"}, true, 0, {"check"}, ""},
      {{"kestrane", "--verify-codex", "--version"}, true, 0, {"check"}, ""},
      {{"kestrane", "--demo-smoke", "--help"}, true, 0, {"check"}, ""},
      {{"kestrane", "--candidate-profile-root", "/new", "--version"}, true, 0, {"check"}, ""},
      // Unknown "--" words are named; plain words and known modes at any position are not.
      {{"kestrane", "workspace", "-x", "--smoke-check", "--verify-codexx"}, true, 1, {"check", "candidate", "sweep", "window"},
       "Ignoring unknown option: --verify-codexx\n"},
      {{"kestrane", "--no-such-flag", "--diagnose-providers", "--"}, true, 0, {"check", "candidate", "sweep", "diagnose"},
       "Ignoring unknown option: --no-such-flag\nIgnoring unknown option: --\n"},
      {{"kestrane", "--kestrane-tool", "a", "--b", "1"}, true, 0, {"check", "candidate", "tool:3"}, ""},
      {{"kestrane", "--kestrane-tool", "a", "{}", "1"}, true, 0, {"check", "candidate", "tool:3"}, ""},
      {{"kestrane", "--verify-kiro-acp", "--verify-codex"}, true, 0, {"check", "candidate", "sweep", "codex"}, ""},
      {{"kestrane", "--verify-kiro-acp"}, true, 1, {"check", "candidate", "sweep", "kiro"}, ""},
      {{"kestrane", "--diagnose-providers", "--verify-kiro-acp"}, true, 1, {"check", "candidate", "sweep", "kiro"}, ""},
      {{"kestrane", "--diagnose-providers"}, true, 0, {"check", "candidate", "sweep", "diagnose"}, ""},
      {{"kestrane", "--workspace-sync-check", "--diagnose-providers"}, true, 0, {"check", "candidate", "sweep", "sync"}, ""},
      {{"kestrane", "--workspace-sync-check"}, false, 1, {"check", "candidate", "sweep"},
       "--workspace-sync-check is not available in this build\n"},
      // A mode that is not built says so and fails; none pretends to pass.
      {{"kestrane", "--mcp-server"}, false, 1, {"check", "candidate"},
       "--mcp-server is not available in this build\n"},
      {{"kestrane", "--kestrane-tool"}, false, 1, {"check", "candidate"},
       "--kestrane-tool is not available in this build\n"},
      {{"kestrane", "--verify-codex"}, false, 1, {"check", "candidate", "sweep"},
       "--verify-codex is not available in this build\n"},
      {{"kestrane", "--diagnose-providers"}, false, 1, {"check", "candidate", "sweep"},
       "--diagnose-providers is not available in this build\n"},
      // The demo run needs an isolated candidate profile.
      {{"kestrane", "--demo-smoke"}, true, 2, {"check", "candidate"},
       "--demo-smoke requires --candidate-profile-root with an isolated directory\n"},
      // A self-check that did not pass ends with 1 and prints nothing.
      {{"kestrane", "--smoke-check"}, true, 1, {"check", "candidate", "sweep", "window"}, ""},
      {{"kestrane", "--manager-smoke"}, true, 1, {"check", "candidate", "sweep", "window"}, ""},
  };
  for (const auto& c : cases) {
    // Each row needs a fresh Recorder, because its list only grows and would carry calls into the
    // next row.
    Recorder recorder;
    std::ostringstream err;
    std::ostringstream out;
    const int code = run_entry(c.args, recorder.hooks(c.with_modes), out, err);
    // The joined arguments tell which row failed, since all rows share the same three checks.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(code, c.exit_code) << joined;
    EXPECT_EQ(recorder.calls, c.calls) << joined;
    EXPECT_EQ(err.str(), c.err) << joined;
  }
}

TEST(RunEntry, HelpAndVersionPrintToStandardOutput) {
  Recorder recorder;
  std::ostringstream out, err;
  EXPECT_EQ(run_entry({"kestrane", "--help"}, recorder.hooks(true), out, err), 0);
  // Comparing with usage_text() itself lets the wording change freely; the check after it makes
  // sure that the text is not empty and names an option.
  EXPECT_EQ(out.str(), usage_text());
  EXPECT_NE(out.str().find("--version"), std::string::npos);
  EXPECT_EQ(err.str(), "");
  std::ostringstream version_out;
  EXPECT_EQ(run_entry({"kestrane", "--version"}, recorder.hooks(true), version_out, err), 0);
  EXPECT_EQ(version_out.str(), "kestrane " + std::string(program_version()) + "\n");
  // The same Recorder served both runs, so this covers help and version together.
  EXPECT_FALSE(recorder.window);
}

TEST(RunEntry, HelpAfterARefusedCandidateOptionStillExitsTwo) {
  Recorder recorder;
  // The fake refuses whatever the arguments are. Because the form check comes before help, no
  // usage text is printed and the exit code is 2, not 0.
  recorder.check_error = "Candidate profile root is missing";
  std::ostringstream out, err;
  EXPECT_EQ(run_entry({"kestrane", "--help", "--candidate-profile-root"}, recorder.hooks(true), out, err), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Candidate profile root is missing\n");
}

TEST(RunEntry, RefusedCandidateOptionEndsBeforeAnyMode) {
  Recorder recorder;
  recorder.check_error = "Unknown candidate profile option";
  std::ostringstream err;
  EXPECT_EQ(run_entry_to_err({"kestrane", "--mcp-server", "--candidate-profile"}, recorder.hooks(true), err), 2);
  // Neither "candidate" nor "mcp" is in the list: the start ended before a root was prepared or
  // the named mode ran.
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"check"});
  EXPECT_EQ(err.str(), "Unknown candidate profile option\n");
}

// A root that cannot be prepared is refused before any mode, but only once help and
// version are known not to be asked for: those make no profile.
TEST(RunEntry, ARefusedRootEndsBeforeAnyModeAndHelpNeverPreparesOne) {
  Recorder recorder;
  recorder.candidate_error = "Candidate profile is already open";
  std::ostringstream err;
  EXPECT_EQ(run_entry_to_err({"kestrane", "--candidate-profile-root", "/held", "--mcp-server"}, recorder.hooks(true),
                             err),
            2);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"check", "candidate"}));
  EXPECT_EQ(err.str(), "Candidate profile is already open\n");
  Recorder help;
  // The same refusal is set up here, but exit code 0 and a list holding only "check" show that the
  // preparing hook was never reached.
  help.candidate_error = "Candidate profile is already open";
  std::ostringstream out, help_err;
  EXPECT_EQ(run_entry({"kestrane", "--candidate-profile-root", "/held", "--help"}, help.hooks(true), out, help_err), 0);
  EXPECT_EQ(help.calls, std::vector<std::string>{"check"});
  EXPECT_EQ(out.str(), usage_text());
  EXPECT_EQ(help_err.str(), "");
}

TEST(RunEntry, WindowOutcomeBecomesTheExitCode) {
  {
    Recorder recorder;
    recorder.window_error = "could not open the window: no display";
    std::ostringstream err;
    EXPECT_EQ(run_entry_to_err({"kestrane"}, recorder.hooks(true), err), 1);
    EXPECT_EQ(err.str(), "Error: could not open the window: no display\n");
  }
  {
    Recorder recorder;
    // With a self-check flag, exit code 0 takes both a window that ran without error and a passed
    // check.
    recorder.passed = true;
    std::ostringstream err;
    EXPECT_EQ(run_entry_to_err({"kestrane", "--smoke-check"}, recorder.hooks(true), err), 0);
  }
  {
    // A checked run whose window could not open says why.
    Recorder recorder;
    // The check has not passed here either, which alone would end with 1 and print nothing; the
    // window's error must still be shown.
    recorder.window_error = "could not open the window: no display";
    std::ostringstream err;
    EXPECT_EQ(run_entry_to_err({"kestrane", "--smoke-check"}, recorder.hooks(true), err), 1);
    EXPECT_EQ(err.str(), "Error: could not open the window: no display\n");
  }
  {
    // The demo run is not judged by the entry: it ends with 0 unless the window failed.
    Recorder recorder;
    // Without this the demo start would end with 2 and never reach the window. The check result
    // stays false, yet the exit code is 0.
    recorder.candidate = true;
    std::ostringstream err;
    EXPECT_EQ(run_entry_to_err({"kestrane", "--demo-smoke"}, recorder.hooks(true), err), 0);
    // ASSERT ends the test here on failure, because the lines below dereference the optional and
    // that is undefined when it is empty.
    ASSERT_TRUE(recorder.window);
    EXPECT_TRUE(recorder.window->fullscreen);
    EXPECT_EQ(recorder.window->title, "Vantorell Crewstead — isolated candidate");
  }
}

}  // namespace
}  // namespace kestrane::app
