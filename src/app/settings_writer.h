// The settings document's one writer. Saves that must not hold up a frame (the viewers'
// commands, the administration checkbox) are handed to its thread as a copy of the
// document and reported back through a channel that the frame drains; the saves that
// still answer at once (the local windows') pass through the same object.
//
// Every save takes the next ticket when it is handed over, in the order the UI thread
// changed the document, and the file ends as the newest document written: a write whose
// ticket is older than one already on disk is not written again, since the newer
// document holds its change. Documents handed over while the thread is busy are written
// once, as the newest of them: each replaces the one still waiting, in its storage.
//
// Threads: submit, take, save and the ticket queries are the UI thread's; the writes run
// on the writer's thread. `save` never waits for the writer: with no write under way it
// writes at once; while the writer's thread writes, it writes beside it (each write goes
// through its own temporary file, and the file keeps whole documents) and then hands its
// document to the writer, which writes the newest document once more after its own, so
// that the file ends as the newest whichever write renamed last.
//
// A ticket counts as on disk only when the file's last completed write holds it. A write
// beside the writer's does not count while the writer's older document may still be
// renamed over it: it counts once every write of the writer's thread that ran beside it
// has ended without reaching the file (failed, refused, or skipped for a newer one).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_file.h"
#include "platform/channel.h"

namespace kestrane::app {

class SettingsWriter final : public SettingsFile {
 public:
  using Ticket = std::uint64_t;
  struct Failure {
    bool invalid = false;  // the document was refused before anything was written
    std::string text;      // the validation's or the file's error, one line
  };
  struct Written {
    Ticket ticket = 0;
    std::expected<void, Failure> result;
    // The file text's size of the document written under this ticket; 0 when this
    // report's write did not reach the file (refused, failed, or a newer one was there).
    std::size_t bytes = 0;
  };

  // `wakeup` asks the window for a frame when a write has ended.
  explicit SettingsWriter(std::shared_ptr<SettingsFile> file, std::function<void()> wakeup = {});
  // Writes what is still queued, then ends the thread: a change handed over just before
  // the window closed is not lost.
  ~SettingsWriter() override;
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  std::expected<Loaded, std::string> load() override { return file_->load(); }
  std::expected<std::filesystem::path, std::string> path() const override { return file_->path(); }
  // Writes now, on the calling thread, without waiting for a write of the writer's thread.
  std::expected<void, std::string> save(const store::Settings& settings) override;

  // Hands a copy to the writer's thread; its report comes from `take` under the ticket.
  // The copy is made into a document whose write has ended when there is one: assigning
  // reuses its storage, where a new copy of a large document allocates every name again.
  Ticket submit(const store::Settings& settings);
  Ticket submit(store::Settings&& settings);
  // Makes the documents now from `like`, so that the first submits cost what later ones
  // do: a first copy of a large document into fresh memory takes several times as long.
  void prepare_copy(const store::Settings& like);
  // Documents kept for the copies: one for the write under way to end into while the next
  // waits in the other, so that no hand-over of a burst copies into fresh memory.
  static constexpr std::size_t kSpares = 2;
  // A finished write's report, without waiting.
  std::optional<Written> take();
  // Whether the file holds a document handed over after `ticket` (its last completed
  // write's, or one newer still): then the change of `ticket` is there too, whatever its
  // own write reported.
  bool superseded(Ticket ticket) const { return durable_.load() > ticket; }
  // Whether the file holds the document written under `ticket`: superseded, or `ticket` is
  // the writer's second write of a save at once and that save counts as on disk (the two
  // are the same document). Asked of a report once taken.
  bool holds(Ticket ticket) const {
    return superseded(ticket) || (second_writes_.count(ticket) && durable_.load() + 1 >= ticket);
  }
  // The newest ticket handed out: every document handed over later holds the changes made
  // in memory before it (as long as they were not undone).
  Ticket last_ticket() const { return next_; }
  // Submitted writes whose report has not been taken.
  std::size_t outstanding() const { return outstanding_; }

 private:
  // The newest document handed over and not yet taken by the writer, with the tickets it
  // stands for (every submit since the writer last took one).
  struct Job {
    std::vector<Ticket> tickets;
    std::optional<store::Settings> settings;  // always holds one; optional to be filled in place
  };
  template <class Fill>
  Ticket hand_over(Fill&& fill);
  // Whether the document reached the file (false: a newer one is there already).
  std::expected<bool, Failure> write(Ticket ticket, const store::Settings& settings, bool validate);
  std::expected<bool, Failure> write_held(Ticket ticket, const store::Settings& settings, bool validate);
  void run();
  // The writer's thread numbers its writes as it takes their documents, so that a write
  // beside them knows which ran beside it; `renamed`: the write reached the file.
  void end_write(std::uint64_t number, bool renamed);
  void resolve_beside();  // record_mutex_ held

  std::shared_ptr<SettingsFile> file_;
  std::function<void()> wakeup_;
  std::shared_ptr<platform::Channel<Written>> written_ = platform::Channel<Written>::create();
  Ticket next_ = 0;              // UI thread
  // The writer's second writes of saves at once whose reports may still be asked about;
  // each is its save's ticket plus one. UI thread; bounded by the reports not yet taken.
  std::set<Ticket> second_writes_;
  std::size_t outstanding_ = 0;  // UI thread
  void raise_durable(Ticket ticket);

  std::atomic<Ticket> durable_{0};  // newest ticket the file's last completed write holds
  std::mutex file_mutex_;           // held for one write of the file, but by `save` only tried

  // A save written beside the writer's thread, not yet known to be the file's last word:
  // the writer's writes numbered `first` to `last` ran beside it, and one that reached the
  // file (`undercut`) may have renamed its older document over it. Only the newest is kept:
  // an older one is held by it.
  struct Beside {
    Ticket ticket = 0;
    std::uint64_t first = 0, last = 0;
    bool undercut = false;
  };
  std::mutex record_mutex_;         // guards the three below, held briefly by both threads
  std::uint64_t writes_ended_ = 0;  // writes of the writer's thread ended (in order: one thread)
  std::uint64_t last_renamed_ = 0;  // the number of the newest one that reached the file
  std::optional<Beside> beside_;

  std::mutex queue_mutex_;
  std::condition_variable queued_signal_;
  std::optional<Job> queued_;              // at most one document waits: memory stays bounded
  std::vector<store::Settings> spares_;  // written documents, for the next copies (at most kSpares)
  // Documents the writer's thread has taken to write: a write's number, given with its
  // document, so that no write of an older document goes uncounted by a save beside it.
  std::uint64_t writes_begun_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // started by the first submit
};

}  // namespace kestrane::app
