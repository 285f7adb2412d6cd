/*
 * Serves git listings from memory and renews them in the background. snapshot finds or creates the
 * entry, marks it as refreshing when it is stale and hands a job to the spawner; refresh then
 * reads without the lock, stores the result and wakes the window if it changed. The refreshing
 * flag ties the two together: it prevents a second job for the same entry and protects the entry
 * from eviction.
 */
#include "git/cache.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "git/reader.h"

namespace kestrane::git {

GitChangesCache::GitChangesCache(std::shared_ptr<const platform::Clock> clock, Reader reader, Spawner spawner)
    : state_(std::make_shared<State>()), spawner_(std::move(spawner)) {
    state_->clock = std::move(clock);
    state_->reader = std::move(reader);
    if (!spawner_) spawner_ = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

void GitChangesCache::set_wakeup(std::function<void()> wakeup) {
    std::lock_guard lock(state_->mutex);
    state_->wakeup = std::move(wakeup);
}

std::size_t GitChangesCache::entries() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

Listing GitChangesCache::snapshot(const std::string& folder, const std::optional<std::string>& selected) {
    Key key{folder, selected};
    bool start = false;
    Listing copy;
    {
        std::lock_guard lock(state_->mutex);
        auto& entries = state_->entries;
        auto it = entries.find(key);
        if (it == entries.end()) {
            if (entries.size() >= kCacheEntries) {
                // Make room: the idle entry read longest ago (never read counts as oldest),
                // the first in key order on equal times.
                auto victim = entries.end();
                for (auto e = entries.begin(); e != entries.end(); ++e) {
                    if (e->second.refreshing) continue;
                    if (victim == entries.end() || e->second.updated_at < victim->second.updated_at) victim = e;
                }
                // Reached when all 32 entries are being refreshed; evicting one would throw away a
                // read in progress.
                if (victim == entries.end()) return placeholder_listing();
                entries.erase(victim);
            }
            it = entries.emplace(key, Entry{}).first;
        }
        Entry& entry = it->second;
        const auto now = state_->clock->now();
        // The interval must be exceeded: after a read that finished at 10 s, an ask at 15 s starts
        // nothing, while one just after 15 s does. The flag is set under the lock, so of two
        // simultaneous callers one starts the job.
        if (!entry.refreshing && (!entry.updated_at || now - *entry.updated_at > kRefreshInterval)) {
            entry.refreshing = true;
            start = true;
        }
        copy = entry.listing;
    }
    // The spawner runs after the lock is released, because refresh takes the same mutex and a
    // spawner may run the job on the spot.
    if (start) {
        try {
            spawner_([state = state_, key] { refresh(state, key); });
        } catch (const std::system_error&) {
            // No thread could be started: the entry stays stale and the next ask tries again.
            std::lock_guard lock(state_->mutex);
            if (auto it = state_->entries.find(key); it != state_->entries.end()) it->second.refreshing = false;
        }
    }
    return copy;
}

void GitChangesCache::refresh(const std::shared_ptr<State>& state, const Key& key) {
    auto read = state->reader(key.first, key.second);
    // A failed read is stored like any other result, replacing the earlier listing, and is tried
    // again after the usual interval.
    Listing listing = read ? std::move(*read) : error_listing(std::move(read.error()));
    std::function<void()> wakeup;
    {
        std::lock_guard lock(state->mutex);
        auto it = state->entries.find(key);
        if (it == state->entries.end()) return;
        // Nothing new to draw: an idle window showing the list stays asleep.
        if (it->second.listing != listing) wakeup = state->wakeup;
        it->second.listing = std::move(listing);
        // Timed at the end of the read, so a slow read does not make its own result stale.
        it->second.updated_at = state->clock->now();
        it->second.refreshing = false;
    }
    // Called from a copy outside the lock, so the callback may itself ask the cache for a
    // snapshot.
    if (wakeup) wakeup();
}

GitChangesCache& process_git_changes_cache() {
    // Built on the first call; C++ makes that initialisation happen once even when threads race to
    // it.
    static GitChangesCache cache(std::make_shared<platform::SystemClock>(),
                                 [](const std::string& folder, const std::optional<std::string>& selected) {
                                     return read_git_changes(folder, selected);
                                 });
    return cache;
}

Listing git_changes_snapshot(const std::string& folder, const std::optional<std::string>& selected) {
    return process_git_changes_cache().snapshot(folder, selected);
}

}  // namespace kestrane::git
