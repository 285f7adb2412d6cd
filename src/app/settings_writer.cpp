#include "app/settings_writer.h"

#include <utility>
#include <vector>

#include "platform/thread.h"
#include "store/settings_json.h"
#include "store/validation.h"

namespace kestrane::app {

SettingsWriter::SettingsWriter(std::shared_ptr<SettingsFile> file, std::function<void()> wakeup)
    : file_(std::move(file)), wakeup_(std::move(wakeup)) {
  if (wakeup_) written_->set_wakeup(wakeup_);
}

SettingsWriter::~SettingsWriter() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queued_signal_.notify_all();
  if (thread_.joinable()) thread_.join();
  written_->close();
}

void SettingsWriter::raise_durable(Ticket ticket) {
  // Both threads record their writes: the newest ticket stays, whichever records last.
  Ticket seen = durable_.load();
  while (seen < ticket && !durable_.compare_exchange_weak(seen, ticket)) {
  }
}

std::expected<bool, SettingsWriter::Failure> SettingsWriter::write(Ticket ticket, const store::Settings& settings,
                                                                   bool validate) {
  std::lock_guard lock(file_mutex_);
  return write_held(ticket, settings, validate);
}

std::expected<bool, SettingsWriter::Failure> SettingsWriter::write_held(Ticket ticket, const store::Settings& settings,
                                                                        bool validate) {
  if (durable_.load() > ticket) return false;  // a newer document, holding this one's change, is on disk
  if (validate)
    if (auto valid = store::validate_settings(settings); !valid) return std::unexpected(Failure{true, valid.error()});
  if (auto saved = file_->save(settings); !saved) return std::unexpected(Failure{false, saved.error()});
  raise_durable(ticket);
  return true;
}

std::expected<void, std::string> SettingsWriter::save(const store::Settings& settings) {
  // The callers validate first, as the file's own save does; only the order is added.
  const Ticket ticket = ++next_;
  std::unique_lock lock(file_mutex_, std::try_to_lock);
  if (lock.owns_lock()) {
    // The writer's thread, should it start a write now, waits for this one.
    auto written = write_held(ticket, settings, false);
    if (!written) return std::unexpected(std::move(written.error().text));
    return {};
  }
  // The writer's thread is writing an older document: this one is written beside it now,
  // and once more by the writer after its own, so that the older cannot be the last word.
  std::uint64_t first = 0;
  {
    std::lock_guard record(record_mutex_);
    first = writes_ended_ + 1;  // the writes that end from now on ran beside this one
  }
  if (auto saved = file_->save(settings); !saved) return std::unexpected(std::move(saved.error()));
  second_writes_.insert(submit(settings));
  // Not on disk yet: the writer's write under way, and any whose document it took before
  // the hand-over (an older one still queued), may rename after this one. It counts once
  // they have all ended without reaching the file; the writes after the hand-over write
  // this document again.
  std::uint64_t last = 0;
  {
    std::lock_guard queue(queue_mutex_);
    last = writes_begun_;
  }
  std::lock_guard record(record_mutex_);
  beside_ = Beside{ticket, first, last, last_renamed_ >= first};
  resolve_beside();
  return {};
}

void SettingsWriter::resolve_beside() {
  if (!beside_ || writes_ended_ < beside_->last) return;
  if (!beside_->undercut) raise_durable(beside_->ticket);
  beside_.reset();
}

void SettingsWriter::end_write(std::uint64_t number, bool renamed) {
  std::lock_guard record(record_mutex_);
  writes_ended_ = number;
  if (renamed) {
    last_renamed_ = number;
    if (beside_) beside_->undercut = true;
  }
  resolve_beside();
}

SettingsWriter::Ticket SettingsWriter::submit(const store::Settings& settings) {
  return hand_over([&](std::optional<store::Settings>& into) {
    if (into) *into = settings;
    else into.emplace(settings);
  });
}

SettingsWriter::Ticket SettingsWriter::submit(store::Settings&& settings) {
  return hand_over([&](std::optional<store::Settings>& into) { into = std::move(settings); });
}

void SettingsWriter::prepare_copy(const store::Settings& like) {
  std::lock_guard lock(queue_mutex_);
  while (spares_.size() < kSpares) spares_.push_back(like);
}

template <class Fill>
SettingsWriter::Ticket SettingsWriter::hand_over(Fill&& fill) {
  const Ticket ticket = ++next_;
  ++outstanding_;
  {
    std::unique_lock lock(queue_mutex_);
    if (queued_) {
      // The document not yet taken is replaced in place: the writer would write only the
      // newest anyway, and its storage takes the copy without allocating anew.
      fill(queued_->settings);
      queued_->tickets.push_back(ticket);
    } else {
      // Only this thread queues a document: the spare taken, it copies outside the lock.
      std::optional<store::Settings> into;
      if (!spares_.empty()) {
        into.emplace(std::move(spares_.back()));
        spares_.pop_back();
      }
      lock.unlock();
      fill(into);
      lock.lock();
      queued_ = Job{{ticket}, std::move(into)};
    }
  }
  queued_signal_.notify_one();
  if (!thread_.joinable()) {
    // Handed documents mid-frame, the writer never takes the frame's processor on waking.
    auto started = platform::start_named_thread("settings-write", [this] {
      platform::run_this_thread_as_batch();
      run();
    });
    if (started) {
      thread_ = std::move(*started);
    } else {
      // No thread: the write is reported failed and nothing is written.
      std::lock_guard lock(queue_mutex_);
      for (Ticket t : queued_->tickets) (void)written_->send(Written{t, std::unexpected(Failure{false, started.error()})});
      queued_.reset();
    }
  }
  return ticket;
}

std::optional<SettingsWriter::Written> SettingsWriter::take() {
  auto written = written_->try_recv();
  if (written && outstanding_ > 0) --outstanding_;
  // Reports come in ticket order: an older second write is asked about no more.
  if (written) second_writes_.erase(second_writes_.begin(), second_writes_.lower_bound(written->ticket));
  return written;
}

void SettingsWriter::run() {
  for (;;) {
    Job job;
    std::uint64_t number = 0;
    {
      std::unique_lock lock(queue_mutex_);
      queued_signal_.wait(lock, [&] { return stopping_ || queued_.has_value(); });
      if (!queued_) return;
      job = std::move(*queued_);
      queued_.reset();
      number = ++writes_begun_;
    }
    // What queued up while the last write ran is written once, as its newest document.
    const Ticket newest = job.tickets.back();
    auto written = write(newest, *job.settings, true);
    end_write(number, written && *written);
    std::expected<void, Failure> result;
    std::size_t bytes = 0;
    if (!written)
      result = std::unexpected(std::move(written.error()));
    else if (*written)
      bytes = store::settings_to_json_text(*job.settings).size();
    {
      std::lock_guard lock(queue_mutex_);
      // Both kept: a burst's next document is copied into one while the other's write runs;
      // keeping only one made the first copy of each later burst allocate anew.
      if (spares_.size() < kSpares) spares_.push_back(std::move(*job.settings));
    }
    // The size belongs to the newest ticket's document; the older ones were not written.
    for (Ticket ticket : job.tickets) (void)written_->send(Written{ticket, result, ticket == newest ? bytes : 0});
  }
}

}  // namespace kestrane::app
