/*
 * Runs the background search for provider CLIs and checks how its result reaches the owner. The
 * owner calls start, then polls until the list is delivered, and may start again after that. The
 * remaining tests cover the JSON made from such a list and a worker whose channel was closed
 * before it ran.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "providers/discovery_worker.h"
#include "support.h"

namespace kestrane::providers {
namespace {

using testing::TestProfile;

TEST(ProviderDiscovery, DeliversFiveEntriesOnceAndRefusesASecondWorker) {
    TestProfile base;
    ProviderProfile empty = *base;
    // An empty PATH leaves no folder from the environment to search, so the five entries are
    // expected to come back without a command.
    empty.environment = {"PATH="};
    ProviderDiscovery discovery([&] { return empty; });
    EXPECT_EQ(discovery.poll(), ProviderDiscovery::Poll::Idle);
    EXPECT_TRUE(discovery.start());
    // No poll runs between the two starts, so the first list has not been taken when the second
    // start is refused.
    EXPECT_FALSE(discovery.start()) << "one worker at a time";
    ProviderDiscovery::Poll poll = ProviderDiscovery::Poll::Pending;
    // Polling stops at the first answer other than Pending. The bound of 20000 rounds with a pause
    // of 1 ms gives a slow machine at least 20 seconds, yet a worker that never answers fails the
    // test and does not hang it.
    for (int i = 0; i < 20000 && poll == ProviderDiscovery::Poll::Pending; ++i) {
        poll = discovery.poll();
        if (poll == ProviderDiscovery::Poll::Pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(poll, ProviderDiscovery::Poll::Delivered);
    EXPECT_FALSE(discovery.pending());
    ASSERT_EQ(discovery.installations().size(), 5u);
    // The list follows the order of kProviderClis and keeps an entry for a CLI that was not found,
    // with an empty optional as its command.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(discovery.installations()[i].first, kProviderClis[i]);
        EXPECT_FALSE(discovery.installations()[i].second);
    }
    EXPECT_EQ(project_provider_installations(discovery.installations()).dump(),
              R"([{"args":null,"available":false,"executable":null,"name":"Codex"},)"
              R"({"args":null,"available":false,"executable":null,"name":"Claude Code"},)"
              R"({"args":null,"available":false,"executable":null,"name":"Kiro CLI"},)"
              R"({"args":null,"available":false,"executable":null,"name":"Cursor"},)"
              R"({"args":null,"available":false,"executable":null,"name":"OpenCode"}])");
    EXPECT_TRUE(discovery.start()) << "a rescan may start once the list arrived";
}

TEST(ProviderDiscovery, ProjectionOfANodeCli) {
    InstallationList list = {{ProviderCli::Codex, Command{"/usr/bin/node", {"/p/codex.js"}}}};
    EXPECT_EQ(project_provider_installations(list).dump(),
              R"([{"args":["/p/codex.js"],"available":true,"executable":"/usr/bin/node","name":"Codex"}])");
}

TEST(ProviderDiscovery, AWorkerWhoseReceiverIsGoneDiscardsItsList) {
    auto channel = InstallationChannel::create();
    channel->close();
    TestProfile base;
    run_provider_discovery(channel, *base);  // returns; nothing queued
    EXPECT_EQ(channel->size(), 0u);
}

}  // namespace
}  // namespace kestrane::providers
