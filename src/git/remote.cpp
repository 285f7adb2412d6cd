/*
 * Turns each poll for a git document into a throttled request and a lookup of whatever has already
 * arrived, and answers such documents on the host from its cache.
 */
#include "git/remote.h"

#include "sync/document.h"

namespace kestrane::git {

std::string git_document_key(const GitDocument& document) {
    if (!document.path) return sync::encode_document_key(sync::doc::GitChanges{});
    return sync::encode_document_key(sync::doc::GitDiff{*document.path});
}

Listing poll_remote_git_changes(const RemoteGitViewer& viewer, const std::optional<std::string>& selected,
                                double now, std::optional<double>& last_queued) {
    const GitDocument document{selected};
    const std::string key = git_document_key(document);
    // The request sits last in the && chain, so it is made only when due: after a success at 10.0,
    // a poll at 15.0 queues nothing and one at 15.1 tries again.
    if ((!last_queued || now - *last_queued > static_cast<double>(kRefreshInterval.count())) &&
        viewer.queue_request && viewer.queue_request(document))
        last_queued = now;
    if (!viewer.documents) return placeholder_listing();
    auto it = viewer.documents->find(key);
    if (it == viewer.documents->end() || !it->second) return placeholder_listing();
    auto listing = read_listing_value(*it->second);
    return listing ? std::move(*listing) : placeholder_listing();
}

json::Value project_git_document(GitChangesCache& cache, const std::string& folder, const GitDocument& document) {
    return listing_to_value(cache.snapshot(folder, document.path));
}

}  // namespace kestrane::git
