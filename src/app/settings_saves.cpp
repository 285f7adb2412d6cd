#include "app/settings_saves.h"

#include <iterator>
#include <utility>

#include "app/app.h"
#include "store/settings_json.h"

namespace kestrane::app {

bool saves_off_frame(const App& app) { return app.settings_writer && app.saving_enabled; }

void defer_settings_save(App& app, DeferredSettingsChange change) {
  app.settings_saves.batch.push_back(std::move(change));
}

std::size_t deferred_settings_bytes(const App& app) {
  const SettingsSaves& saves = app.settings_saves;
  std::size_t bytes = saves.measured_bytes;
  for (const DeferredSettingsChange& change : saves.batch) bytes += change.grows;
  for (auto it = saves.writing.upper_bound(saves.measured_ticket); it != saves.writing.end(); ++it)
    for (const DeferredSettingsChange& change : it->second) bytes += change.grows;
  return bytes;
}

void measure_settings(App& app) {
  app.settings_saves.measured_bytes = store::settings_to_json_text(app.settings).size();
}

bool collect_settings_saves(App& app) {
  if (!app.settings_writer) return false;
  SettingsSaves& saves = app.settings_saves;
  while (auto written = app.settings_writer->take()) {
    if (written->bytes && written->ticket >= saves.measured_ticket) {
      saves.measured_bytes = written->bytes;
      saves.measured_ticket = written->ticket;
    }
    auto found = saves.writing.find(written->ticket);
    if (found == saves.writing.end()) {
      // The writer's second write of a document saved at once beside one of its own: the
      // save was told it succeeded, yet the file may now hold the older document.
      if (!written->result && !app.settings_writer->superseded(written->ticket))
        app.status = "Could not save workspace: " + written->result.error().text;
      continue;
    }
    std::vector<DeferredSettingsChange> changes = std::move(found->second);
    saves.writing.erase(found);
    SettingsSaveOutcome outcome = std::move(written->result);
    if (!outcome && app.settings_writer->superseded(written->ticket)) outcome = {};
    if (!outcome) {
      // A newer write still under way carries these changes too: it settles them.
      auto later = saves.writing.upper_bound(written->ticket);
      if (later != saves.writing.end()) {
        later->second.insert(later->second.begin(), std::make_move_iterator(changes.begin()),
                             std::make_move_iterator(changes.end()));
        continue;
      }
      for (auto it = changes.rbegin(); it != changes.rend(); ++it)
        if (it->undo) it->undo(app.settings);
    }
    for (DeferredSettingsChange& change : changes)
      if (change.settle) change.settle(outcome);
  }
  return !saves.writing.empty();
}

void flush_settings_saves(App& app) {
  SettingsSaves& saves = app.settings_saves;
  if (saves.batch.empty() || !app.settings_writer) return;
  const SettingsWriter::Ticket ticket = app.settings_writer->submit(app.settings);
  saves.writing[ticket] = std::exchange(saves.batch, {});
}

}  // namespace kestrane::app
