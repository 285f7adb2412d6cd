// Settings changes written off the frame: a viewer's command (or the administration
// checkbox) changes the document in memory at once and joins the frame's batch; at the
// end of the frame the batch goes to the settings writer as one copy, and each change is
// settled when that write ends. A write that is refused or fails undoes the changes it
// carried, newest first, before they are settled, so that memory is again what the file
// holds; a failed write followed by a newer one is settled by the newer, whose document
// holds its changes as well.
//
// UI thread only.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/settings_writer.h"
#include "app/workspace_actions.h"
#include "store/settings.h"

namespace kestrane::app {

class App;

using SettingsSaveOutcome = std::expected<void, SettingsWriter::Failure>;

struct DeferredSettingsChange {
  // Puts the change back after a refused or failed write; empty: the change is kept.
  std::function<void(store::Settings&)> undo;
  // Told the write's outcome once it is known (after every undo of its write).
  std::function<void(const SettingsSaveOutcome&)> settle;
};

struct SettingsSaves {
  std::vector<DeferredSettingsChange> batch;  // changed in this frame, not handed over yet
  std::map<SettingsWriter::Ticket, std::vector<DeferredSettingsChange>> writing;
};

// Whether saves of this run go off the frame: a writer exists and saving is enabled.
bool saves_off_frame(const App& app);
// Adds a change made in memory to the frame's batch.
void defer_settings_save(App& app, DeferredSettingsChange change);
// Settles the changes whose write has ended. True while writes are outstanding.
bool collect_settings_saves(App& app);
// Hands the frame's batch to the writer.
void flush_settings_saves(App& app);

}  // namespace kestrane::app
