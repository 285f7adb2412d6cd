// The account checks behind "CONNECTED ACCOUNTS" on the Application settings page: which
// provider logins are listed, one status check per listed login run one at a time on a
// worker thread, each answer kept with the time it arrived, the whole cycle refilled a
// minute after it was filled or when the user asks, and everything dropped when the
// current workspace's folder changes (the folder only keys the results: the checks run in
// the profile's private folder, where no project configuration can steer the CLI); the
// checks of the new folder wait for the old folder's worker to end.
//
// Headless: no ImGui. The state is touched only on the UI thread; a worker owns copies of
// its inputs and the sending end of its own channel, the UI side only ever polls.
#pragma once

#include <chrono>
#include <compare>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codex/account_status.h"
#include "platform/channel.h"
#include "providers/discovery_worker.h"
#include "store/settings.h"

namespace kestrane::inspector {

using CheckInstant = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kCheckNotLocated = "Provider is not installed or located";
inline constexpr std::string_view kCheckStopped = "Account check stopped. Refresh to retry.";

// Which login a check is about: the provider's own login (no account) or a saved account.
struct AccountCheckKey {
  providers::ProviderCli provider = providers::ProviderCli::Codex;
  std::optional<store::AccountId> account;
  auto operator<=>(const AccountCheckKey&) const = default;
};

struct ConnectedAccountEntry {
  AccountCheckKey key;
  std::string name;
  bool operator==(const ConnectedAccountEntry&) const = default;
};

using AccountCheckResult = std::expected<codex::AccountStatus, std::string>;
using AccountCheckChannel = platform::Channel<AccountCheckResult>;

struct RecordedAccountCheck {
  CheckInstant recorded_at{};
  AccountCheckResult result;
};

// The sending end of one check's channel; closes it when dropped, so that a worker that
// ends without an answer is seen as gone.
class AccountCheckSender {
 public:
  explicit AccountCheckSender(std::shared_ptr<AccountCheckChannel> channel) : channel_(std::move(channel)) {}
  ~AccountCheckSender() { channel_->close(); }
  AccountCheckSender(const AccountCheckSender&) = delete;
  AccountCheckSender& operator=(const AccountCheckSender&) = delete;
  // Sends the one result; dropped when the receiver has gone.
  void send(AccountCheckResult result) { channel_->try_send(std::move(result)); }

 private:
  std::shared_ptr<AccountCheckChannel> channel_;
};

// What one worker gets: copies only. `sender` closes the channel when the job is dropped
// without having sent, so a worker that dies is seen as gone.
struct AccountCheckJob {
  providers::ProviderCli provider = providers::ProviderCli::Codex;
  providers::Command command;
  std::string folder;  // the project folder (Codex inside WSL only); never the run folder
  providers::EnvPairs account_variables;
  std::shared_ptr<AccountCheckSender> sender;
};

// Starts a worker for the job; false when no thread could be started. The default runs
// account_check_worker on a detached thread.
using AccountCheckRunner = std::function<bool(AccountCheckJob job)>;

// The worker's body: the provider's status check, its answer sent, done.
void account_check_worker(AccountCheckJob job, const codex::ProviderAccountCheckOptions& options = {});
// The runner of the real program: a detached named thread per check.
AccountCheckRunner detached_account_check_runner(codex::ProviderAccountCheckOptions options = {});

// What the checks read of the application each frame.
struct AccountCheckInputs {
  std::string folder;  // the current workspace's project folder (keys the results)
  const providers::InstallationList* installations = nullptr;
  const std::vector<store::ProviderAccount>* accounts = nullptr;
  // The login's account variables (resolve_launch_account), or its refusal.
  std::function<std::expected<providers::EnvPairs, std::string>(const AccountCheckKey&, providers::Command&)> resolve;
  AccountCheckRunner run;
};

struct AccountCheckState {
  struct InFlight {
    AccountCheckKey key;
    std::shared_ptr<AccountCheckChannel> channel;
  };
  bool started = false;  // the first frame counts as a change of folder
  std::string folder;
  // The channel of a worker started for an earlier folder: no check starts until it has
  // ended (its channel is closed), so one check runs at a time whatever the folder does.
  std::shared_ptr<AccountCheckChannel> retiring;
  std::deque<AccountCheckKey> queue;
  std::optional<InFlight> in_flight;
  std::optional<CheckInstant> filled_at;
  std::map<AccountCheckKey, RecordedAccountCheck> results;
};

struct AccountCheckFrame {
  std::vector<ConnectedAccountEntry> entries;
  bool checking = false;
  // Set while the cards are drawn: a check's age ("Checked 5 seconds ago") lies within
  // what the window shows.
  bool age_in_sight = false;
};

// Before the header row: the folder key, the list of entries, the poll of the check in
// flight.
AccountCheckFrame update_account_checks(AccountCheckState& state, const AccountCheckInputs& inputs, CheckInstant now);
// After the header row: the refill (on a click of "Refresh accounts", on the first frame,
// or 60 s after the last fill) and the start of at most one check. Updates `frame.checking`.
void refill_and_start_account_checks(AccountCheckState& state, const AccountCheckInputs& inputs,
                                     AccountCheckFrame& frame, bool refresh_requested, CheckInstant now);
// After the cards: the repaint delay, 100 ms while checking, 1 s while a check's age is in
// sight (it advances each second), else the time until the next fill.
std::chrono::milliseconds account_checks_repaint(const AccountCheckState& state, const AccountCheckFrame& frame,
                                                 CheckInstant now);

const RecordedAccountCheck* account_check_result(const AccountCheckState& state, const AccountCheckKey& key);

// "Codex · existing login"; the saved account's own name.
std::string connected_entry_name(providers::ProviderCli cli);

}  // namespace kestrane::inspector
