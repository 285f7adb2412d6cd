// The git changes of a workspace hosted on another device, as its viewer receives them:
// the host answers the documents "git_changes" (the change list) and "git_diff" with a
// path (one file) with a Listing value, which the viewer keeps under the document's key.
// The views re-request a document at most once per 5 seconds while they show it, and the
// host answers from its own git changes cache.
//
// The remote workspace connection supplies the viewer (its identity, received documents
// and request queue); everything here is pure or UI-thread only and never waits.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "git/cache.h"
#include "git/listing.h"
#include "json/content.h"
#include "sync/tree.h"

namespace kestrane::git {

// The two documents of the git views: no path for "git_changes", a path for "git_diff".
struct GitDocument {
    std::optional<std::string> path;
    bool operator==(const GitDocument&) const = default;
};

// The document's key, the workspace sync's key of its descriptor (encode_document_key):
// {"surface":"git_changes"} or {"surface":"git_diff","path":"..."}.
std::string git_document_key(const GitDocument& document);

// What the views need of one viewer connection.
struct RemoteGitViewer {
    std::string identity;  // the connection's identifying text
    // Received, by key: the viewer snapshot's shared documents.
    const std::map<std::string, sync::SharedTree>* documents = nullptr;
    // Queues a request for the host to send a document, without waiting; a failure text
    // ("Remote viewer closed", "Remote request queue full") when nothing was queued.
    std::function<std::expected<void, std::string>(const GitDocument&)> queue_request;
};

// One poll of a viewer for the selected file (none: the change list). `last_queued` is
// the time (seconds, on the caller's clock) of the last queued request for this viewer
// and document: a request is queued when there is none or more than 5 seconds have
// passed, and the time is kept only when the queueing succeeded (a full queue is retried
// on the next poll). Returns the received Listing, or the placeholder while none has
// arrived or what arrived does not read as one.
Listing poll_remote_git_changes(const RemoteGitViewer& viewer, const std::optional<std::string>& selected,
                                double now, std::optional<double>& last_queued);

// The host's answer to a viewer's git document for a workspace folder: the listing value
// from the cache (which may start a refresh).
json::Value project_git_document(GitChangesCache& cache, const std::string& folder, const GitDocument& document);

}  // namespace kestrane::git
