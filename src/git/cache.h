// The git changes cache: the views ask every frame for the Listing of a workspace folder
// and an optional selected file, and get at once a copy of the last one read. A pair that
// somebody keeps asking for is read again in the background at most once per 5 seconds;
// a pair nobody asks for is never read. The host's projection of the git documents for
// remote viewers asks the same cache, so a viewer sees what a local view would.
//
// Threads: one mutex guards the map and is never held while git runs. Each refresh runs on
// its own detached worker thread, at most one per entry and so at most 32 at once. The
// workers share the cache's state, so dropping a cache while a read runs is safe: the
// read's result is then dropped with the state.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "git/listing.h"
#include "platform/clock.h"

namespace kestrane::git {

inline constexpr std::size_t kCacheEntries = 32;
inline constexpr std::chrono::seconds kRefreshInterval{5};

class GitChangesCache {
public:
    // Reads one pair (read_git_changes in the application); blocks, on a worker thread.
    using Reader = std::function<std::expected<Listing, std::string>(const std::string& folder,
                                                                     const std::optional<std::string>& selected)>;
    // Starts a refresh job; the default runs it on a detached thread. Tests may queue it.
    using Spawner = std::function<void(std::function<void()> job)>;

    GitChangesCache(std::shared_ptr<const platform::Clock> clock, Reader reader, Spawner spawner = {});

    // The cached Listing of the pair (the loading placeholder until a first read has
    // finished), starting a refresh when none runs and the last read finished more than
    // 5 seconds ago. A full cache evicts the entry read longest ago that is not being
    // refreshed; when every entry is being refreshed the placeholder comes back and
    // nothing is stored. Never blocks on git.
    Listing snapshot(const std::string& folder, const std::optional<std::string>& selected);

    // Called (on the worker thread, without the lock) after a refresh stored a result that
    // differs from what the entry held: the window loop's wake-up. A worker may still call it after the cache is dropped, so
    // it must not refer to anything that dies with the cache's owner.
    void set_wakeup(std::function<void()> wakeup);

    std::size_t entries() const;

private:
    using Key = std::pair<std::string, std::optional<std::string>>;
    struct Entry {
        Listing listing = placeholder_listing();
        std::optional<std::chrono::steady_clock::time_point> updated_at;  // none: never read
        bool refreshing = false;
    };
    struct State {
        mutable std::mutex mutex;
        std::map<Key, Entry> entries;  // folder text, then no selection before selections
        std::shared_ptr<const platform::Clock> clock;
        Reader reader;
        std::function<void()> wakeup;
    };
    static void refresh(const std::shared_ptr<State>& state, const Key& key);

    std::shared_ptr<State> state_;
    Spawner spawner_;
};

// The cache of this process: the system clock and read_git_changes.
GitChangesCache& process_git_changes_cache();

// process_git_changes_cache().snapshot(folder, selected).
Listing git_changes_snapshot(const std::string& folder, const std::optional<std::string>& selected);

}  // namespace kestrane::git
