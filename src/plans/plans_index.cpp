/*
 * Keeps the lifecycle metadata of plans in an in-memory index: entries are created on observation,
 * completed, invalidated, reopened, given an owner and linked to tasks. The functions hold no
 * state of their own: a caller loads a PlanIndex, passes it to the changing functions and then
 * writes it back, since no change reaches the disk until write_plans_index runs. Complete, reopen
 * and owner changes demand the metadata and content revisions the caller last saw, and go through
 * check_plan_revision before they touch an entry. The caller also supplies the current content
 * revision, as plan files are not read here. Loading and encoding share validate_plan_index and
 * one size limit.
 */
#include "plans/plans_index.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "platform/fs.h"
#include "plans/records_json.h"
#include "plans/text.h"
#include "store/text.h"
#include "text/refusal.h"

namespace kestrane::plans {
namespace {

using text::refusal;

// Stops at the maximum instead of wrapping. A wrap would give 0, which validate_plan_index
// refuses, so the whole index could no longer be saved or loaded.
std::uint64_t raised(std::uint64_t n) { return n == UINT64_MAX ? n : n + 1; }

// Non-blank and within the byte bound (counted on the untrimmed text).
bool bounded(std::string_view text, std::size_t max) { return text.size() <= max && !store::is_blank(text); }

// Puts both revision pairs in the message so the caller can see which half differs: a stored
// metadata revision of 3 against an expected 2 reads "current metadata=3 ...; expected metadata=2
// ...".
std::string conflict_text(std::uint64_t current_metadata, std::string_view current_content,
                          std::uint64_t expected_metadata, std::string_view expected_content) {
  return "Plan revision conflict: current metadata=" + std::to_string(current_metadata) +
         " content=" + std::string(current_content) + "; expected metadata=" +
         std::to_string(expected_metadata) + " content=" + std::string(expected_content);
}

// Workspace and name together identify an entry, so two workspaces may each hold a plan of the
// same name. Names are compared byte for byte.
bool same_key(const PlanMetadata& m, WorkspaceId workspace, std::string_view name) {
  return m.workspace_id == workspace && m.name == name;
}

constexpr std::string_view kTooLarge = "Plans index exceeds 2 MiB";

}  // namespace

// The switch has no default, so a compiler can warn when a new state lacks a word. The empty
// result is reached only by a value outside the four states.
std::string_view completion_state_word(CompletionState s) {
  switch (s) {
    case CompletionState::Active: return "active";
    case CompletionState::Complete: return "complete";
    case CompletionState::Stale: return "stale";
    case CompletionState::Invalidated: return "invalidated";
  }
  return "";
}

// The last step relies on the variant holding one of exactly three alternatives; with a fourth,
// std::get would throw here. Revisions and titles are quoted, the metadata revision is a bare
// number.
std::string plan_link_drift_text(const PlanLinkDrift& drift) {
  if (std::holds_alternative<DriftCurrent>(drift)) return "Current";
  if (const auto* d = std::get_if<DriftDrifted>(&drift))
    return "Drifted { current_content_revision: " + quote_text(d->current_content_revision) +
           ", current_metadata_revision: " + std::to_string(d->current_metadata_revision) + " }";
  const auto& m = std::get<DriftMissing>(drift);
  return "Missing { last_seen_title: " + quote_text(m.last_seen_title) +
         ", last_seen_content_revision: " + quote_text(m.last_seen_content_revision) + " }";
}

// --- lookups and observations --------------------------------------------------------

const PlanMetadata* find_plan_metadata(const PlanIndex& index, WorkspaceId workspace,
                                       std::string_view name) {
  // A linear scan that returns the first match; uniqueness is enforced by validate_plan_index, not
  // here. The pointer refers into the vector and is valid only until entries are added or removed.
  for (const auto& m : index.plans)
    if (same_key(m, workspace, name)) return &m;
  return nullptr;
}

PlanMetadata* find_plan_metadata(PlanIndex& index, WorkspaceId workspace, std::string_view name) {
  // The cast to const selects the other overload; without it this function would call itself
  // forever. Removing const from the result is sound because the index came in as non-const.
  return const_cast<PlanMetadata*>(
      find_plan_metadata(static_cast<const PlanIndex&>(index), workspace, name));
}

// Records what was last seen of a plan's file, creating the entry on first sight. Everything is
// checked before the index changes. The returned pointer refers into index.plans, so a later
// observation that adds an entry can invalidate it.
Outcome<PlanMetadata*> observe_plan_metadata(PlanIndex& index, WorkspaceId workspace,
                                             std::string_view name, std::string_view title,
                                             std::string_view content_revision) {
  if (auto valid = validate_plan_name(name); !valid) return refusal(valid.error());
  if (!is_content_revision(content_revision) || title.size() > kMaxObservedTitleBytes || workspace == 0)
    return refusal("Observed plan metadata is invalid");
  if (PlanMetadata* entry = find_plan_metadata(index, workspace, name)) {
    // The metadata revision stays as it is: seeing new content is not a metadata change, so a
    // caller's expected metadata revision remains good. Status and completion stay too, which lets
    // plan_completion_state notice changed content.
    entry->last_seen_title = std::string(title);
    entry->last_seen_content_revision = std::string(content_revision);
    // A plan seen again is no longer orphaned, which undoes mark_plan_orphaned while keeping the
    // entry's history.
    entry->orphaned = false;
    return entry;
  }
  PlanMetadata entry;
  entry.workspace_id = workspace;
  entry.name = std::string(name);
  entry.status = PlanStatus::Active;
  // Counting starts at 1 because validate_plan_index refuses 0 and plan_link_drift uses 0 to mean
  // that there is no entry.
  entry.metadata_revision = 1;
  entry.last_seen_title = std::string(title);
  entry.last_seen_content_revision = std::string(content_revision);
  index.plans.push_back(std::move(entry));
  return &index.plans.back();
}

// Only sets a flag, so completion and reopen history survive. An unknown plan is silently ignored.
void mark_plan_orphaned(PlanIndex& index, WorkspaceId workspace, std::string_view name) {
  if (PlanMetadata* entry = find_plan_metadata(index, workspace, name)) entry->orphaned = true;
}

// A null entry counts as editable, so a plan that was never observed can be edited. The test is on
// the status alone: a completion that is stale or invalidated still blocks edits until reopen_plan
// runs.
Outcome<void> ensure_plan_editable(const PlanMetadata* entry) {
  if (entry && entry->status == PlanStatus::Complete)
    return refusal("This plan is complete; reopen it before editing content");
  return {};
}

// Derives the state rather than storing it. Invalidation is tested before the content, so an
// invalidated completion stays Invalidated even when the revisions match. Otherwise a plan
// completed at revision A reads Complete while the content is at A and Stale once it is at B.
CompletionState plan_completion_state(const PlanMetadata& entry,
                                      std::string_view current_content_revision) {
  if (entry.status != PlanStatus::Complete) return CompletionState::Active;
  if (!entry.completion || entry.completion->invalidated) return CompletionState::Invalidated;
  return entry.completion->content_revision == current_content_revision ? CompletionState::Complete
                                                                       : CompletionState::Stale;
}

// An absent current revision means there is no content to compare, so the result is Missing, with
// the last seen title and revision if an entry exists.
PlanLinkDrift plan_link_drift(const PlanIndex& index, WorkspaceId workspace, const PlanLink& link,
                              const std::optional<std::string>& current) {
  const PlanMetadata* entry = find_plan_metadata(index, workspace, link.name);
  if (!current) {
    if (!entry) return DriftMissing{};
    return DriftMissing{entry->last_seen_title, entry->last_seen_content_revision};
  }
  // Only content decides between Current and Drifted; a newer metadata revision alone is not
  // drift. Without an entry even matching content is reported as Drifted, with metadata revision
  // 0.
  if (entry && *current == link.pinned_content_revision) return DriftCurrent{};
  return DriftDrifted{*current, entry ? entry->metadata_revision : 0};
}

// --- lifecycle changes ---------------------------------------------------------------

Outcome<PlanMetadata*> check_plan_revision(PlanIndex& index, WorkspaceId workspace,
                                           std::string_view name,
                                           std::uint64_t expected_metadata_revision,
                                           std::string_view expected_content_revision,
                                           std::string_view current_content_revision) {
  // Both revisions must match: with metadata at 3 and content at A, an expectation of 3 and B is
  // refused just like 2 and A. The entry returned points into the index and may be changed in
  // place by the caller.
  if (auto valid = validate_plan_name(name); !valid) return refusal(valid.error());
  PlanMetadata* entry = find_plan_metadata(index, workspace, name);
  if (!entry) return refusal("Plan metadata not found; refresh the plan list first");
  if (expected_metadata_revision != entry->metadata_revision ||
      expected_content_revision != current_content_revision)
    return refusal(conflict_text(entry->metadata_revision, current_content_revision,
                                expected_metadata_revision, expected_content_revision));
  return entry;
}

// Every check comes before the first assignment, so a refusal leaves the index untouched. Linked
// tasks are passed in by the caller, with their done flags, and are not looked up here.
Outcome<std::uint64_t> complete_plan(PlanIndex& index, WorkspaceId workspace, std::string_view name,
                                     std::uint64_t expected_metadata_revision,
                                     std::string_view expected_content_revision,
                                     std::string_view current_content_revision,
                                     std::string_view actor, std::uint64_t completed_at,
                                     std::string_view note,
                                     std::span<const PlanLinkedTask> linked_tasks,
                                     std::vector<PlanWaiver> waivers) {
  if (note.size() > kMaxNoteBytes || !bounded(actor, kMaxActorBytes))
    return refusal("Plan completion actor or note exceeds bounds");
  const PlanMetadata* found = find_plan_metadata(index, workspace, name);
  if (!found) return refusal("Plan metadata not found; refresh the plan list first");
  // Tested ahead of the waivers and tasks so that a caller working from old data is told about the
  // conflict first, not about links that may have changed since.
  if (expected_metadata_revision != found->metadata_revision ||
      expected_content_revision != current_content_revision)
    return refusal(conflict_text(found->metadata_revision, current_content_revision,
                                expected_metadata_revision, expected_content_revision));
  for (const auto& w : waivers)
    if (!bounded(w.reason, kMaxReasonBytes) || !bounded(w.actor, kMaxActorBytes))
      return refusal("A waiver requires a bounded reason and actor");
  // Holds the task and role pairs already waived. It catches duplicates in the loop and is then
  // handed to unfinished_required_links as the set of links to skip.
  std::set<std::pair<TaskId, PlanLinkRole>> seen;
  for (const auto& w : waivers) {
    if (!seen.insert({w.task_id, w.role}).second) return refusal("Duplicate plan completion waiver");
    // A waiver must match a required link in both task and role; waiving an optional link, or the
    // right task under another role, is refused. A link whose task is already done may still be
    // waived.
    const bool names_required = std::any_of(linked_tasks.begin(), linked_tasks.end(), [&](const auto& t) {
      return t.task_id == w.task_id && t.role == w.role && t.requirement == PlanLinkRequirement::Required;
    });
    if (!names_required) return refusal("A waiver must name an existing required link");
  }
  const std::vector<std::string> unfinished = unfinished_required_links(linked_tasks, seen);
  if (!unfinished.empty()) {
    std::string list;
    for (const auto& text : unfinished) list += (list.empty() ? "" : ", ") + text;
    return refusal("Required linked tasks are unfinished: " + list);
  }
  // Repeats the revision test, adds the name check and yields the entry in a form that can be
  // changed.
  auto entry = check_plan_revision(index, workspace, name, expected_metadata_revision,
                                   expected_content_revision, current_content_revision);
  if (!entry) return refusal(entry.error());
  PlanMetadata& m = **entry;
  m.status = PlanStatus::Complete;
  m.metadata_revision = raised(m.metadata_revision);
  // Stores the content revision the plan was completed at, which plan_completion_state later
  // compares with the current one. The new completion starts with no invalidation.
  m.completion = PlanCompletion{std::string(actor), completed_at, std::string(current_content_revision),
                                std::string(note), std::move(waivers), std::nullopt};
  return m.metadata_revision;
}

Outcome<std::uint64_t> reopen_plan(PlanIndex& index, WorkspaceId workspace, std::string_view name,
                                   std::uint64_t expected_metadata_revision,
                                   std::string_view expected_content_revision,
                                   std::string_view current_content_revision,
                                   std::string_view actor, std::uint64_t reopened_at,
                                   std::string_view reason) {
  if (!bounded(actor, kMaxActorBytes) || !bounded(reason, kMaxReasonBytes))
    return refusal("Plan reopen requires a bounded actor and reason");
  auto entry = check_plan_revision(index, workspace, name, expected_metadata_revision,
                                   expected_content_revision, current_content_revision);
  if (!entry) return refusal(entry.error());
  PlanMetadata& m = **entry;
  // Tests the stored status, so a plan whose completion is stale or invalidated can be reopened as
  // well.
  if (m.status != PlanStatus::Complete) return refusal("Only a complete plan can be reopened");
  // Must be taken before the completion is reset below, as the history record is the only place
  // that keeps the completed content revision. It is empty if there was no completion.
  std::string prior = m.completion ? m.completion->content_revision : std::string();
  m.status = PlanStatus::Active;
  m.metadata_revision = raised(m.metadata_revision);
  m.completion.reset();
  m.reopen_history.push_back(
      PlanReopenRecord{std::string(actor), reopened_at, std::string(reason), std::move(prior)});
  // Drops the oldest records from the front so the newest kMaxReopenHistory remain; one record
  // over the limit removes one. The size test keeps the end iterator of the erase inside the
  // vector, and validate_plan_index would refuse a longer history.
  if (m.reopen_history.size() > kMaxReopenHistory)
    m.reopen_history.erase(m.reopen_history.begin(),
                           m.reopen_history.end() - static_cast<std::ptrdiff_t>(kMaxReopenHistory));
  return m.metadata_revision;
}

Outcome<std::uint64_t> set_plan_owner(PlanIndex& index, WorkspaceId workspace, std::string_view name,
                                      std::uint64_t expected_metadata_revision,
                                      std::string_view expected_content_revision,
                                      std::string_view current_content_revision,
                                      std::optional<GroupId> owner) {
  auto entry = check_plan_revision(index, workspace, name, expected_metadata_revision,
                                   expected_content_revision, current_content_revision);
  if (!entry) return refusal(entry.error());
  PlanMetadata& m = **entry;
  // Setting the owner already in place leaves the revision alone, so other callers' expected
  // revisions stay valid. An empty owner clears the field. The revisions must match even when
  // nothing changes.
  if (m.owner_group_id != owner) {
    m.owner_group_id = owner;
    m.metadata_revision = raised(m.metadata_revision);
  }
  return m.metadata_revision;
}

// Returns true only when it records an invalidation. It takes no expected revisions, but raises
// the metadata revision, so callers holding the earlier one get a conflict. The status stays
// Complete, and the plan still has to be reopened before it can be edited.
Outcome<bool> invalidate_plan_completion(PlanIndex& index, WorkspaceId workspace,
                                         std::string_view name, std::string_view reason,
                                         std::uint64_t recorded_at) {
  PlanMetadata* m = find_plan_metadata(index, workspace, name);
  if (!m) return refusal("Plan metadata not found");
  if (m->status != PlanStatus::Complete) return false;
  if (!m->completion) return refusal("Complete plan is missing completion metadata");
  // The first invalidation is kept; a second call neither replaces its reason nor raises the
  // revision. The reason is checked only after this, so a blank one is refused only when it would
  // be stored.
  if (m->completion->invalidated) return false;
  if (!bounded(reason, kMaxReasonBytes)) return refusal("Completion invalidation requires a bounded reason");
  m->completion->invalidated = CompletionInvalidation{std::string(reason), recorded_at};
  m->metadata_revision = raised(m->metadata_revision);
  return true;
}

// --- task links ----------------------------------------------------------------------

Outcome<void> validate_plan_link(const PlanLink& link) {
  if (auto valid = validate_plan_name(link.name); !valid) return refusal(valid.error());
  // Checks only the form of the pins, not whether the plan exists or ever had these revisions;
  // plan_link_drift does the comparison.
  if (!is_content_revision(link.pinned_content_revision) || link.pinned_metadata_revision < 1)
    return refusal("Plan link requires valid pinned content and metadata revisions");
  return {};
}

// Links are keyed by plan name and role, so one plan may be linked to a task several times under
// different roles. Repeating an identical link returns false and changes nothing, while the same
// key with another requirement or other pins is refused, not overwritten.
Outcome<bool> link_plan_to_task(std::vector<PlanLink>& links, const PlanLink& link) {
  if (auto valid = validate_plan_link(link); !valid) return refusal(valid.error());
  for (const auto& l : links) {
    if (l.name != link.name || l.role != link.role) continue;
    if (l.requirement == link.requirement && l.pinned_content_revision == link.pinned_content_revision &&
        l.pinned_metadata_revision == link.pinned_metadata_revision)
      return false;
    return refusal("That plan and role are already linked with different settings");
  }
  // Comes after the search for an existing link, so repeating a link still succeeds on a task that
  // is already at the limit.
  if (links.size() >= kMaxTaskPlanLinks)
    return refusal("A task may link at most " + std::to_string(kMaxTaskPlanLinks) + " plans");
  links.push_back(link);
  return true;
}

Outcome<bool> unlink_plan_from_task(std::vector<PlanLink>& links, std::string_view name,
                                    PlanLinkRole role) {
  if (auto valid = validate_plan_name(name); !valid) return refusal(valid.error());
  // Removes every link with this name and role; links to the same plan under other roles stay.
  const auto removed = std::erase_if(links, [&](const PlanLink& l) { return l.name == name && l.role == role; });
  if (removed == 0) return refusal("Task plan link not found");
  return true;
}

Outcome<void> validate_task_plan_links(std::span<const PlanLink> links) {
  if (links.size() > kMaxTaskPlanLinks)
    return refusal("A task may link at most " + std::to_string(kMaxTaskPlanLinks) + " plans");
  // The set holds views of the names inside links, which is sound because links is not changed
  // while the set lives.
  std::set<std::pair<std::string_view, PlanLinkRole>> seen;
  for (const auto& l : links) {
    if (auto valid = validate_plan_link(l); !valid) return refusal(valid.error());
    if (!seen.insert({l.name, l.role}).second)
      return refusal("Task plan links must be unique by plan name and role");
  }
  return {};
}

// --- the whole index and its file ----------------------------------------------------

Outcome<void> validate_plan_index(const PlanIndex& index) {
  if (index.version != kPlanIndexVersion || index.plans.size() > kMaxPlanIndexEntries)
    return refusal("Unsupported or oversized plans index");
  std::set<std::pair<WorkspaceId, std::string_view>> seen;
  for (const auto& m : index.plans) {
    if (auto valid = validate_plan_name(m.name); !valid) return refusal(valid.error());
    // A last seen revision may be shorter than 16 characters, even empty, whereas a completion's
    // revision below must have exactly 16. The insert is part of the condition and both records
    // the key and detects a duplicate.
    if (m.workspace_id == 0 || m.metadata_revision == 0 || !seen.insert({m.workspace_id, m.name}).second ||
        m.reopen_history.size() > kMaxReopenHistory || m.last_seen_title.size() > kMaxObservedTitleBytes ||
        m.last_seen_content_revision.size() > 16)
      return refusal("Plans index contains invalid or duplicate metadata");
    if (m.status == PlanStatus::Complete && !m.completion)
      return refusal("A complete plan must retain its completion metadata");
    // The bounds apply to any completion present, whatever the plan's status.
    if (const auto& c = m.completion) {
      if (!bounded(c->actor, kMaxActorBytes) || c->note.size() > kMaxNoteBytes ||
          c->content_revision.size() != 16 || c->waivers.size() > kMaxWaivers)
        return refusal("Plan completion metadata exceeds bounds");
      for (const auto& w : c->waivers)
        if (!bounded(w.reason, kMaxReasonBytes) || !bounded(w.actor, kMaxActorBytes))
          return refusal("A waiver requires a bounded reason and actor");
    }
  }
  return {};
}

Outcome<PlanIndex> load_plans_index(const std::filesystem::path& path) {
  // The bound holds on the read itself, so a file growing after its size was taken cannot
  // make the read unbounded; a FIFO or device at the path is refused, never read.
  auto read = platform::read_file_bounded(path, kMaxPlanIndexBytes);
  if (!read) {
    const platform::ReadFileError& error = read.error();
    // Only a missing file counts as an empty index. Other failures are refused, because treating
    // them as empty would let the next write replace an index that could not be read.
    if (error.kind == platform::ReadFileError::Kind::Os && error.os.code == ENOENT) return PlanIndex{};
    if (error.kind == platform::ReadFileError::Kind::NotRegularFile)
      return refusal("Plans index is not a regular file");
    if (error.kind == platform::ReadFileError::Kind::SymbolicLink)
      return refusal("Plans index is a symbolic link; it was left as it is");
    return refusal(error.os.text());
  }
  // Tested before parsing, so an oversized file is reported as such and not as malformed JSON.
  if (read->exceeded) return refusal(std::string(kTooLarge));
  auto index = read_plan_index_json(read->bytes);
  if (!index) return refusal(index.error().text());
  if (auto valid = validate_plan_index(*index); !valid) return refusal(valid.error());
  return std::move(*index);
}

// Keeps the order of the links and returns one text per link that is required, not done and not
// waived, such as "Write tests (12)". A task linked under two roles needs a waiver for each and
// can appear twice.
std::vector<std::string> unfinished_required_links(std::span<const PlanLinkedTask> links,
                                                   const std::set<std::pair<TaskId, PlanLinkRole>>& waived) {
  std::vector<std::string> out;
  for (const auto& t : links) {
    if (t.requirement != PlanLinkRequirement::Required || t.done) continue;
    if (waived.contains({t.task_id, t.role})) continue;
    out.push_back(t.task_title + " (" + std::to_string(t.task_id) + ")");
  }
  return out;
}

// Applies the same validation and size limit as load_plans_index, so an index that loading would
// refuse for either reason is never handed on for writing.
Outcome<std::string> encode_plans_index(const PlanIndex& index) {
  if (auto valid = validate_plan_index(index); !valid) return refusal(valid.error());
  std::string text = write_plan_index_json(index);
  if (text.size() > kMaxPlanIndexBytes) return refusal(std::string(kTooLarge));
  return text;
}

// Encoding comes first, so an invalid or oversized index is refused before any folder is created
// or the existing file is replaced.
Outcome<void> write_plans_index(const std::filesystem::path& path, const PlanIndex& index) {
  auto encoded = encode_plans_index(index);
  if (!encoded) return refusal(encoded.error());
  const std::string& text = *encoded;
  const std::filesystem::path folder = path.parent_path();
  // The path needs both a folder and a file name: "index.json" alone has no parent and "folder/"
  // has no file name, and both are refused.
  if (folder.empty() || !path.has_filename()) return refusal("Invalid plans index path");
  std::error_code ec;
  // A folder that already exists is not an error, so this needs no prior test.
  std::filesystem::create_directories(folder, ec);
  if (ec) return refusal(platform::OsError::from_errno(ec.value()).text());
  if (auto replaced = platform::replace_file(path, text); !replaced)
    return refusal("failed to persist temporary file: " + replaced.error().text());
  return {};
}

}  // namespace kestrane::plans
