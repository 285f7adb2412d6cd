#include "app/settings_saves.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "app/app.h"
#include "store/settings_file.h"
#include "store/settings_json.h"

namespace kestrane::app {

bool saves_off_frame(const App& app) { return app.settings_writer && app.saving_enabled; }

void defer_settings_save(App& app, DeferredSettingsChange change) {
  if (app.settings_writer) change.after = app.settings_writer->last_ticket();
  app.settings_saves.batch.push_back(std::move(change));
}

std::size_t deferred_settings_bytes(const App& app) {
  const SettingsSaves& saves = app.settings_saves;
  std::size_t bytes = saves.measured_bytes;
  for (const DeferredSettingsChange& change : saves.batch) bytes += change.grows;
  // Their write failed, so no measured document holds them.
  for (const DeferredSettingsChange& change : saves.carried) bytes += change.grows;
  for (auto it = saves.writing.upper_bound(saves.measured_ticket); it != saves.writing.end(); ++it)
    for (const DeferredSettingsChange& change : it->second) bytes += change.grows;
  return bytes;
}

void measure_settings(App& app) {
  app.settings_saves.measured_bytes = store::settings_to_json_text(app.settings).size();
}

namespace {

void prepend_settings_changes(std::vector<DeferredSettingsChange>& into, std::vector<DeferredSettingsChange>& older) {
  into.insert(into.begin(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
}

}  // namespace

bool collect_settings_saves(App& app) {
  if (!app.settings_writer) return false;
  SettingsWriter& writer = *app.settings_writer;
  SettingsSaves& saves = app.settings_saves;
  while (auto written = writer.take()) {
    if (written->result) {
      app.settings_saved(written->ticket);
    } else {
      const SettingsWriter::Failure& failure = written->result.error();
      app.settings_write_failed(failure.text, failure.invalid || failure.text == store::kSettingsTooLarge,
                                written->ticket);
    }
    if (written->bytes && written->ticket >= saves.measured_ticket) {
      saves.measured_bytes = written->bytes;
      saves.measured_ticket = written->ticket;
    }
    // What this write settles: failed changes of earlier writes that its document holds
    // too, then its own batch.
    std::vector<DeferredSettingsChange> changes = std::exchange(saves.carried, {});
    if (auto found = saves.writing.find(written->ticket); found != saves.writing.end()) {
      changes.insert(changes.end(), std::make_move_iterator(found->second.begin()),
                     std::make_move_iterator(found->second.end()));
      saves.writing.erase(found);
    } else if (!written->result && !writer.holds(written->ticket)) {
      // The writer's second write of a document saved at once beside one of its own: the
      // save was told it succeeded, yet the file may now hold the older document. When the
      // save itself counts as on disk, the file holds this very document: nothing failed.
      app.report_unsaved_write(written->result.error().text);
    }
    if (changes.empty()) continue;
    const SettingsSaveOutcome outcome = std::move(written->result);
    // Oldest first: the changes a document on disk holds lead, and are saved.
    auto failed = changes.end();
    if (!outcome)
      failed = std::find_if(changes.begin(), changes.end(),
                            [&](const DeferredSettingsChange& change) { return !writer.superseded(change.after); });
    std::vector<DeferredSettingsChange> lost(std::make_move_iterator(failed), std::make_move_iterator(changes.end()));
    changes.erase(failed, changes.end());
    for (DeferredSettingsChange& change : changes)
      if (change.settle) change.settle({});
    if (lost.empty()) continue;
    // A later document holds the failed changes as well, since none was undone when it
    // was made: its write settles them. Undone now, they would be taken out of memory but
    // not out of that document.
    if (auto later = saves.writing.upper_bound(written->ticket); later != saves.writing.end()) {
      prepend_settings_changes(later->second, lost);
      continue;
    }
    if (writer.outstanding() > 0) {
      saves.carried = std::move(lost);
      continue;
    }
    if (!saves.batch.empty()) {
      prepend_settings_changes(saves.batch, lost);
      continue;
    }
    for (auto it = lost.rbegin(); it != lost.rend(); ++it)
      if (it->undo) it->undo(app.settings);
    for (DeferredSettingsChange& change : lost)
      if (change.settle) change.settle(outcome);
  }
  return !saves.writing.empty() || !saves.carried.empty();
}

void flush_settings_saves(App& app) {
  SettingsSaves& saves = app.settings_saves;
  if (saves.batch.empty() || !app.settings_writer) return;
  const SettingsWriter::Ticket ticket = app.settings_writer->submit(app.settings);
  saves.writing[ticket] = std::exchange(saves.batch, {});
}

}  // namespace kestrane::app
