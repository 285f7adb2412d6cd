// The settings writer: documents handed over are written on its thread in order, those
// that queue up while a write runs are written once as the newest, a save at once never
// waits for the writer's thread, and an older document never replaces a newer one on
// disk, whichever thread wrote last.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_writer.h"
#include "store/defaults.h"
#include "store/settings_json.h"
#include "support/eventually.h"

namespace kestrane::app {
namespace {

// A file whose writes off the test's own thread wait while the test holds them (for its
// patience at most, so that a save that waits for them shows as a failure, not a hang);
// it keeps what each wrote.
class HeldFile final : public SettingsFile {
 public:
  std::expected<Loaded, std::string> load() override { return Loaded{store::default_settings("/work"), false}; }
  std::expected<void, std::string> save(const store::Settings& settings) override {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    if (!changed.wait_for(lock, kestrane::testing::kPatience,
                          [&] { return !held || std::this_thread::get_id() == ui; })) {
      held = false;
      gave_up = true;
    }
    if (std::this_thread::get_id() != ui) writer_policy = ::sched_getscheduler(0);
    if (fail || (std::this_thread::get_id() != ui && fail_on_writer.contains(settings.workspaces[0].name)))
      return std::unexpected(std::string("No space left on device"));
    written.push_back(settings.workspaces[0].name);
    return {};
  }
  std::expected<std::filesystem::path, std::string> path() const override { return "/nowhere/workspaces.json"; }
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool held = true;
  bool gave_up = false;  // a held write went on without the test's release
  bool fail = false;
  std::set<std::string> fail_on_writer;  // the writer thread's writes of these documents fail
  int started = 0;
  std::vector<std::string> written;
  int writer_policy = -1;  // the scheduling policy the writer's thread wrote under
  const std::thread::id ui = std::this_thread::get_id();
};

store::Settings named(std::string name) {
  store::Settings s = store::default_settings("/work");
  s.workspaces[0].name = std::move(name);
  return s;
}

// A save at once while the writer's thread writes goes beside that write instead of
// waiting for it; the writer then writes it once more, after its own, with what queued up.
TEST(SettingsWriter, ASaveAtOnceDoesNotWaitForTheWritersThreadAndTheNewestIsTheFilesLastWord) {
  auto file = std::make_shared<HeldFile>();
  SettingsWriter writer(file);
  const auto first = writer.submit(named("One"));
  {
    std::unique_lock lock(file->mutex);
    ASSERT_TRUE(file->changed.wait_for(lock, kestrane::testing::kPatience, [&] { return file->started == 1; }));
  }
  // While "One" is held, two more queue up and a newer one is saved at once, on this
  // thread, while "One" still waits for the test.
  const auto second = writer.submit(named("Two"));
  const auto third = writer.submit(named("Three"));
  EXPECT_TRUE(writer.save(named("Four")));
  {
    std::lock_guard lock(file->mutex);
    EXPECT_TRUE(file->held) << "the save at once waited for the writer's write";
    EXPECT_FALSE(file->gave_up);
    EXPECT_EQ(file->written, std::vector<std::string>{"Four"});
  }
  file->release();
  std::vector<SettingsWriter::Written> reports;
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    while (auto w = writer.take()) reports.push_back(std::move(*w));
    return reports.size() == 4;
  }));
  // The three handed over, then the writer's own write of "Four".
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i].ticket, (std::vector{first, second, third})[i]);
    EXPECT_TRUE(reports[i].result) << i;
  }
  EXPECT_GT(reports[3].ticket, third);
  EXPECT_TRUE(reports[3].result);
  // "Two" and "Three" were never written ("Four", which holds them both, was on disk
  // first); "One", renamed after "Four", is followed by "Four" again.
  std::lock_guard lock(file->mutex);
  EXPECT_EQ(file->written, (std::vector<std::string>{"Four", "One", "Four"}));
  EXPECT_TRUE(writer.superseded(third));
  EXPECT_EQ(writer.outstanding(), 0u);
}

// A save beside the writer's write counts as on disk only once that write cannot rename
// its older document over it: when the older write reached the file after it, the tickets
// queued behind are not on disk until the writer's second write of the newest, and when
// that write fails they stay so; when the older write failed, the save beside it is the
// file's last word and holds them.
TEST(SettingsWriter, ASaveBesideTheWritersWriteCountsOnlyOnceNoOlderWriteCanLandAfterIt) {
  struct Case {
    std::string what;
    std::set<std::string> writer_fails;
    std::vector<std::string> written;  // what reached the file, in order; the last is its content
    bool on_disk;                      // whether the tickets behind the held write count as there
  };
  const std::vector<Case> cases = {
      {"the older write renamed last", {"Four"}, {"Four", "One"}, false},
      {"the older write failed", {"One", "Four"}, {"Four"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = std::make_shared<HeldFile>();
    file->fail_on_writer = c.writer_fails;
    SettingsWriter writer(file);
    const auto first = writer.submit(named("One"));
    {
      std::unique_lock lock(file->mutex);
      ASSERT_TRUE(file->changed.wait_for(lock, kestrane::testing::kPatience, [&] { return file->started == 1; }));
    }
    const auto second = writer.submit(named("Two"));
    const auto third = writer.submit(named("Three"));
    EXPECT_TRUE(writer.save(named("Four")));
    EXPECT_FALSE(writer.superseded(third)) << "counted while the older write may still land after it";
    file->release();
    std::vector<SettingsWriter::Written> reports;
    ASSERT_TRUE(kestrane::testing::eventually([&] {
      while (auto w = writer.take()) reports.push_back(std::move(*w));
      return reports.size() == 4;
    }));
    EXPECT_EQ(reports[0].ticket, first);
    EXPECT_EQ(static_cast<bool>(reports[0].result), !c.writer_fails.contains("One"));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(reports[i].result) << i;
    {
      std::lock_guard lock(file->mutex);
      EXPECT_EQ(file->written, c.written);
    }
    EXPECT_EQ(writer.superseded(second), c.on_disk);
    EXPECT_EQ(writer.superseded(third), c.on_disk);
  }
}

// Handed a document in the middle of a frame, the writer's thread does not take the
// frame's processor on waking (on a busy two-core machine the frame waited milliseconds
// behind the write it had just handed over); the handing thread keeps its own policy.
TEST(SettingsWriter, TheWritersThreadRunsAsBatchAndTheHandingThreadAsBefore) {
  auto file = std::make_shared<HeldFile>();
  file->release();
  SettingsWriter writer(file);
  const int before = ::sched_getscheduler(0);
  (void)writer.submit(named("One"));
  std::optional<SettingsWriter::Written> report;
  ASSERT_TRUE(kestrane::testing::eventually([&] { return (report = writer.take()).has_value(); }));
  EXPECT_TRUE(report->result);
  std::lock_guard lock(file->mutex);
  EXPECT_EQ(file->writer_policy, SCHED_BATCH);
  EXPECT_EQ(::sched_getscheduler(0), before);
}

TEST(SettingsWriter, ARefusedOrFailedWriteIsReportedAndLeavesTheFileAlone) {
  auto file = std::make_shared<HeldFile>();
  file->held = false;
  SettingsWriter writer(file);
  store::Settings invalid = named("Bad");
  invalid.workspaces[0].groups.clear();  // rooms without names: refused before any write
  const auto refused = writer.submit(invalid);
  file->fail = true;
  std::vector<SettingsWriter::Written> reports;
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    while (auto w = writer.take()) reports.push_back(std::move(*w));
    return reports.size() == 1;
  }));
  ASSERT_FALSE(reports[0].result);
  EXPECT_EQ(reports[0].ticket, refused);
  EXPECT_TRUE(reports[0].result.error().invalid);
  const auto failed = writer.submit(named("Lost"));
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    while (auto w = writer.take()) reports.push_back(std::move(*w));
    return reports.size() == 2;
  }));
  ASSERT_FALSE(reports[1].result);
  EXPECT_EQ(reports[1].ticket, failed);
  EXPECT_FALSE(reports[1].result.error().invalid);
  EXPECT_EQ(reports[1].result.error().text, "No space left on device");
  EXPECT_FALSE(writer.superseded(failed));
  EXPECT_TRUE(file->written.empty());
}

// A file that keeps each document it was given whole; while `held`, a write waits (for
// the test's patience at most) once it has begun.
class KeptFile final : public SettingsFile {
 public:
  std::expected<Loaded, std::string> load() override { return Loaded{store::default_settings("/work"), false}; }
  std::expected<void, std::string> save(const store::Settings& settings) override {
    std::unique_lock lock(mutex);
    ++begun;
    changed.notify_all();
    changed.wait_for(lock, kestrane::testing::kPatience, [&] { return !held; });
    written.push_back(settings);
    return {};
  }
  std::expected<std::filesystem::path, std::string> path() const override { return "/nowhere/workspaces.json"; }
  std::vector<store::Settings> documents() {
    std::lock_guard lock(mutex);
    return written;
  }
  void hold(bool on) {
    std::lock_guard lock(mutex);
    held = on;
    changed.notify_all();
  }
  bool begun_at_least(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kestrane::testing::kPatience, [&] { return begun >= n; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  int begun = 0;
  std::vector<store::Settings> written;
};

// The writer copies a document handed over by reference into one it has written, or into
// the one still waiting for a busy writer: what reaches the file is the new document, none
// of the old one's workspaces, rooms or names, and the report gives its size in the file.
TEST(SettingsWriter, ADocumentCopiedIntoAWrittenOneIsWrittenAsHandedOver) {
  store::Settings large = named("Large");
  for (int w = 0; w < 3; ++w) {
    store::Workspace extra = large.workspaces[0];
    extra.id += 10 + static_cast<std::uint64_t>(w);
    extra.name = "Extra " + std::to_string(w) + std::string(40, 'x');
    extra.groups.assign(5, std::string(60, 'g'));
    extra.group_ids.clear();
    extra.seats.clear();
    for (std::uint64_t r = 0; r < 5; ++r) {
      extra.group_ids.push_back(900 + 10 * static_cast<std::uint64_t>(w) + r);
      extra.seats.push_back(2);
    }
    large.workspaces.push_back(extra);
  }
  large.next_identity = 1000;
  store::Settings small = named("S");
  const std::vector<store::Settings> documents{large, small, named(std::string(70, 'n')), large};
  auto file = std::make_shared<KeptFile>();
  SettingsWriter writer(file);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const auto ticket = writer.submit(documents[i]);
    std::optional<SettingsWriter::Written> report;
    ASSERT_TRUE(kestrane::testing::eventually([&] { return (report = writer.take()).has_value(); })) << i;
    EXPECT_EQ(report->ticket, ticket);
    ASSERT_TRUE(report->result) << i << ": " << report->result.error().text;
    EXPECT_EQ(report->bytes, store::settings_to_json_text(documents[i]).size()) << i;
    const auto written = file->documents();
    ASSERT_EQ(written.size(), i + 1);
    EXPECT_TRUE(written.back() == documents[i]) << "document " << i << " was not written as handed over";
  }
  // While a write is held, the large document waits and the small one is copied into it.
  file->hold(true);
  (void)writer.submit(documents[0]);
  ASSERT_TRUE(file->begun_at_least(static_cast<int>(documents.size()) + 1));
  (void)writer.submit(large);
  (void)writer.submit(small);
  file->hold(false);
  std::vector<SettingsWriter::Written> reports;
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    while (auto w = writer.take()) reports.push_back(std::move(*w));
    return reports.size() == 3;
  }));
  for (const auto& r : reports) EXPECT_TRUE(r.result);
  const auto written = file->documents();
  ASSERT_EQ(written.size(), documents.size() + 2) << "the waiting documents are written once";
  EXPECT_TRUE(written.back() == small) << "the waiting document was not written as handed over";
  EXPECT_EQ(reports[1].bytes, 0u) << "not written: the newer took its place";
  EXPECT_EQ(reports[2].bytes, store::settings_to_json_text(small).size());
}

}  // namespace
}  // namespace kestrane::app
