/*
 * Drives the plans page: it keeps the list of plan files current through a background scan and
 * carries out what the user does to a plan. Each update binds the workspace, takes finished scan
 * results, asks for the next scan when one is due and opens a plan that was waiting to be opened.
 * User actions run directly on the calling thread, reading and writing files there, and leave
 * their outcome in the page state as an error or a notice. A generation counter ties both halves
 * together: changing plan files raises it, and scan results requested under an older number are
 * dropped.
 */
#include "plans/plans_page.h"

#include <cstdio>

#include "text/white_space.h"

namespace kestrane::plans {
namespace {

using namespace std::chrono_literals;
using Kind = PlansPageAction::Kind;

// A title read earlier is reused while the file's size and update time both equal those of the new
// listing; a change in either means reading it again.
struct TitleCache {
  std::uint64_t bytes = 0;
  std::uint64_t updated = 0;
  std::string title;
};

// Clearing the time makes the next update due at once, and the higher generation voids a scan
// already running. Without the latter, a listing taken before a deletion could put the deleted
// plan back in the list.
void changed_files(PlansPage& page) {
  page.plans_listed_at.reset();
  ++page.generation;
}

// A draft begun from another revision than the one just read is marked as conflicting. This has to
// happen before the document is moved into the state. A failure to record metadata is ignored
// here, so the text still loads.
void installed_document(PlansPage& page, const PlansPageContext& ctx, PlanDocument doc) {
  if (ctx.store) (void)ensure_plan_metadata(*ctx.store, ctx.workspace_id, doc);
  if (const PlanDraft* d = find_plan_entry(page.state, doc.name); d && d->base_revision != doc.revision)
    set_conflict_revision(page.state, doc.revision);
  load_plan_document(page.state, std::move(doc));
}

void take_scan_results(PlansPage& page, const PlansPageContext& ctx) {
  while (auto result = page.scanner.take()) {
    // Cleared before the result is judged, since a dropped answer also means the worker has
    // replied; otherwise the next scan would be held back.
    page.scan_in_flight = false;
    // The folder check catches a workspace switch, the generation check a change of files. With a
    // request sent at generation 4 and a deletion raising it to 5, the answer for 4 is skipped and
    // the next request carries 5.
    if (result->folder != ctx.workspace_dir || result->generation != page.generation) continue;
    PlansState& s = page.state;
    if (!result->listing) {
      apply_plan_listing(s, {}, false);
      s.error = result->listing.error();
    } else {
      apply_plan_listing(s, std::move(result->listing->entries), result->listing->truncated);
      s.error.clear();
    }
    for (const auto& name : plans_needing_titles(s))
      if (const auto it = result->titles.find(name); it != result->titles.end())
        record_plan_title(s, name, it->second);
    // The selection may have moved while the scan ran. The listing is still used then, but the
    // document belongs to the earlier choice and is left out.
    if (result->document && result->selected && s.selected == result->selected) {
      if (*result->document)
        installed_document(page, ctx, std::move(**result->document));
      else
        record_plan_read_failure(s, *result->selected, result->document->error());
    }
  }
}

const PlanMetadata* metadata_of(const PlansPageContext& ctx, std::string_view name) {
  return ctx.store ? find_plan_metadata(ctx.store->index(), ctx.workspace_id, name) : nullptr;
}

std::string short_revision(std::string_view revision) { return std::string(revision.substr(0, 8)); }

// Saves the selected draft against an expected revision, which decides whether a changed file
// counts as a conflict. Refusals and failed writes return early, before finish_plan_save, so the
// draft is not treated as saved.
void save_draft(PlansPage& page, const PlansPageContext& ctx, bool overwrite) {
  PlansState& s = page.state;
  if (auto reason = plans_read_only_reason(ctx.writable)) {
    s.error = *reason;
    return;
  }
  const auto draft = selected_draft(s);
  if (!draft) return;
  if (auto editable = ensure_plan_editable(metadata_of(ctx, draft->name)); !editable) {
    s.error = editable.error();
    return;
  }
  std::optional<std::string> expected;
  if (selected_draft_missing(s)) {
    expected.reset();  // the file is created anew, and refused should one have appeared
  } else if (overwrite) {
    // Overwriting still passes a revision, the one on disk now, because passing none would ask for
    // a new file instead of a replacement.
    auto now = read_plan(ctx.workspace_dir, draft->name);
    if (!now) {
      s.error = now.error();
      return;
    }
    expected = now->revision;
  } else {
    // The revision the draft started from: if the file has changed since, the write reports a
    // conflict.
    expected = draft->base_revision;
  }
  auto written = write_plan(ctx.workspace_dir, draft->name, draft->text, expected);
  if (!written) {
    s.error = written.error();
    return;
  }
  std::string revision, notice;
  if (const auto* c = std::get_if<PlanCreated>(&*written)) {
    revision = c->revision;
  } else if (const auto* r = std::get_if<PlanReplaced>(&*written)) {
    revision = r->revision;
  } else {
    const auto& conflict = std::get<PlanConflict>(*written);
    // A conflict whose file already holds the draft's text counts as a save under the revision
    // found. Any other conflict records that revision and stops, leaving the file as it is.
    if (!conflict.content_matches) {
      set_conflict_revision(s, conflict.current_revision);
      return;
    }
    revision = conflict.current_revision;
    notice = "This plan already contains exactly your text; nothing was written.";
  }
  if (notice.empty()) notice = "Saved " + draft->name + ".md at revision " + short_revision(revision);
  auto doc = read_plan(ctx.workspace_dir, draft->name);
  // The write has already succeeded, so a failed read back must not undo the save. The document is
  // then built from the draft, with the plan's name standing in for its title.
  PlanDocument document = doc ? std::move(*doc) : PlanDocument{draft->name, draft->name, revision, draft->text};
  if (ctx.store) (void)ensure_plan_metadata(*ctx.store, ctx.workspace_id, document);
  finish_plan_save(s, std::move(document), std::move(notice));
  changed_files(page);
}

void create_plan(PlansPage& page, const PlansPageContext& ctx) {
  PlansState& s = page.state;
  if (auto reason = plans_read_only_reason(ctx.writable)) {
    s.error = *reason;
    return;
  }
  const std::string title(text::trim_white_space(s.new_plan_title));
  auto name = plan_file_name_from_title(title);
  if (!name) {
    s.error = name.error();
    return;
  }
  if (has_plan_draft(s, *name)) {
    s.error = "You have unsaved text for " + *name +
              ". Open it from the list to save or discard it before creating that name again.";
    return;
  }
  // Refuses once the count has reached kMaxUnsavedPlanTexts, so the new plan still has room for a
  // draft of its own.
  if (unsaved_text_count(s) > kMaxUnsavedPlanTexts - 1) {
    s.error = "Resolve some unsaved plan text before creating another plan.";
    return;
  }
  const std::string content = "# " + title + "\n\n";
  auto written = write_plan(ctx.workspace_dir, *name, content, std::nullopt);
  if (!written) {
    s.error = written.error();
    return;
  }
  // Without an expected revision a write either creates the file or is refused.
  const std::string revision = std::get<PlanCreated>(*written).revision;
  // Cleared after the write has succeeded, so a refused title stays in the field to be corrected.
  s.new_plan_title.clear();
  s.error.clear();
  auto doc = read_plan(ctx.workspace_dir, *name);
  PlanDocument document = doc ? std::move(*doc) : PlanDocument{*name, title, revision, content};
  if (ctx.store) (void)ensure_plan_metadata(*ctx.store, ctx.workspace_id, document);
  // The new plan opens as it was written: nothing of it is unsaved until it is edited.
  finish_plan_save(s, std::move(document), "Created " + std::string(kPlansFolderName) + "/" + *name + ".md");
  changed_files(page);
}

// The file goes first and the index is marked afterwards, so a failed deletion leaves the plan's
// entry untouched. The result of marking is ignored because the file is already gone.
void delete_plan_file(PlansPage& page, const PlansPageContext& ctx, const std::string& name) {
  PlansState& s = page.state;
  if (auto reason = plans_read_only_reason(ctx.writable)) {
    s.error = *reason;
    cancel_plan_delete(s);
    return;
  }
  if (auto deleted = delete_plan(ctx.workspace_dir, name); !deleted) {
    s.error = deleted.error();
    return;
  }
  if (ctx.store) (void)ctx.store->mark_plan_deleted(ctx.workspace_id, name);
  finish_plan_delete(s, name);
  changed_files(page);
}

}  // namespace

// Body of the background worker. It shares no page state: requests and results pass through the
// channels, and the title cache is local to it. It ends when no further request can be received or
// a result cannot be sent.
void run_page_scan_worker(platform::Channel<PageScanRequest>& requests,
                          platform::Channel<PageScanResult>& results) {
  std::optional<std::string> folder;
  std::map<std::string, TitleCache> titles;
  while (auto request = requests.recv()) {
    // The cache is keyed by plan name alone, so titles of another folder's plans with the same
    // names must go.
    if (folder != request->folder) {
      folder = request->folder;
      titles.clear();
    }
    PageScanResult result;
    result.folder = request->folder;
    result.generation = request->generation;
    result.listing = list_plan_files(request->folder);
    if (result.listing) {
      // Rebuilt from the current listing, so entries of plans that have vanished fall away. A
      // failed listing leaves the old cache in place.
      std::map<std::string, TitleCache> kept;
      for (const auto& e : result.listing->entries) {
        auto it = titles.find(e.name);
        if (it == titles.end() || it->second.bytes != e.bytes || it->second.updated != e.updated) {
          auto title = read_plan_title(request->folder, e.name);
          if (!title) continue;  // tried again at a later listing
          it = titles.insert_or_assign(e.name, TitleCache{e.bytes, e.updated, std::move(*title)}).first;
        }
        result.titles.emplace(e.name, it->second.title);
        kept.insert(*it);
      }
      titles = std::move(kept);
    }
    if (request->selected) {
      result.selected = request->selected;
      result.document = read_plan(request->folder, *request->selected);
    }
    if (!results.send(std::move(result))) return;
  }
}

PlansPage::PlansPage(std::function<void()> wakeup)
    : scanner([] { return ScanWorker<PageScanRequest, PageScanResult>::Body(run_page_scan_worker); },
              std::move(wakeup)) {}

void relist_plans(PlansPage& page) { changed_files(page); }

bool plans_manager_ready(const PlansPageContext& ctx) { return ctx.store && ctx.store->usable(); }

bool update_plans_page(PlansPage& page, const PlansPageContext& ctx) {
  const bool rebound = bind_plans_workspace(page.state, ctx.workspace_id, ctx.workspace_dir);
  if (rebound) changed_files(page);
  take_scan_results(page, ctx);
  // A lost worker will not answer, and without this the flag would block further scans until the
  // workspace changes.
  if (page.scan_in_flight && page.scanner.lost()) page.scan_in_flight = false;
  const bool due = !page.plans_listed_at || ctx.now - *page.plans_listed_at >= 1s;
  // A new workspace is listed at once, even while a scan of the previous one finishes.
  if (due && (!page.scan_in_flight || rebound)) {
    page.plans_listed_at = ctx.now;
    switch (page.scanner.offer(PageScanRequest{ctx.workspace_dir, page.state.selected, page.generation})) {
      case platform::SendResult::Sent: page.scan_in_flight = true; break;
      case platform::SendResult::Full: page.plans_listed_at.reset(); break;  // asked again next frame
      case platform::SendResult::Closed: page.scan_in_flight = false; break;  // a new worker next time
    }
  }
  if (page.pending_plan_open) {
    const std::string name = std::move(*page.pending_plan_open);
    page.pending_plan_open.reset();
    load_selected_plan(page, ctx, select_plan(page.state, name));
  }
  return page.scan_in_flight;
}

// Reads the file at once instead of waiting for a scan. It neither records metadata nor checks a
// draft for conflict; a later scan of the same selection does both through installed_document.
void load_selected_plan(PlansPage& page, const PlansPageContext& ctx,
                        const std::optional<std::string>& name) {
  if (!name) return;
  auto doc = read_plan(ctx.workspace_dir, *name);
  if (!doc) {
    record_plan_read_failure(page.state, *name, doc.error());
    return;
  }
  load_plan_document(page.state, std::move(*doc));
}

// Completes or reopens a plan. The command carries the content revision just read and the entry's
// metadata revision as the expected ones. The entry is looked up after ensure_plan_metadata, which
// is what should have recorded it.
void run_plan_lifecycle_action(PlansPage& page, const PlansPageContext& ctx, const std::string& name,
                               bool reopen) {
  PlansState& s = page.state;
  auto doc = read_plan(ctx.workspace_dir, name);
  if (!doc) {
    s.error = doc.error();
    return;
  }
  if (!ctx.store) {
    s.error = std::string(kGateRefusal);
    return;
  }
  if (auto recorded = ensure_plan_metadata(*ctx.store, ctx.workspace_id, *doc); !recorded) {
    s.error = recorded.error();
    return;
  }
  const PlanMetadata* m = find_plan_metadata(ctx.store->index(), ctx.workspace_id, name);
  if (!m) {
    s.error = "Plan metadata was not recorded";
    return;
  }
  PlanStatusCommand command;
  command.name = name;
  command.action = reopen ? PlanStatusAction::Reopen : PlanStatusAction::Complete;
  command.workspace_id = ctx.workspace_id;
  const std::string text(text::trim_white_space(page.plan_lifecycle_text));
  const std::string waiver(text::trim_white_space(page.plan_waiver_text));
  // One waiver text covers every required link to this plan from unfinished tasks of the
  // workspace, one waiver per link. An unfinished task linking it as required under two roles
  // yields two waivers, a done task none.
  if (!reopen && !waiver.empty()) {
    for (const auto& task : ctx.tasks) {
      if (task.workspace_id != ctx.workspace_id || task.done) continue;
      for (const auto& link : task.plan_links)
        if (link.name == name && link.requirement == PlanLinkRequirement::Required)
          command.waivers.push_back(PlanWaiver{task.id, link.role, waiver, "", 0});
    }
  }
  (reopen ? command.reason : command.note) = text;
  command.owner_group_id = m->owner_group_id;
  command.expected_content_revision = doc->revision;
  command.expected_metadata_revision = m->metadata_revision;
  command.recorded_at = ctx.wall_seconds;
  auto outcome = ctx.store->apply_plan_status(command);
  if (!outcome) {
    s.error = outcome.error();
    return;
  }
  s.notice = *outcome;
  s.error.clear();
  // The typed texts are cleared on success alone, so a refused action can be retried without
  // typing them again.
  page.plan_lifecycle_text.clear();
  page.plan_waiver_text.clear();
}

void apply_plans_page_actions(PlansPage& page, const PlansPageContext& ctx,
                              std::span<const PlansPageAction> actions) {
  PlansState& s = page.state;
  for (const auto& a : actions) {
    switch (a.kind) {
      case Kind::Select: load_selected_plan(page, ctx, select_plan(s, a.name)); break;
      case Kind::BeginEdit:
        if (auto refused = begin_plan_edit(s)) s.error = *refused;
        break;
      case Kind::Save: save_draft(page, ctx, a.overwrite); break;
      case Kind::DiscardDraft:
        discard_selected_draft(s);
        changed_files(page);
        break;
      case Kind::ReloadFromDisk:
        // The draft is dropped before the reading, so the text from disk does not meet unsaved
        // text of the same plan.
        discard_selected_draft(s);
        changed_files(page);
        load_selected_plan(page, ctx, s.selected);
        break;
      case Kind::Create: create_plan(page, ctx); break;
      case Kind::RequestDelete: request_plan_delete(s, a.name); break;
      case Kind::KeepPlan: cancel_plan_delete(s); break;
      case Kind::Delete: delete_plan_file(page, ctx, a.name); break;
      case Kind::Refresh:
        // This drops the page's titles, not the worker's cache, so files with unchanged size and
        // time are not read again for theirs.
        clear_plan_titles(s);
        changed_files(page);
        s.notice.clear();
        break;
      case Kind::DiscardLeftover: discard_leftover_draft(s, a.position); break;
      case Kind::CompletePlan: run_plan_lifecycle_action(page, ctx, a.name, false); break;
      case Kind::ReopenPlan: run_plan_lifecycle_action(page, ctx, a.name, true); break;
      case Kind::OpenTask: page.open_task = a.task; break;
    }
  }
}

// 1023 gives "1023 B", 1024 "1.0 KiB" and 1536 "1.5 KiB". KiB is the largest unit, and even the
// greatest 64-bit size fits the buffer.
std::string plan_size_text(std::uint64_t bytes) {
  if (bytes <= 1023) return std::to_string(bytes) + " B";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  return text;
}

std::string plan_age_text(std::optional<std::uint64_t> now_seconds, std::uint64_t updated) {
  if (!now_seconds) return "just now";
  // An update time ahead of the clock counts as age 0, which also keeps the unsigned subtraction
  // from wrapping.
  const std::uint64_t s = *now_seconds > updated ? *now_seconds - updated : 0;
  if (s < 6) return "just now";
  // Each unit runs past its natural end before the next takes over, and division rounds down: 90
  // gives "90s ago", 91 "1m ago", 5400 "90m ago", 5401 "1h ago", 172800 "48h ago" and 172801 "2d
  // ago".
  if (s <= 90) return std::to_string(s) + "s ago";
  if (s <= 5400) return std::to_string(s / 60) + "m ago";
  if (s <= 172800) return std::to_string(s / 3600) + "h ago";
  return std::to_string(s / 86400) + "d ago";
}

}  // namespace kestrane::plans
