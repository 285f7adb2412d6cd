// What the host and viewer connection tasks share: the signalling settings, the binding,
// where ICE may gather, the runtime's admission ledger, and the session permits.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "remote/signaling/binding.h"
#include "remote/signaling/client.h"
#include "sync/transport.h"

namespace kestrane::remote {

// The admissions of one runtime, shared by all its sessions: a replayed grant or a revoked
// one is refused across connections, not only within one. Only the runtime's connection
// task admits, one offer at a time, so it needs no lock.
using SharedLedger = sync::AdmissionRegistry;

// A pool of session permits; a permit goes back when its holder drops it. `changed`, if
// set, is called after each take and return (the host's window shows how many are taken).
class SessionPermits;
struct SessionPermit {
  std::shared_ptr<SessionPermits> pool;
  ~SessionPermit();
};
class SessionPermits : public std::enable_shared_from_this<SessionPermits> {
public:
  explicit SessionPermits(int count, std::function<void()> changed = {})
      : free_(count), changed_(std::move(changed)) {}
  // A permit without waiting, or none when all are taken.
  std::unique_ptr<SessionPermit> try_take();
  int available() const { return free_.load(); }

private:
  friend struct SessionPermit;
  std::atomic<int> free_;
  const std::function<void()> changed_;
};

struct ConnectionSettings {
  SignalingSettings signaling;
  // The addresses ICE gathers from in place of the configuration's bind addresses (an
  // isolated candidate profile's "ice_local_addresses"), if any.
  std::optional<std::vector<std::string>> ice_local_addresses;
};

// Writes one whole line to standard error.
void write_stderr_line(std::string_view line);

}  // namespace kestrane::remote
