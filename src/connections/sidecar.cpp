/*
 * Launches a script as a child process and multiplexes requests over its pipes.
 * SidecarProcess::start validates the launch, builds the environment, spawns the child and hands
 * each pipe to a detached thread that holds only Shared. SidecarProcess::request enters its reply
 * channel in the pending table under the request ID before it queues the line, and whichever
 * thread takes that entry out answers it. Where both locks are needed, mutex_ is taken before
 * pending_mutex, so code that holds pending_mutex must not ask for mutex_.
 */
#include "connections/sidecar.h"

#include <sys/stat.h>

#include <cstring>
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "platform/channel.h"
#include "platform/pipe_io.h"
#include "platform/thread.h"
#include "store/profile.h"
#include "store/profile_env.h"
#include "text/case.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::connections {

namespace {

using ReplyChannel = platform::Channel<SidecarReply>;

struct WriteItem {
  std::string request_id;
  std::string line;
};
using WriterQueue = platform::Channel<WriteItem>;

// mutating decides how a lost reply is classed. Its default of true is the cautious one: an entry
// with no stated kind is reported as uncertain, not as without effect.
struct PendingRequest {
  std::shared_ptr<ReplyChannel> reply;
  bool mutating = true;
};

std::string os_text(const platform::OsError& e) { return e.message; }

}  // namespace

// Held through shared_ptr by the process object and by its pipe threads. It does not refer back to
// the SidecarProcess, so a running thread cannot keep that object alive.
struct SidecarProcess::Shared {
  std::atomic<bool> running{true};

  std::mutex pending_mutex;
  std::map<std::string, PendingRequest, std::less<>> pending;

  mutable std::mutex tail_mutex;
  std::string tail;

  std::shared_ptr<WriterQueue> writer;  // the queue; the process closes it when it stops

  // Answers every waiting request with the reason: uncertain for a request that may
  // have been written, failed_no_effect for a read-only one.
  void fail_all(std::string_view reason) {
    std::map<std::string, PendingRequest, std::less<>> taken;
    {
      // The swap under the lock gives every entry to this call alone: take no longer finds them,
      // so no request is answered twice.
      std::lock_guard lock(pending_mutex);
      taken.swap(pending);
    }
    for (auto& [id, p] : taken) {
      p.reply->try_send(SidecarFailure{std::string(reason),
                                       p.mutating ? OutcomeClass::uncertain : OutcomeClass::failed_no_effect});
      p.reply->close();
    }
  }
  // Finding and erasing under one lock makes this the claim on a request: of several threads
  // racing for an ID, one gets the entry and the others get nullopt.
  std::optional<PendingRequest> take(std::string_view id) {
    std::lock_guard lock(pending_mutex);
    auto it = pending.find(id);
    if (it == pending.end()) return std::nullopt;
    PendingRequest p = std::move(it->second);
    pending.erase(it);
    return p;
  }
  // Drops the entry unanswered.
  void remove(std::string_view id) {
    if (auto p = take(id)) p->reply->close();
  }
  void append_stderr(std::string_view piece) {
    std::lock_guard lock(tail_mutex);
    tail += text::decode_utf8_lossy(piece);
    // With 17,000 bytes held and a limit of 16,384, the cut is aimed at byte 616; utf8_ceil moves
    // it to a character boundary so that the tail does not begin inside a character.
    if (tail.size() > kStderrTailLimit) tail.erase(0, text::utf8_ceil(tail, tail.size() - kStderrTailLimit));
  }
};

namespace {

// The stdin writer: lines in queue order, each written whole, then wiped (a connect line
// carries a pairing token).
void run_writer(std::shared_ptr<SidecarProcess::Shared> shared, platform::UniqueFd in) {
  // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the whole
  // application. With the signal blocked, the write fails with an error and the branch below
  // handles it.
  platform::block_sigpipe_on_this_thread();
  std::shared_ptr<WriterQueue> queue = shared->writer;
  while (auto item = queue->recv()) {
    auto written = platform::write_all(in.get(), item->line);
    platform::wipe(item->line);
    if (written) continue;
    // The order matters. Clearing the flag and closing the queue turns new requests away; then the
    // request whose write failed gets the precise error. Calling fail_all first would take that
    // entry too and hide the cause.
    shared->running = false;
    queue->close();
    if (auto p = shared->take(item->request_id)) {
      p->reply->try_send(SidecarFailure{"Sidecar request write failed: " + os_text(written.error()),
                                        p->mutating ? OutcomeClass::uncertain : OutcomeClass::failed_no_effect});
      p->reply->close();
    }
    shared->fail_all("Sidecar stdin closed");
    while (auto rest = queue->try_recv()) platform::wipe(rest->line);
    return;
  }
}

// The stdout reader: one response per line, at most 262,144 bytes with its line feed.
void run_reader(std::shared_ptr<SidecarProcess::Shared> shared, platform::UniqueFd out) {
  std::string buffer;
  // Bytes before this index are known to hold no line feed: after a first chunk of 8,192 bytes
  // without one, the next search starts at 8,192 instead of at the beginning.
  std::size_t scanned = 0;
  std::array<char, 8192> chunk;
  const auto stop = [&](std::string_view reason) {
    shared->running = false;
    shared->fail_all(reason);
  };
  const std::string too_long = fmt::format("Sidecar response exceeded the {} byte line bound", kResponseLineLimit);
  for (;;) {
    std::size_t newline = buffer.find('\n', scanned);
    if (newline == std::string::npos) {
      scanned = buffer.size();
      if (buffer.size() >= kResponseLineLimit) return stop(too_long);
      auto n = platform::read_some(out.get(), chunk);
      if (!n) return stop("Sidecar response read failed: " + os_text(n.error()));
      if (*n == 0) return stop(buffer.empty() ? std::string_view("Sidecar stdout closed") : std::string_view(too_long));
      buffer.append(chunk.data(), *n);
      continue;
    }
    // newline counts from zero, so a feed at index 262,143 is just accepted and one at 262,144 is
    // refused. The check above does not cover this case: one chunk can carry the buffer past the
    // limit and bring the feed with it.
    if (newline + 1 > kResponseLineLimit) return stop(too_long);
    std::string_view line(buffer.data(), newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // line is a view into buffer, so it is parsed before the erase shifts those bytes. Whatever
    // follows the feed stays for the next pass.
    auto response = read_sidecar_response(line);
    if (!response) return stop("Sidecar emitted invalid JSON");
    buffer.erase(0, newline + 1);
    scanned = 0;
    // A late response (after a timeout) or an unknown ID finds nobody and is dropped.
    if (auto p = shared->take(response->request_id)) {
      p->reply->try_send(std::move(*response));
      p->reply->close();
    }
  }
}

// Keeps stderr drained, since a sidecar that fills the pipe would block on its own writes. The end
// of this stream neither clears the running flag nor fails a request.
void run_stderr(std::shared_ptr<SidecarProcess::Shared> shared, platform::UniqueFd err) {
  std::array<char, 1024> piece;
  for (;;) {
    auto n = platform::read_some(err.get(), piece);
    if (!n || *n == 0) return;
    shared->append_stderr(std::string_view(piece.data(), *n));
  }
}

// Maps any letter case to the allowlist's spelling, so "path" gives PATH. The longest listed name,
// XDG_RUNTIME_DIR, has 15 bytes, so a longer input cannot match; adding a longer name means
// raising this bound. The result points into the constant list and stays valid.
std::optional<std::string_view> canonical_name(std::string_view name) {
  if (name.size() > 15) return std::nullopt;
  for (std::string_view allowed : kSidecarEnvironmentAllowlist)
    if (text::equals_ignore_ascii_case(allowed, name)) return allowed;
  return std::nullopt;
}

// Replaces in place or appends, so a later call wins and a name is not repeated. The comparison is
// case-sensitive, hence the canonical spellings passed in.
void set_entry(std::vector<std::pair<std::string, std::string>>& env, std::string_view name, std::string value) {
  for (auto& [n, v] : env)
    if (n == name) {
      v = std::move(value);
      return;
    }
  env.emplace_back(std::string(name), std::move(value));
}

}  // namespace

std::optional<std::string> validate_sidecar_launch(std::string_view connection_id, const SidecarLaunch& launch) {
  if (!is_visible_ascii(connection_id, kIdentifierLimit))
    return std::string("Connection ID must be 1-128 visible ASCII bytes without whitespace");
  // A NUL byte is refused because these texts reach the system as C strings, which would end at
  // it. White space alone counts as empty.
  const std::pair<std::string_view, std::string_view> texts[] = {
      {launch.executable, "sidecar executable"},
      {launch.script, "sidecar script"},
      {launch.rerari_module, "Rerari module"},
      {launch.working_directory, "working directory"}};
  for (auto [value, label] : texts)
    if (text::trim_white_space(value).empty() || value.find('\0') != std::string_view::npos)
      return fmt::format("Invalid {}", label);
  std::error_code ec;
  if (!std::filesystem::is_directory(launch.working_directory, ec)) return std::string("Sidecar working directory does not exist");
  if (launch.environment.size() > kEnvironmentEntryLimit)
    return fmt::format("Sidecar environment entry limit is {}", kEnvironmentEntryLimit);
  std::vector<std::string_view> seen;
  for (const SidecarEnvironmentEntry& e : launch.environment) {
    // Duplicates are compared by canonical spelling: Path and then PATH both become PATH, and the
    // second is refused. With 16 names in the list, at most 16 entries can pass this loop.
    auto canonical = canonical_name(e.name);
    if (!canonical)
      return fmt::format(
          "Sidecar environment override {} is not allowlisted; pass connection and credential inputs through the typed "
          "sidecar protocol",
          e.name);
    for (std::string_view s : seen)
      if (s == *canonical) return fmt::format("Duplicate sidecar environment override for {}", *canonical);
    seen.push_back(*canonical);
    if (e.value.size() > kEnvironmentValueLimit || e.value.find('\0') != std::string::npos)
      return std::string("Invalid bounded sidecar environment value");
  }
  return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> sidecar_environment(const SidecarLaunch& launch,
                                                                         const platform::EnvLookup& app_env) {
  // Built in layers, each overwriting the one before: the application's variables, the overrides,
  // the active profile's values, the module variable. Reordering them changes which value the
  // sidecar sees.
  std::vector<std::pair<std::string, std::string>> env;
  for (std::string_view name : kSidecarEnvironmentAllowlist)
    if (auto value = app_env(name)) env.emplace_back(std::string(name), std::move(*value));
  std::vector<store::EnvPair> overrides;
  for (const SidecarEnvironmentEntry& e : launch.environment) {
    const std::string_view canonical = canonical_name(e.name).value_or(e.name);
    set_entry(env, canonical, e.value);
    overrides.push_back(store::EnvPair{std::string(canonical), e.value});
  }
  // The profile sees the overrides and can refuse, which ends the start before anything is
  // spawned. Only allowlisted names are copied from its answer, and as those names are distinct,
  // each value is moved out at most once.
  if (const store::CandidateProfile* profile = store::profile::active()) {
    auto inside = store::provider_environment(profile, overrides);
    if (!inside) return std::unexpected(std::move(inside.error()));
    for (store::EnvPair& pair : *inside)
      for (std::string_view name : kSidecarEnvironmentAllowlist)
        if (pair.name == name) set_entry(env, name, std::move(pair.value));
  }
  set_entry(env, kRerariModuleVariable, launch.rerari_module);
  std::vector<std::string> block;
  block.reserve(env.size());
  for (auto& [name, value] : env) block.push_back(name + "=" + value);
  return block;
}

// --- process ------------------------------------------------------------------

std::expected<std::shared_ptr<SidecarProcess>, std::string> SidecarProcess::start(std::string_view connection_id,
                                                                                  const SidecarLaunch& launch,
                                                                                  const platform::EnvLookup& app_env) {
  if (auto refusal = validate_sidecar_launch(connection_id, launch)) return std::unexpected(std::move(*refusal));
  auto env = sidecar_environment(launch, app_env);
  if (!env) return std::unexpected(std::move(env.error()));
  platform::SpawnOptions options;
  options.argv = {launch.executable, launch.script, "--stdio"};
  options.cwd = launch.working_directory;
  options.env = std::move(*env);
  auto child = platform::spawn(options);
  if (!child) return std::unexpected(os_text(child.error()));
  if (!child->stdin_fd()) return std::unexpected(std::string("Sidecar stdin was not piped"));
  if (!child->stdout_fd()) return std::unexpected(std::string("Sidecar stdout was not piped"));
  if (!child->stderr_fd()) return std::unexpected(std::string("Sidecar stderr was not piped"));

  std::shared_ptr<SidecarProcess> process(new SidecarProcess());
  process->connection_id_ = std::string(connection_id);
  process->pid_ = child->pid();
  process->shared_ = std::make_shared<Shared>();
  process->shared_->writer = WriterQueue::create(kWriterQueueCapacity);
  platform::UniqueFd in = std::move(child->stdin_fd());
  platform::UniqueFd out = std::move(child->stdout_fd());
  platform::UniqueFd err = std::move(child->stderr_fd());
  process->child_ = std::move(*child);

  // The threads capture this pointer and not the process. Each descriptor sits in a shared_ptr to
  // keep its lambda copyable, and the thread moves it out to become its owner.
  auto shared = process->shared_;
  // A thread that cannot start leaves nothing behind: the queue closes (ending a writer
  // already started) and dropping the process kills the child, which ends the others.
  auto writer = platform::start_named_thread("sidecar-stdin", [shared, fd = std::make_shared<platform::UniqueFd>(std::move(in))] {
    run_writer(shared, std::move(*fd));
  });
  if (!writer) return std::unexpected("Could not start the sidecar's threads: " + writer.error());
  writer->detach();
  auto reader = platform::start_named_thread("sidecar-stdout", [shared, fd = std::make_shared<platform::UniqueFd>(std::move(out))] {
    run_reader(shared, std::move(*fd));
  });
  if (!reader) return std::unexpected("Could not start the sidecar's threads: " + reader.error());
  reader->detach();
  auto collector = platform::start_named_thread("sidecar-stderr", [shared, fd = std::make_shared<platform::UniqueFd>(std::move(err))] {
    run_stderr(shared, std::move(*fd));
  });
  if (!collector) return std::unexpected("Could not start the sidecar's threads: " + collector.error());
  collector->detach();
  return process;
}

SidecarProcess::~SidecarProcess() {
  if (shared_) stop();
}

// Asks the system about the child, so an exit is noticed even before a pipe thread sees its stream
// end. Finding it ended does not close the writer queue; the writer can wait on until stop does.
bool SidecarProcess::poll_running() {
  if (!shared_->running) return false;
  std::lock_guard lock(mutex_);
  // stop may have run between the flag test and the lock, and child_ has then already been killed.
  if (stopped_) return false;
  auto status = child_.try_wait();
  if (!status) {
    shared_->running = false;
    shared_->fail_all("Sidecar status failed: " + os_text(status.error()));
    return false;
  }
  if (*status) {
    shared_->running = false;
    shared_->fail_all("Sidecar exited with " + platform::describe_exit_status(**status));
    return false;
  }
  return true;
}

std::optional<std::string> SidecarProcess::stop() {
  shared_->running = false;
  std::lock_guard lock(mutex_);
  if (stopped_) return std::nullopt;
  stopped_ = true;
  shared_->writer->close();
  // Comes before the kill, which ends the child's stdout: the reader would otherwise answer these
  // requests with "Sidecar stdout closed" and hide that the owner stopped it.
  shared_->fail_all("Sidecar stopped by owner");
  auto status = child_.try_wait();
  // Killing the group also ends whatever the sidecar started; the leader is reaped.
  child_.kill();
  if (!status) return os_text(status.error());
  return std::nullopt;
}

std::string SidecarProcess::stderr_tail() const {
  std::lock_guard lock(shared_->tail_mutex);
  return shared_->tail;
}

std::size_t SidecarProcess::pending() const {
  std::lock_guard lock(shared_->pending_mutex);
  return shared_->pending.size();
}

SidecarReply SidecarProcess::request(const SidecarRequest& request, std::chrono::nanoseconds timeout) {
  const std::string id = request.request_id;
  const bool mutating = !is_read_only(request.command);
  auto line = encode_sidecar_request(request);
  if (!line) return SidecarFailure{std::move(line.error()), OutcomeClass::refused_no_effect};
  // Nothing below the write can have reached the sidecar: no effect, whatever the command.
  const auto unsent = [&](std::string_view message) {
    platform::wipe(*line);
    return SidecarFailure{cut_text(message, kOutsideTextLimit), OutcomeClass::refused_no_effect};
  };
  if (!shared_->running) return unsent("Sidecar is not running");
  auto reply = ReplyChannel::create(1);
  {
    std::lock_guard lock(shared_->pending_mutex);
    // Responses are matched by ID alone, so one ID cannot wait twice. Both checks and the
    // insertion share one lock, so two threads cannot both take an ID or the last of the 64
    // places.
    if (shared_->pending.contains(id)) return unsent("Request ID is already pending");
    if (shared_->pending.size() >= kPendingRequestLimit) {
      platform::wipe(*line);
      return refused_before_write_response(id, "Sidecar pending request queue is full");
    }
    // Entered before the line is queued; the other way round, a fast response could arrive while
    // no entry exists and be dropped.
    shared_->pending.emplace(id, PendingRequest{reply, mutating});
  }
  {
    // stop closes the queue under this same lock, so it cannot do so between the test and the
    // send. Each exit that queued nothing removes the entry, which would otherwise keep its place
    // and block the ID.
    std::lock_guard lock(mutex_);
    if (stopped_) {
      shared_->remove(id);
      return unsent("Sidecar writer is closed");
    }
    switch (shared_->writer->try_send(WriteItem{id, std::move(*line)})) {
      case platform::SendResult::Sent:
        break;
      case platform::SendResult::Full:
        shared_->remove(id);
        return refused_before_write_response(id, "Sidecar writer queue is full");
      case platform::SendResult::Closed:
        shared_->remove(id);
        return refused_before_write_response(id, "Sidecar writer is disconnected");
    }
  }
  auto got = reply->recv_for(timeout);
  // An empty result has two causes: a channel still open means that the time ran out, a closed one
  // that no reply was left in it. Only the first needs the entry removed, which frees the ID for
  // another attempt.
  if (!got && !reply->is_closed()) {
    shared_->remove(id);
    // A reply that slipped in between the deadline and the removal still counts.
    got = reply->try_recv();
    if (!got) {
      if (mutating) return outcome_unknown_response(id, kTimedOutAfterWrite);
      return SidecarFailure{std::string(kTimedOutReadOnly), OutcomeClass::failed_no_effect};
    }
  }
  if (!got) {
    return SidecarFailure{"Sidecar response channel closed",
                          mutating ? OutcomeClass::uncertain : OutcomeClass::refused_no_effect};
  }
  if (auto* response = std::get_if<SidecarResponse>(&*got)) {
    // A response matched by ID can still be refused for its content. The request has been written
    // by then, so a mutating one becomes uncertain.
    if (auto refusal = check_sidecar_response(id, *response))
      return SidecarFailure{std::move(*refusal), mutating ? OutcomeClass::uncertain : OutcomeClass::failed_no_effect};
  }
  return std::move(*got);
}

// --- registry -------------------------------------------------------------------

SidecarFailure no_sidecar_failure() {
  return SidecarFailure{std::string(kSidecarUnavailable), OutcomeClass::refused_no_effect};
}

std::optional<std::string> SidecarRegistry::start(std::string_view connection_id, const SidecarLaunch& launch) {
  if (auto it = sidecars_.find(connection_id); it != sidecars_.end()) {
    if (it->second->poll_running()) return std::string("Connection already owns a running sidecar");
    // A sidecar can be marked as not running while its process lives on, for instance after a line
    // of invalid JSON, so the old one is stopped before its replacement starts. If that start
    // fails, the connection is left without a sidecar.
    std::shared_ptr<SidecarProcess> old = std::move(it->second);
    sidecars_.erase(it);
    old->stop();
  }
  auto started = SidecarProcess::start(connection_id, launch, env_);
  if (!started) return std::move(started.error());
  sidecars_.emplace(std::string(connection_id), std::move(*started));
  return std::nullopt;
}

std::optional<std::string> SidecarRegistry::stop(std::string_view connection_id) {
  auto it = sidecars_.find(connection_id);
  if (it == sidecars_.end()) return std::nullopt;
  std::shared_ptr<SidecarProcess> process = std::move(it->second);
  sidecars_.erase(it);
  return process->stop();
}

std::shared_ptr<SidecarProcess> SidecarRegistry::take(std::string_view connection_id) {
  auto it = sidecars_.find(connection_id);
  if (it == sidecars_.end()) return nullptr;
  std::shared_ptr<SidecarProcess> process = std::move(it->second);
  sidecars_.erase(it);
  return process;
}

std::vector<std::pair<std::string, std::string>> SidecarRegistry::collect_stopped() {
  std::vector<std::pair<std::string, std::string>> out;
  // Polling has effects: a child found ended here gets its waiting requests answered.
  for (auto& [id, process] : sidecars_)
    if (!process->poll_running()) out.emplace_back(id, process->stderr_tail());
  return out;
}

std::shared_ptr<SidecarProcess> SidecarRegistry::find(std::string_view connection_id) const {
  auto it = sidecars_.find(connection_id);
  return it == sidecars_.end() ? nullptr : it->second;
}

SidecarReply SidecarRegistry::send(std::string_view connection_id, const SidecarRequest& request,
                                   std::chrono::nanoseconds timeout) {
  // This shared_ptr keeps the process object alive through the wait, even if the registry drops
  // its own meanwhile.
  auto process = find(connection_id);
  if (!process) return no_sidecar_failure();
  return process->request(request, timeout);
}

}  // namespace kestrane::connections
