// "manager-state.json" on disk: its size bound on both sides, the fresh snapshot, the
// upgrade of older documents, the size gate, and the pairing with "plans-index.json"
// under a write that fails half way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <span>
#include <sstream>

#include "manager/formats/encoding.h"
#include "manager/runtime/state_file.h"
#include "manager/samples.h"
#include "manager/test_files.h"
#include "plans/plans_index.h"
#include "support/temp_dir.h"
#include "sync/remote_ledger.h"

namespace kestrane::manager {
namespace {

using kestrane::testing::TempDir;

using testing::slurp;
void put(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

plans::PlanMetadata plan(std::string name) {
  plans::PlanMetadata m;
  m.workspace_id = 1;
  m.name = std::move(name);
  m.metadata_revision = 1;
  return m;
}

std::string read_outcome(const std::filesystem::path& p) {
  auto r = read_manager_state_file(p, sync::validate_remote_command_ledger);
  return r ? std::string("ok") : r.error();
}

TEST(StateFile, MissingFileGivesTheFreshSnapshot) {
  TempDir dir("kestrane-state");
  auto loaded = read_manager_state_file(dir / "manager-state.json", sync::validate_remote_command_ledger);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->existed);
  EXPECT_FALSE(loaded->upgraded);
  EXPECT_EQ(loaded->snapshot, fresh_manager_snapshot());
  put(dir / "manager-state.json", "{}");
  EXPECT_EQ(read_outcome(dir / "manager-state.json"), "missing field `version` at line 1 column 2");
}

TEST(StateFile, SizeBoundBeforeParsing) {
  TempDir dir("kestrane-state");
  const auto path = dir / "manager-state.json";
  std::string text = encode_manager_state_pretty(fresh_manager_snapshot()).value();
  text.resize(kManagerStateLimit, ' ');  // white space may follow the document
  put(path, text);
  EXPECT_EQ(read_outcome(path), "ok");
  std::string over(kManagerStateLimit + 1, '@');  // not JSON at all: never parsed
  put(path, over);
  EXPECT_EQ(read_outcome(path), "Manager snapshot exceeds 8 MiB");
  put(path, encode_manager_state_pretty(fresh_manager_snapshot()).value() + "\nx");
  EXPECT_EQ(read_outcome(path), "trailing characters at line 31 column 1");
}

TEST(StateFile, OlderDocumentsAreUpgradedOnce) {
  TempDir dir("kestrane-state");
  const auto path = dir / "manager-state.json";
  ManagerSnapshot old = testing::sample_snapshot();
  old.version = 1;
  old.capacity_defaults_applied = false;
  old.managers[0].policy.max_active_workers = 4;
  old.managers[1].policy.max_active_workers = 7;
  put(path, encode_manager_state_pretty(old).value());
  auto loaded = read_manager_state_file(path, sync::validate_remote_command_ledger);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->upgraded);
  EXPECT_EQ(loaded->snapshot.version, 2u);
  EXPECT_TRUE(loaded->snapshot.capacity_defaults_applied);
  EXPECT_EQ(loaded->snapshot.managers[0].policy.max_active_workers, 32u);
  EXPECT_EQ(loaded->snapshot.managers[0].role_revision, old.managers[0].role_revision + 1);
  EXPECT_EQ(loaded->snapshot.managers[1].policy.max_active_workers, 7u);

  ASSERT_TRUE(write_manager_state_file(path, loaded->snapshot, {}));
  auto again = read_manager_state_file(path, sync::validate_remote_command_ledger);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->upgraded);
  EXPECT_EQ(again->snapshot.managers[0].role_revision, old.managers[0].role_revision + 1);
  // Once the flag is set, a manager allowed 4 workers keeps 4.
  ManagerSnapshot later = again->snapshot;
  later.managers[0].policy.max_active_workers = 4;
  EXPECT_FALSE(apply_capacity_defaults(later));
  EXPECT_EQ(later.managers[0].policy.max_active_workers, 4u);

  ManagerSnapshot broken = old;
  broken.next_id = 0;
  put(path, encode_manager_state_pretty(broken).value());
  EXPECT_EQ(read_outcome(path), "Unsupported manager snapshot version or ID counter");
}

TEST(StateFile, WritesTheIndexBesideTheStateAndRefusesWholly) {
  TempDir dir("kestrane-state");
  const auto path = dir / "state" / "manager-state.json";
  ManagerSnapshot s = testing::sample_snapshot();
  s.capacity_defaults_applied = true;  // what is read back is then what was written
  s.plan_index.plans.push_back(plan("reader-spec"));
  ASSERT_TRUE(write_manager_state_file(path, s, {}));
  auto index = plans::load_plans_index(dir / "state" / "plans-index.json");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(*index, s.plan_index);
  auto back = read_manager_state_file(path, sync::validate_remote_command_ledger);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->snapshot, s);

  const std::string before = slurp(path);
  ManagerSnapshot invalid = s;
  invalid.version = 9;
  EXPECT_EQ(write_manager_state_file(path, invalid, {}).error(), "Unsupported manager snapshot version or ID counter");
  auto gate = [](const ManagerSnapshot&, std::string_view text) -> Outcome<void> {
    return std::unexpected("refused, no effect: manager_snapshot_candidate gate limit=10 actual=" +
                           std::to_string(text.size()));
  };
  auto gated = write_manager_state_file(path, s, gate);
  ASSERT_FALSE(gated);
  EXPECT_TRUE(gated.error().starts_with("refused, no effect: manager_snapshot_candidate gate limit=10 actual="));
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(write_manager_state_file("manager-state.json", s, {}).error(), "Invalid manager snapshot path");
}

// The ledger's own rules are the workspace sync's: the load runs the check it is given,
// and without one a state holding ledger entries is refused, its files left as they are.
TEST(StateFile, TheLedgerIsCheckedByTheGivenRules) {
  TempDir dir("kestrane-state");
  const auto path = dir / "manager-state.json";
  ManagerSnapshot s = testing::sample_snapshot();
  ASSERT_FALSE(s.remote_commands.empty());
  ASSERT_TRUE(write_manager_state_file(path, s, {}));
  const std::string written = slurp(path);
  EXPECT_EQ(read_manager_state_file(path, {}).error(), kLedgerUnchecked);
  std::size_t checked = 0;
  auto refusing = [&](std::span<const Receipt> ledger) -> Outcome<void> {
    checked = ledger.size();
    return std::unexpected("Invalid remote command ledger");
  };
  EXPECT_EQ(read_manager_state_file(path, refusing).error(), "Invalid remote command ledger");
  EXPECT_EQ(checked, s.remote_commands.size());
  EXPECT_EQ(slurp(path), written);

  // A doubled identity fails the real check; a ledger-free state needs none.
  ManagerSnapshot doubled = s;
  doubled.remote_commands.push_back(doubled.remote_commands.front());
  ASSERT_TRUE(write_manager_state_file(path, doubled, {}));
  EXPECT_EQ(read_outcome(path), "Invalid remote command ledger");
  ManagerSnapshot none = s;
  none.remote_commands.clear();
  ASSERT_TRUE(write_manager_state_file(path, none, {}));
  EXPECT_TRUE(read_manager_state_file(path, {}));
}

TEST(StateFile, EncodedSizeBound) {
  TempDir dir("kestrane-state");
  const auto path = dir / "manager-state.json";
  ManagerSnapshot s = fresh_manager_snapshot();
  append_audit_record(s, "User", "pad", "");
  const std::size_t base = encode_manager_state_pretty(s).value().size();
  s.audit.back().detail.assign(kManagerStateLimit - base, 'a');
  ASSERT_EQ(encode_manager_state_pretty(s).value().size(), kManagerStateLimit);
  ASSERT_TRUE(write_manager_state_file(path, s, {}));
  const std::string written = slurp(path);
  s.audit.back().detail.push_back('a');
  EXPECT_EQ(write_manager_state_file(path, s, {}).error(), "Manager snapshot exceeds 8 MiB");
  EXPECT_EQ(slurp(path), written);
}

// A write that fails while the state's temporary file is being written, after the index's
// was written whole, replaces neither file.
TEST(StateFile, AFailureMidWriteLeavesBothOldFilesWhole) {
  TempDir dir("kestrane-state");
  const auto path = dir / "manager-state.json";
  ManagerSnapshot s = testing::sample_snapshot();
  ASSERT_TRUE(write_manager_state_file(path, s, {}));
  const std::string old_state = slurp(path);
  const std::string old_index = slurp(dir / "plans-index.json");

  ManagerSnapshot next = s;
  next.plan_index.plans.push_back(plan("new-plan"));
  append_audit_record(next, "User", "pad", std::string(200000, 'a'));  // the state outgrows the limit
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_manager_state_file(path, next, {});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("failed to persist temporary file: ")) << written.error();
  EXPECT_EQ(slurp(path), old_state);
  EXPECT_EQ(slurp(dir / "plans-index.json"), old_index);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary file is left behind
}

// Both files carry the save's generation. A stop between the two replacements leaves the
// index one save ahead, and its kept previous version is read with the state; any other
// pair of different saves is refused and left as it is.
TEST(StateFile, ThePairIsMatchedByGeneration) {
  TempDir dir("kestrane-state");
  const auto path = dir / "manager-state.json";
  ManagerSnapshot first = fresh_manager_snapshot();
  first.generation = 4;
  first.plan_index.generation = 4;
  first.plan_index.plans.push_back(plan("old"));
  ASSERT_TRUE(write_manager_state_file(path, first, {}));
  EXPECT_EQ(plans::load_plans_index(dir / "plans-index.json")->generation, 4u);
  const std::string state_four = slurp(path);

  ManagerSnapshot second = first;
  second.generation = 5;
  second.plan_index.generation = 5;
  second.plan_index.plans.push_back(plan("new"));
  ASSERT_TRUE(write_manager_state_file(path, second, {}));
  EXPECT_EQ(plans::load_plans_index(dir / "plans-index.json.prev")->generation, 4u);
  auto both = read_manager_state_file(path, sync::validate_remote_command_ledger);
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(both->snapshot.plan_index.plans.size(), 2u);
  EXPECT_EQ(both->highest_generation, 5u);

  // The stop between the renames: the new index beside the older state.
  put(path, state_four);
  auto recovered = read_manager_state_file(path, sync::validate_remote_command_ledger);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->snapshot.plan_index.plans.size(), 1u) << "the index that went with the state";
  EXPECT_EQ(recovered->snapshot.plan_index.generation, 4u);
  EXPECT_EQ(recovered->highest_generation, 5u);

  // The save is made again under the same number: the kept index is the state's partner
  // and stays, so a second stop between the renames still leaves a pair that loads.
  ManagerSnapshot again = recovered->snapshot;
  again.generation = 5;
  again.plan_index.generation = 5;
  again.plan_index.plans.push_back(plan("again"));
  ASSERT_TRUE(write_manager_state_file(path, again, {}));
  EXPECT_EQ(plans::load_plans_index(dir / "plans-index.json.prev")->generation, 4u);
  put(path, state_four);
  auto twice = read_manager_state_file(path, sync::validate_remote_command_ledger);
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->snapshot.plan_index.plans.size(), 1u);

  // Two saves apart, or the state ahead of its index: nothing is guessed.
  std::filesystem::remove(dir / "plans-index.json.prev");
  EXPECT_EQ(read_outcome(path), "plans-index.json and manager-state.json are from different saves");
  ManagerSnapshot ahead = second;
  ahead.generation = 9;
  put(path, encode_manager_state_pretty(ahead).value());
  EXPECT_EQ(read_outcome(path), "plans-index.json and manager-state.json are from different saves");
  // Files written before the pair was numbered carry no generation and still read.
  ManagerSnapshot unnumbered = fresh_manager_snapshot();
  std::filesystem::remove(dir / "plans-index.json");
  put(path, encode_manager_state_pretty(unnumbered).value());
  put(dir / "plans-index.json", R"({"version":1,"plans":[]})");
  EXPECT_EQ(read_outcome(path), "ok");
  // The first save ever stopped between its renames: no index went with the state before.
  std::filesystem::remove(path);
  std::filesystem::remove(dir / "plans-index.json.prev");
  put(dir / "plans-index.json", R"({"version":1,"plans":[],"generation":1})");
  EXPECT_EQ(read_outcome(path), "ok");
}

// A state file the user deleted (say, after it was damaged) beside its index: the new
// state starts empty with the index and its save number, so nothing of the plans is lost
// and the next save pairs with it again. Every generation the index may have is covered:
// before, the first save's index read as empty, and a later one blocked every save.
TEST(StateFile, AMissingStateKeepsTheIndexBesideIt) {
  for (const std::uint64_t generation : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7}}) {
    SCOPED_TRACE(generation);
    TempDir dir("kestrane-state");
    const auto path = dir / "manager-state.json";
    ManagerSnapshot saved = fresh_manager_snapshot();
    saved.generation = generation;
    saved.plan_index.generation = generation;
    saved.plan_index.plans.push_back(plan("road-map"));
    ASSERT_TRUE(write_manager_state_file(path, saved, {}));
    std::filesystem::remove(path);
    const std::string index_text = slurp(dir / "plans-index.json");

    auto loaded = read_manager_state_file(path, sync::validate_remote_command_ledger);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->existed);
    EXPECT_TRUE(loaded->kept_index_without_state);
    EXPECT_EQ(loaded->snapshot.generation, generation);
    EXPECT_EQ(loaded->snapshot.plan_index, saved.plan_index);
    EXPECT_TRUE(loaded->snapshot.tasks.empty());
    EXPECT_EQ(slurp(dir / "plans-index.json"), index_text) << "reading changes no file";

    // The next save is numbered above the index and writes both.
    ManagerSnapshot next = loaded->snapshot;
    next.generation = generation + 1;
    ASSERT_TRUE(write_manager_state_file(path, next, {}));
    auto again = read_manager_state_file(path, sync::validate_remote_command_ledger);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->existed);
    EXPECT_FALSE(again->kept_index_without_state);
    EXPECT_EQ(again->snapshot.plan_index.plans, saved.plan_index.plans);
  }
  // Without an index there is nothing to keep.
  TempDir empty("kestrane-state");
  auto fresh = read_manager_state_file(empty / "manager-state.json", sync::validate_remote_command_ledger);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->kept_index_without_state);
  // An index that does not read is refused, not replaced.
  put(empty / "plans-index.json", "{");
  EXPECT_NE(read_outcome(empty / "manager-state.json"), "ok");
  EXPECT_EQ(slurp(empty / "plans-index.json"), "{");
}

}  // namespace
}  // namespace kestrane::manager
