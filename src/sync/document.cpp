#include "sync/document.h"

#include <algorithm>

#include "json/digest.h"
#include "text/refusal.h"

namespace kestrane::sync {

namespace {

using text::refusal;

constexpr std::string_view kPageBounds = "Invalid document page bounds";

}  // namespace

std::string encode_document_key(const Document& document) {
  std::string out;
  out.reserve(128);
  json::Error ignored;
  json::write_json_to(out, document, json::Style::compact, ignored);
  return out;
}

Result<Page> make_document_page(const PageRequest& request, std::string_view bytes, const std::string& revision) {
  if (request.limit < 1 || request.limit > kPageBytes || request.offset > bytes.size()) return refusal(kPageBounds);
  if (request.revision && *request.revision != revision) {
    return refusal("Document changed; restart from its current revision");
  }
  Page page;
  page.document = request.document;
  page.revision = revision;
  page.offset = request.offset;
  page.total = bytes.size();
  const std::size_t from = static_cast<std::size_t>(request.offset);
  const std::size_t n = std::min<std::size_t>(bytes.size() - from, static_cast<std::size_t>(request.limit));
  page.bytes.assign(reinterpret_cast<const std::uint8_t*>(bytes.data()) + from,
                    reinterpret_cast<const std::uint8_t*>(bytes.data()) + from + n);
  return page;
}

Result<Page> page_host_document(SnapshotMap& snapshots, const std::string& key, const PageRequest& request,
                                std::uint64_t now_ms, const DocumentEncoder& encoder) {
  // A snapshot lives while its read goes on: it is dropped a minute after the last page
  // served from it, not a minute after it was made, so a large read over a slow link is
  // not refused over and over.
  std::erase_if(snapshots, [&](const auto& entry) {
    const std::uint64_t last = entry.second.last_used;
    return (now_ms > last ? now_ms - last : 0) >= kSnapshotIdleMs;
  });
  if (request.limit < 1 || request.limit > kPageBytes) return refusal(kPageBounds);
  if (!request.revision && request.offset == 0) {
    Result<std::string> encoded = encoder(request.document);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    if (encoded->size() > kMaxPagedDocumentBytes) return refusal("Document requires a streaming content view");
    snapshots.erase(key);
    std::uint64_t held = 0;
    for (const auto& [k, s] : snapshots) held += s.bytes.size();
    while (!snapshots.empty() && (snapshots.size() > kMaxSnapshots - 1 || held + encoded->size() > kMaxSnapshotBytes)) {
      auto oldest = snapshots.begin();
      for (auto it = snapshots.begin(); it != snapshots.end(); ++it) {
        if (it->second.created < oldest->second.created) oldest = it;
      }
      held -= oldest->second.bytes.size();
      snapshots.erase(oldest);
    }
    DocumentSnapshot snapshot;
    snapshot.created = now_ms;
    snapshot.last_used = now_ms;
    snapshot.revision = json::sha256_hex(*encoded);
    snapshot.bytes = std::move(*encoded);
    snapshots[key] = std::move(snapshot);
  } else if (!request.revision) {
    return refusal("Continuation needs a snapshot revision");
  }
  auto it = snapshots.find(key);
  if (it == snapshots.end()) return refusal("Snapshot expired; restart the selected document");
  Result<Page> page = make_document_page(request, it->second.bytes, it->second.revision);
  if (page) it->second.last_used = now_ms;
  return page;
}

Result<PageProgress> accept_document_page(PageAssembly& assembly, const Page& page) {
  if (page.bytes.size() > kPageBytes || page.total > kMaxPagedDocumentBytes || page.offset > page.total ||
      page.bytes.size() > page.total - page.offset || (page.bytes.empty() && page.total != 0)) {
    return refusal("Invalid document page");
  }
  if (page.offset == 0) {
    assembly.document = page.document;
    assembly.revision = page.revision;
    assembly.total = page.total;
    assembly.buffer.clear();
    assembly.buffer.reserve(static_cast<std::size_t>(page.total));
  }
  if (!assembly.document || !(*assembly.document == page.document) || assembly.revision != page.revision ||
      assembly.total != page.total || assembly.buffer.size() != page.offset) {
    return refusal("Document page sequence or revision changed");
  }
  assembly.buffer.append(reinterpret_cast<const char*>(page.bytes.data()), page.bytes.size());
  if (assembly.buffer.size() < assembly.total) return PageProgress{NeedMorePages{}};
  if (json::sha256_hex(assembly.buffer) != assembly.revision) {
    assembly.buffer.clear();
    return refusal("Document digest mismatch");
  }
  std::string complete = std::move(assembly.buffer);
  assembly.buffer.clear();
  return PageProgress{std::move(complete)};
}

}  // namespace kestrane::sync
