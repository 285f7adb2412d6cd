// The git changes cache's rhythm, driven by a test clock; refresh jobs are queued and run
// when the test says, so every step is deterministic.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "git/cache.h"
#include "git/remote.h"
#include "support/eventually.h"

namespace kestrane::git {
namespace {

using namespace std::chrono_literals;

struct CacheFixture : ::testing::Test {
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::deque<std::function<void()>> jobs;
    std::vector<std::pair<std::string, std::optional<std::string>>> reads;
    int wakeups = 0;
    bool unchanging = false;  // every read finds the same listing
    GitChangesCache cache{clock,
                          [this](const std::string& folder, const std::optional<std::string>& selected)
                              -> std::expected<Listing, std::string> {
                              reads.emplace_back(folder, selected);
                              if (folder == "/not-a-repo") return std::unexpected(std::string("fatal: not a git repository"));
                              Listing l;
                              l.root = folder;
                              l.files = {{unchanging ? "same" : "read-" + std::to_string(reads.size()), " M",
                                          std::nullopt}};
                              if (selected) l.text = "text of " + *selected;
                              return l;
                          },
                          [this](std::function<void()> job) { jobs.push_back(std::move(job)); }};

    void SetUp() override { cache.set_wakeup([this] { ++wakeups; }); }
    void run_jobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    std::string first_path(const Listing& l) { return l.files.empty() ? "" : l.files[0].path; }
};

TEST_F(CacheFixture, FirstAskStartsAReadAndShowsThePlaceholderUntilItEnds) {
    EXPECT_EQ(cache.snapshot("/repo", std::nullopt), placeholder_listing());
    ASSERT_EQ(jobs.size(), 1u);
    // While the read runs, asking again starts nothing and still shows the placeholder.
    EXPECT_EQ(cache.snapshot("/repo", std::nullopt), placeholder_listing());
    EXPECT_EQ(jobs.size(), 1u);
    run_jobs();
    EXPECT_EQ(wakeups, 1);
    EXPECT_EQ(first_path(cache.snapshot("/repo", std::nullopt)), "read-1");
    EXPECT_TRUE(jobs.empty());
}

TEST_F(CacheFixture, RefreshesOnlyAfterMoreThanFiveSeconds) {
    cache.snapshot("/repo", std::nullopt);
    run_jobs();
    clock->advance(3s);
    cache.snapshot("/repo", std::nullopt);
    EXPECT_TRUE(jobs.empty());
    clock->advance(2s);  // exactly 5.000 s after the read
    cache.snapshot("/repo", std::nullopt);
    EXPECT_TRUE(jobs.empty());
    clock->advance(100ms);
    // The refresh starts and the previous listing is shown meanwhile.
    EXPECT_EQ(first_path(cache.snapshot("/repo", std::nullopt)), "read-1");
    ASSERT_EQ(jobs.size(), 1u);
    run_jobs();
    EXPECT_EQ(first_path(cache.snapshot("/repo", std::nullopt)), "read-2");
}

// A read that finds what the entry holds wakes nothing: a window showing an unchanged list
// sleeps between reads. A read that finds something new wakes it.
TEST_F(CacheFixture, OnlyAReadThatFindsSomethingNewWakesTheWindow) {
    unchanging = true;
    cache.snapshot("/repo", std::nullopt);
    run_jobs();
    EXPECT_EQ(wakeups, 1) << "the first listing replaces the placeholder";
    for (int i = 0; i < 3; ++i) {
        clock->advance(5100ms);
        cache.snapshot("/repo", std::nullopt);
        ASSERT_EQ(jobs.size(), 1u) << i;
        run_jobs();
    }
    EXPECT_EQ(reads.size(), 4u);
    EXPECT_EQ(wakeups, 1);
    unchanging = false;
    clock->advance(5100ms);
    cache.snapshot("/repo", std::nullopt);
    run_jobs();
    EXPECT_EQ(wakeups, 2);
    EXPECT_EQ(first_path(cache.snapshot("/repo", std::nullopt)), "read-5");
}

TEST_F(CacheFixture, AFailedReadIsAnErrorListingRetriedEveryFiveSeconds) {
    cache.snapshot("/not-a-repo", std::nullopt);
    run_jobs();
    EXPECT_EQ(cache.snapshot("/not-a-repo", std::nullopt), error_listing("fatal: not a git repository"));
    clock->advance(5100ms);
    EXPECT_EQ(cache.snapshot("/not-a-repo", std::nullopt), error_listing("fatal: not a git repository"));
    EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(CacheFixture, SelectionsAreKeysOfTheirOwn) {
    cache.snapshot("/repo", std::nullopt);
    cache.snapshot("/repo", std::string("a.c"));
    EXPECT_EQ(jobs.size(), 2u);
    run_jobs();
    EXPECT_EQ(cache.snapshot("/repo", std::string("a.c")).text, "text of a.c");
    EXPECT_FALSE(cache.snapshot("/repo", std::nullopt).text);
    EXPECT_EQ(cache.entries(), 2u);
}

TEST_F(CacheFixture, AFullCacheEvictsTheEntryReadLongestAgo) {
    for (int i = 0; i < 32; ++i) {
        cache.snapshot("/repo" + std::to_string(i), std::nullopt);
        run_jobs();
        clock->advance(10ms);
    }
    EXPECT_EQ(cache.entries(), 32u);
    // Reading /repo0 again makes /repo1 the entry read longest ago.
    clock->advance(6s);
    cache.snapshot("/repo0", std::nullopt);
    run_jobs();
    cache.snapshot("/new", std::nullopt);
    EXPECT_EQ(cache.entries(), 32u);
    run_jobs();
    // /repo1 went: asking for it starts a read from the placeholder again.
    const auto reads_before = reads.size();
    EXPECT_EQ(cache.snapshot("/repo1", std::nullopt), placeholder_listing());
    EXPECT_EQ(jobs.size(), 1u);
    run_jobs();
    EXPECT_EQ(reads.size(), reads_before + 1);
    // /repo0 stayed (it was read recently).
    EXPECT_EQ(first_path(cache.snapshot("/repo0", std::nullopt)), "read-33");
}

TEST_F(CacheFixture, AFullCacheOfRefreshingEntriesStoresNothing) {
    for (int i = 0; i < 32; ++i) cache.snapshot("/repo" + std::to_string(i), std::nullopt);
    EXPECT_EQ(jobs.size(), 32u);
    EXPECT_EQ(cache.snapshot("/one-more", std::nullopt), placeholder_listing());
    EXPECT_EQ(cache.entries(), 32u);
    EXPECT_EQ(jobs.size(), 32u);  // no read started for it
    run_jobs();
    // Once a worker has finished there is room again.
    cache.snapshot("/one-more", std::nullopt);
    EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(CacheFixture, EqualTimesEvictTheFirstInKeyOrder) {
    // Keys are ordered by folder, then no selection before selections.
    cache.snapshot("/b", std::string("x"));
    cache.snapshot("/b", std::nullopt);
    for (int i = 0; i < 30; ++i) cache.snapshot("/c" + std::to_string(i), std::nullopt);
    run_jobs();  // every entry read at the same instant
    cache.snapshot("/a", std::nullopt);
    run_jobs();
    // "/b" without a selection went; every other entry is still cached.
    EXPECT_NE(cache.snapshot("/b", std::string("x")), placeholder_listing());
    for (int i = 0; i < 30; ++i) EXPECT_NE(cache.snapshot("/c" + std::to_string(i), std::nullopt), placeholder_listing());
    EXPECT_TRUE(jobs.empty());
    EXPECT_EQ(cache.entries(), 32u);
}

TEST_F(CacheFixture, TheHostProjectionAnswersFromTheCache) {
    EXPECT_EQ(read_listing_value(project_git_document(cache, "/repo", GitDocument{})), placeholder_listing());
    run_jobs();
    auto projected = read_listing_value(project_git_document(cache, "/repo", GitDocument{"x"}));
    ASSERT_TRUE(projected);
    EXPECT_TRUE(projected->loading);
    run_jobs();
    projected = read_listing_value(project_git_document(cache, "/repo", GitDocument{"x"}));
    ASSERT_TRUE(projected);
    EXPECT_EQ(projected->text, "text of x");
}

TEST(ProcessCache, WorkerThreadsDeliverWhileTheCallerNeverWaits) {
    // Real detached workers whose reads are held until the test lets them go, so every
    // ask below returns while all reads are still running: a caller that waited for a
    // read would never get past the first ask. What the workers touch after the test must
    // outlive it, so the gate and their wake-up counter are shared.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    auto clock = std::make_shared<platform::TestClock>();
    auto wakeups = std::make_shared<std::atomic<int>>(0);
    GitChangesCache cache(clock, [gate](const std::string& folder, const std::optional<std::string>&) {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait_for(lock, 30s, [&] { return gate->open; });
        Listing l;
        l.root = folder;
        return std::expected<Listing, std::string>(l);
    });
    cache.set_wakeup([wakeups] { ++*wakeups; });
    // 40 keys at once: the first 32 start reads, the last 8 find every entry refreshing
    // and get the placeholder; none of them waits.
    for (int k = 0; k < 40; ++k) EXPECT_TRUE(cache.snapshot("/repo" + std::to_string(k), std::nullopt).loading) << k;
    EXPECT_EQ(cache.entries(), 32u);
    EXPECT_EQ(wakeups->load(), 0);
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    int loaded = 0;
    for (int round = 0; round < 2000 && loaded < 32; ++round) {
        std::this_thread::sleep_for(5ms);
        loaded = 0;
        for (int k = 0; k < 32; ++k)
            if (const Listing l = cache.snapshot("/repo" + std::to_string(k), std::nullopt);
                !l.loading && l.root == "/repo" + std::to_string(k))
                ++loaded;
    }
    EXPECT_EQ(loaded, 32);
    // Each worker wakes the window after its listing is stored, so the last wake may
    // trail the last listing seen.
    EXPECT_TRUE(kestrane::testing::eventually([&] { return wakeups->load() >= 32; }));
    EXPECT_EQ(wakeups->load(), 32);
}

TEST(ProcessCache, DroppingACacheWhileAReadRunsIsSafe) {
    std::function<void()> held;
    {
        GitChangesCache cache(std::make_shared<platform::TestClock>(),
                              [](const std::string&, const std::optional<std::string>&) {
                                  return std::expected<Listing, std::string>(Listing{});
                              },
                              [&](std::function<void()> job) { held = std::move(job); });
        cache.snapshot("/repo", std::nullopt);
    }
    ASSERT_TRUE(held);
    held();  // the worker finishes after the cache is gone
}

}  // namespace
}  // namespace kestrane::git
