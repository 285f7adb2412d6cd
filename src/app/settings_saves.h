// Settings changes written off the frame: a viewer's command (or the administration
// checkbox) changes the document in memory at once and joins the frame's batch; at the
// end of the frame the batch goes to the settings writer as one copy, and each change is
// settled when that write ends. A write that is refused or fails undoes the changes it
// carried, newest first, before they are settled, so that memory is again what the file
// holds. A change that a document on disk holds (one handed over after the change was
// made) is settled as saved, whatever its own write reported; a failed change that a
// later document still to be written holds too (a later batch, the frame's batch not yet
// handed over, the writer's second write of a save at once) is settled by that write, and
// undone only when none is left. An undo takes back its own change alone, never what
// changed since.
//
// A change is checked before it joins, as a save at once would check it, so that one bad
// change is refused alone instead of failing the write of its whole batch: the rules for
// the records it changed, and the file's size limit. The size is known without writing
// the document in the frame: the writer measures each document it writes, and each change
// since adds what it grows its records by. Changes saved at once (the local windows') are
// not counted until the writer's next write measures them; the write still checks the
// whole document.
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
  // What the change adds to the document's file text, in bytes (a change that shrinks it
  // counts nothing until the writer measures it).
  std::size_t grows = 0;
  // The writer's newest ticket when the change was made (set as it joins a batch): every
  // document written under a later ticket holds it.
  SettingsWriter::Ticket after = 0;
};

struct SettingsSaves {
  std::vector<DeferredSettingsChange> batch;  // changed in this frame, not handed over yet
  std::map<SettingsWriter::Ticket, std::vector<DeferredSettingsChange>> writing;
  // Changes of a failed write that a document handed to the writer outside the batches
  // holds too (a save at once's second write): the writer's next report settles them.
  std::vector<DeferredSettingsChange> carried;
  // The size of the newest document the writer measured (at start, the loaded one's) and
  // its ticket.
  std::size_t measured_bytes = 0;
  SettingsWriter::Ticket measured_ticket = 0;
};

// Whether saves of this run go off the frame: a writer exists and saving is enabled.
bool saves_off_frame(const App& app);
// Adds a change made in memory to the frame's batch.
void defer_settings_save(App& app, DeferredSettingsChange change);
// The size of the document's file text with the changes that have joined a batch: the
// writer's last measure and what the changes not in that document add.
std::size_t deferred_settings_bytes(const App& app);
// Measures the document as it stands, once at start, for the first changes to count on.
void measure_settings(App& app);
// Settles the changes whose write has ended. True while writes are outstanding.
bool collect_settings_saves(App& app);
// Hands the frame's batch to the writer.
void flush_settings_saves(App& app);

}  // namespace kestrane::app
