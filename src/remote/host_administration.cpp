#include "remote/host_administration.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "manager/records/words.h"
#include "manager/runtime/persistence.h"
#include "sync/remote_gated.h"

namespace kestrane::remote {
namespace {

using manager::CommandState;
using manager::Receipt;
using sync::ExternalResult;
using sync::ExternalResultKind;

ExternalResult refused(std::string_view text) { return {ExternalResultKind::Refused, std::string(text)}; }

// A page snapshot belongs to one viewer identity and one document.
std::string page_store_key(const sync::RemoteAuthority& a, const sync::Document& document) {
  return sync::remote_dispatch_key(a, sync::encode_document_key(document));
}

class Frame {
 public:
  Frame(HostAdministration& state, AdministeredHost& host, std::uint64_t now_ms)
      : state_(state), host_(host), rt_(host.manager()), now_(now_ms) {}

  // False when the request must wait for a later frame.
  bool process(sync::HostRequest& request) {
    const bool admitted = request.session && request.session->admitted();
    const bool live = admitted && now_ < request.authority.expires_at_ms;
    if (!live) return expired(request);
    return std::visit([&](auto& control) { return live_request(request, control); }, request.control);
  }

 private:
  bool gate_busy() const { return !manager::accepts_changes(rt_); }
  // The gate will not open again in this run: a storage error stays until the program
  // restarts, and a runtime without persistence never saves. A command waiting on it would
  // wait until its authority ended and then hear the wrong cause; it is refused at once.
  bool gate_blocked() const { return !rt_.persistence || !rt_.storage_error.empty(); }
  bool refuse_blocked(sync::HostRequest& request, const std::string& id) {
    request.reply.send(sync::reply::CommandRefused{id, std::string(manager::kGateRefusal)});
    return true;
  }
  // A result held for the receipt says the host carried the action out (a refused result
  // changed nothing). Once it has run, a blocked host that cannot record it answers
  // uncertain, never refused: a viewer takes a refusal as not done and would send it again.
  bool ran(const std::string& key) const {
    auto held = state_.dispatch_results.find(key);
    return held != state_.dispatch_results.end() && held->second.kind != ExternalResultKind::Refused;
  }
  // An executing receipt on a blocked host. A refusal the host gave keeps its own reason;
  // only a command the gate stopped before it ran is given the gate's.
  bool answer_blocked(sync::HostRequest& request, const std::string& id, const std::string& key) {
    if (ran(key)) return answer_unrecorded(request, id);
    auto held = state_.dispatch_results.find(key);
    if (held == state_.dispatch_results.end()) return refuse_blocked(request, id);
    request.reply.send(sync::reply::CommandRefused{id, held->second.detail});
    return true;
  }
  // The result stays held, so that a later query is answered the same and nothing runs again.
  bool answer_unrecorded(sync::HostRequest& request, const std::string& id) {
    request.reply.send(
        sync::reply::CommandReceipt{id, CommandState::Uncertain, std::string(admin_text::kRanUnrecorded)});
    return true;
  }

  bool live_request(sync::HostRequest& request, sync::control::Sync& sync_request) {
    const auto* sample = std::get_if<sync::request::Sample>(&sync_request.request);
    // The server hands over only samples; anything else is dropped, which it reads as
    // an interrupted request.
    if (!sample) return true;
    if (sample_served_) return false;
    sample_served_ = true;
    request.reply.send(host_.serve_sample(request.authority, *sample, now_));
    return true;
  }

  bool live_request(sync::HostRequest& request, sync::control::Read& read) {
    auto page = sync::page_host_document(
        state_.page_store, page_store_key(request.authority, read.request.document), read.request, now_,
        [&](const sync::Document& d) { return host_.encode_document(request.authority, d); });
    if (page) request.reply.send(sync::reply::DocumentPage{read.id, std::move(*page)});
    else request.reply.send(sync::reply::DocumentRefused{read.id, page.error()});
    return true;
  }

  bool live_request(sync::HostRequest& request, sync::control::ReceiptQuery& query) {
    return drive(request, query.id, nullptr);
  }

  bool live_request(sync::HostRequest& request, sync::control::Command& command) {
    return drive(request, command.command.id, &command.command);
  }

  // The command's payload digest, taken on the request's first look and kept with it
  // for every later frame; none when the command cannot be encoded.
  static const std::string* digest_of(sync::HostRequest& request, const manager::RemoteCommand& command) {
    if (!request.command_digest) {
      auto digest = sync::command_digest(command);
      if (!digest) return nullptr;
      request.command_digest = std::move(*digest);
    }
    return &*request.command_digest;
  }

  // The request's dispatch key: its authority and id never change while it waits.
  static const std::string& dispatch_key_of(sync::HostRequest& request, std::string_view id) {
    if (!request.dispatch_key) request.dispatch_key = sync::remote_dispatch_key(request.authority, id);
    return *request.dispatch_key;
  }

  // A frame looks up up to 32 receipts among up to 4,096: the remembered position is
  // tried first, the whole ledger only when it no longer holds the receipt.
  const Receipt* receipt_of(const sync::RemoteAuthority& a, std::string_view id) {
    const auto& ledger = rt_.snapshot.remote_commands;
    std::string key = a.principal;
    for (std::string_view part : {std::string_view(a.device), std::string_view(a.remote_workspace), id}) {
      key += '\0';
      key += part;
    }
    key += '\0';
    key += std::to_string(a.workspace);
    auto same = [&](const Receipt& r) {
      return r.id == id && r.principal == a.principal && r.device == a.device && r.workspace == a.workspace &&
             r.remote_workspace == a.remote_workspace;
    };
    if (auto hint = state_.receipt_positions.find(key);
        hint != state_.receipt_positions.end() && hint->second < ledger.size() && same(ledger[hint->second]))
      return &ledger[hint->second];
    const Receipt* found = sync::find_receipt(ledger, a, id);
    if (!found) {
      state_.receipt_positions.erase(key);
      return nullptr;
    }
    // Forgotten receipts leave stale hints behind; they are dropped wholesale now and then.
    if (state_.receipt_positions.size() > 2 * sync::kMaxLedgerEntries) state_.receipt_positions.clear();
    state_.receipt_positions.insert_or_assign(std::move(key), static_cast<std::size_t>(found - ledger.data()));
    return found;
  }

  // A command or a receipt query: one step of its receipt.
  bool drive(sync::HostRequest& request, const std::string& id, const manager::RemoteCommand* command) {
    const sync::RemoteAuthority& authority = request.authority;
    const Receipt* receipt = receipt_of(authority, id);
    if (!receipt) {
      // A blocked host cannot register the command, and its ledger in memory may not be the
      // one on disk (a damaged state file kept unread): "no receipt" might not be the truth.
      if (gate_blocked()) return refuse_blocked(request, id);
      if (gate_busy()) return false;
      if (!command) {
        request.reply.send(sync::reply::CommandRefused{id, std::string(admin_text::kNoReceipt)});
        return true;
      }
      const std::string* digest = digest_of(request, *command);
      auto registered = sync::remote_command_gated(rt_, authority, *command, now_, true,
                                                   digest ? std::optional<std::string_view>(*digest) : std::nullopt);
      if (!registered) {
        request.reply.send(sync::reply::CommandRefused{id, registered.error()});
        return true;
      }
      return false;
    }
    if (command) {
      const std::string* digest = digest_of(request, *command);
      if (!digest || *digest != receipt->digest) {
        request.reply.send(sync::reply::CommandRefused{id, std::string(admin_text::kOtherPayload)});
        return true;
      }
    }
    const std::string& key = dispatch_key_of(request, id);
    switch (receipt->outcome) {
      case CommandState::Accepted:
        // A result held for an accepted receipt would say the action ran all the same: it
        // is answered for what it says, never with the gate's refusal.
        if (gate_blocked()) return answer_blocked(request, id, key);
        if (!gate_busy()) {
          auto started =
              sync::execute_registered_command_gated(rt_, authority, id, now_, true, host_.remote_administration());
          // An action of the manager state (or a refused start) is final at once; like a
          // recorded result, it is answered once its save is on disk. Any other is carried
          // out once the save of its start is on disk.
          if (started) note_unsaved(started->outcome == CommandState::Executing ? state_.unsaved_starts
                                                                                : state_.unsaved_records,
                                    key);
        }
        return false;
      case CommandState::Executing: return carry_out(request, id, *receipt, key, command);
      default: break;
    }
    // A final receipt is answered only once the save that holds it is on disk. Should that
    // save fail, memory goes back to what the disk holds (the command accepted, its change
    // undone, or executing after the host carried it out), and a later frame answers that.
    if (state_.unsaved_records.contains(key)) {
      if (!gate_blocked()) return false;
      return answer_unsaved(request, id, *receipt);
    }
    let_go(key);
    request.reply.send(sync::reply::CommandReceipt{id, receipt->outcome, receipt->detail});
    return true;
  }

  // A final receipt whose save will never come: the gate closed with the change still in
  // memory (its hand-over to the writer was refused, say), so it holds only until the
  // program ends. A receipt of no effect is answered as it stands; any other may have
  // taken effect, which cannot be recorded.
  bool answer_unsaved(sync::HostRequest& request, const std::string& id, const Receipt& receipt) {
    if (receipt.outcome != CommandState::Refused && receipt.outcome != CommandState::Failed)
      return answer_unrecorded(request, id);
    request.reply.send(sync::reply::CommandReceipt{id, receipt.outcome, receipt.detail});
    return true;
  }

  // The change that made the receipt final (or started it) passed the gate while no save
  // was in flight, so the next save handed over holds it.
  void note_unsaved(std::map<std::string, std::uint64_t>& unsaved, const std::string& key) {
    unsaved.insert_or_assign(key, manager::saturating_increment(rt_.persistence->last_generation));
  }

  // The save that holds the receipt's start has not reached the disk: the gate is open
  // while the change waits in memory for the next hand-over, and carried out now, one save
  // would hold the start and the result together. Should it fail, or the host end first,
  // the receipt would read accepted, as if nothing had run.
  bool start_unsaved(const std::string& key) {
    auto unsaved = state_.unsaved_starts.find(key);
    if (unsaved == state_.unsaved_starts.end()) return false;
    if (unsaved->second > rt_.saved_snapshot.generation) return true;
    state_.unsaved_starts.erase(unsaved);
    return false;
  }

  // The receipt is answered as final: its held result goes, unless the save that records
  // it has not reached the disk (a failed save would take the receipt back to executing;
  // the result is let go with the others once it is on disk).
  void let_go(const std::string& key) {
    if (state_.unsaved_records.contains(key)) return;
    state_.dispatch_results.erase(key);
  }

  // `receipt` is not used once the host has acted: its change may move the ledger.
  bool carry_out(sync::HostRequest& request, const std::string& id, const Receipt& receipt, const std::string& key,
                 const manager::RemoteCommand* command) {
    if (state_.external_dispatches.contains(key)) return false;
    // Nothing more is carried out, and a result held cannot be recorded; it is kept, so
    // that the command runs no second time.
    if (gate_blocked()) return answer_blocked(request, id, key);
    if (!state_.dispatch_results.contains(key)) {
      // The run's own save of the executing receipt holds the manager's save gate for a
      // frame or two; a command whose step passes that gate would be refused by it, so the
      // command waits for the gate as its registration and its record do.
      if (gate_busy() || start_unsaved(key)) return false;
      std::optional<ExternalResult> result;
      const auto* connection = command ? std::get_if<actions::Connection>(&command->action) : nullptr;
      if (connection && sync::check_remote_authority(request.authority, true, receipt.command, now_)) {
        if (!host_.remote_administration()) {
          result = refused(admin_text::kAdministrationOff);
        } else {
          ConnectionDispatch dispatch = host_.dispatch_connection(request.authority.workspace, *connection, key);
          if (std::holds_alternative<Dispatched>(dispatch)) {
            state_.external_dispatches.insert(key);
            return false;
          }
          result = std::get<ExternalResult>(std::move(dispatch));
        }
      } else {
        HostDispatch dispatch = execute(request, receipt, command, key);
        if (std::holds_alternative<Dispatched>(dispatch)) {
          state_.external_dispatches.insert(key);
          return false;
        }
        result = std::get<ExternalResult>(std::move(dispatch));
      }
      state_.dispatch_results.emplace(key, std::move(*result));
    }
    record(request.authority, id, key);
    return false;
  }

  HostDispatch execute(const sync::HostRequest& request, const Receipt& receipt, const manager::RemoteCommand* command,
                       const std::string& key) {
    if (!host_.remote_administration()) return refused(admin_text::kAdministrationTurnedOff);
    if (auto allowed = sync::check_remote_authority(request.authority, true, receipt.command, now_); !allowed)
      return refused(allowed.error());
    // The executor may change the manager state through its own gated steps; it is
    // given a copy, since the receipt it came from lives in that state.
    if (command) return host_.execute(request.authority.workspace, command->action, key);
    if (receipt.payload_retained) {
      const actions::Action action = receipt.command.action;
      return host_.execute(request.authority.workspace, action, key);
    }
    return refused(admin_text::kNotRetained);
  }

  void record(const sync::RemoteAuthority& authority, const std::string& id, const std::string& key) {
    if (gate_busy()) return;
    auto found = state_.dispatch_results.find(key);
    if (found == state_.dispatch_results.end()) return;
    if (sync::record_remote_command_gated(rt_, authority, id, found->second)) note_unsaved(state_.unsaved_records, key);
  }

  std::string request_id(const sync::HostRequest& request) const {
    return std::visit(
        [](const auto& c) -> std::string {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, sync::control::Command>) return c.command.id;
          else return c.id;
        },
        request.control);
  }

  bool expired(sync::HostRequest& request) {
    if (std::holds_alternative<sync::control::Sync>(request.control)) {
      request.reply.send(sync::reply::SyncSample{sync::reply::Refused{std::string(admin_text::kExpired)}});
      return true;
    }
    const std::string id = request_id(request);
    // A page read names no command: it is refused as a read, which the viewer's page
    // reader understands, and leaves every receipt alone.
    if (std::holds_alternative<sync::control::Read>(request.control)) {
      request.reply.send(sync::reply::DocumentRefused{id, std::string(admin_text::kExpired)});
      return true;
    }
    const std::string& key = dispatch_key_of(request, id);
    if (state_.external_dispatches.contains(key)) return false;
    const Receipt* receipt = receipt_of(request.authority, id);
    if (!receipt || receipt->outcome != CommandState::Executing) {
      let_go(key);
      request.reply.send(sync::reply::CommandRefused{id, std::string(admin_text::kExpiredCommand)});
      return true;
    }
    // A blocked host cannot settle the receipt: an action that ran is answered uncertain,
    // one that did not is refused, which the viewer takes as not done.
    if (gate_blocked()) {
      if (ran(key)) return answer_unrecorded(request, id);
      request.reply.send(sync::reply::CommandRefused{id, std::string(admin_text::kExpiredCommand)});
      return true;
    }
    state_.dispatch_results.try_emplace(key, refused(admin_text::kExpiredBeforeDispatch));
    record(request.authority, id, key);
    return false;
  }

  HostAdministration& state_;
  AdministeredHost& host_;
  manager::ManagerRuntime& rt_;
  std::uint64_t now_;
  bool sample_served_ = false;
};

// Results whose record is on disk are let go: their receipts answer for them now. Starts
// on disk are forgotten: their actions may be carried out.
void forget_saved_records(HostAdministration& state, const manager::ManagerRuntime& rt) {
  const std::uint64_t on_disk = rt.saved_snapshot.generation;
  std::erase_if(state.unsaved_starts, [&](const auto& unsaved) { return unsaved.second <= on_disk; });
  if (state.unsaved_records.empty()) return;
  std::erase_if(state.unsaved_records, [&](const auto& unsaved) {
    if (unsaved.second > on_disk) return false;
    state.dispatch_results.erase(unsaved.first);
    return true;
  });
}

}  // namespace

bool run_host_administration(HostAdministration& state, AdministeredHost& host, sync::HostRequestQueue& queue,
                             std::uint64_t now_ms, bool* took_change) {
  // New requests are taken whatever waits: commands held by a busy save gate must not
  // keep reads and samples from being answered.
  const std::size_t room = kHostRequestsPerFrame - std::min(state.deferred, kHostRequestsPerFrame);
  for (std::size_t i = 0; i < room; ++i) {
    std::optional<sync::HostRequest> request = queue.try_recv();
    if (!request) break;
    if (took_change && std::holds_alternative<sync::control::Command>(request->control)) *took_change = true;
    state.pending.push_back(std::move(*request));
  }
  forget_saved_records(state, host.manager());
  Frame frame(state, host, now_ms);
  std::deque<sync::HostRequest> waiting;
  std::deque<sync::HostRequest> taken = std::exchange(state.pending, {});
  const auto started = state.steady_now();
  std::size_t deferred = 0;
  bool processed = false;
  for (sync::HostRequest& request : taken) {
    if (deferred || (processed && state.steady_now() - started >= state.frame_budget)) {
      ++deferred;
      waiting.push_back(std::move(request));
      continue;
    }
    processed = true;
    if (!frame.process(request)) waiting.push_back(std::move(request));
  }
  state.deferred = deferred;
  state.pending = std::move(waiting);
  return !state.pending.empty();
}

void settle_external_dispatch(HostAdministration& state, const std::string& dispatch_key, ExternalResult result) {
  if (!state.external_dispatches.erase(dispatch_key)) return;
  state.dispatch_results.insert_or_assign(dispatch_key, std::move(result));
}

}  // namespace kestrane::remote
