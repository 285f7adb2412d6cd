#include "inspector/account_checks.h"

#include <algorithm>

#include "platform/thread.h"
#include "providers/accounts.h"
#include "providers/codex_environment.h"

namespace kestrane::inspector {

namespace {

using providers::ProviderCli;

constexpr ProviderCli kListed[] = {ProviderCli::Codex, ProviderCli::KiroCli, ProviderCli::Cursor,
                                   ProviderCli::OpenCode};

std::optional<providers::Command> located(const AccountCheckInputs& inputs, ProviderCli cli) {
  if (!inputs.installations) return std::nullopt;
  for (const auto& [entry, command] : *inputs.installations)
    if (entry == cli && command) return command;
  return std::nullopt;
}

void record(AccountCheckState& state, const AccountCheckKey& key, AccountCheckResult result, CheckInstant now) {
  state.results.insert_or_assign(key, RecordedAccountCheck{now, std::move(result)});
}

}  // namespace

std::string connected_entry_name(ProviderCli cli) {
  return std::string(providers::display_name(cli)) + " \xC2\xB7 existing login";
}

void account_check_worker(AccountCheckJob job, const codex::ProviderAccountCheckOptions& options) {
  // The CLIs run in the profile's private working folder, never in the project folder,
  // whose configuration files could steer them; Codex picks that folder itself.
  std::string folder = job.folder;
  if (job.provider != ProviderCli::Codex) {
    const providers::ProviderProfile profile = options.profile ? *options.profile : providers::current_provider_profile();
    auto private_folder = providers::codex_control_dir(profile);
    if (!private_folder) {
      job.sender->send(std::unexpected(private_folder.error()));
      return;
    }
    folder = private_folder->string();
  }
  auto result =
      codex::check_provider_account_status(job.provider, job.command, folder, job.account_variables, options);
  job.sender->send(std::move(result));
}

AccountCheckRunner detached_account_check_runner(codex::ProviderAccountCheckOptions options) {
  return [options = std::move(options)](AccountCheckJob job) {
    auto shared = std::make_shared<AccountCheckJob>(std::move(job));
    auto thread = platform::start_named_thread("account-check", [shared, options] {
      account_check_worker(std::move(*shared), options);
    });
    if (!thread) return false;
    thread->detach();
    return true;
  };
}

AccountCheckFrame update_account_checks(AccountCheckState& state, const AccountCheckInputs& inputs, CheckInstant now) {
  // 1. Another folder (or the first frame) starts everything anew; a worker still running
  // delivers into a channel nobody reads, and is waited for before the next starts.
  if (!state.started || state.folder != inputs.folder) {
    std::shared_ptr<AccountCheckChannel> running =
        state.in_flight ? std::move(state.in_flight->channel) : std::move(state.retiring);
    state = AccountCheckState{};
    state.started = true;
    state.folder = inputs.folder;
    state.retiring = std::move(running);
  }
  if (state.retiring && state.retiring->is_closed()) state.retiring.reset();
  // 2. The entries, built anew every frame.
  AccountCheckFrame frame;
  for (const ProviderCli cli : kListed)
    if (located(inputs, cli)) frame.entries.push_back({{cli, std::nullopt}, connected_entry_name(cli)});
  if (inputs.accounts)
    for (const auto& account : *inputs.accounts)
      frame.entries.push_back({{providers::provider_cli(account.provider), account.id}, account.name});
  // 3. The check in flight.
  if (state.in_flight) {
    if (auto result = state.in_flight->channel->try_recv()) {
      record(state, state.in_flight->key, std::move(*result), now);
      state.in_flight.reset();
    } else if (state.in_flight->channel->is_closed()) {
      record(state, state.in_flight->key, std::unexpected(std::string(kCheckStopped)), now);
      state.in_flight.reset();
    }
  }
  // 4.
  frame.checking = state.in_flight.has_value() || !state.queue.empty() || state.retiring;
  return frame;
}

// The queue is filled again a minute after its last fill.
constexpr std::chrono::seconds kRefillInterval{60};

void refill_and_start_account_checks(AccountCheckState& state, const AccountCheckInputs& inputs,
                                     AccountCheckFrame& frame, bool refresh_requested, CheckInstant now) {
  // 5. A fill happens only from idle; the minute counts from the last fill.
  if (!frame.checking &&
      (refresh_requested || !state.filled_at || now - *state.filled_at >= kRefillInterval)) {
    state.queue.clear();
    for (const auto& entry : frame.entries) state.queue.push_back(entry.key);
    state.filled_at = now;
  }
  // 6. At most one key leaves the queue per frame, once no worker of another folder runs.
  if (!state.retiring && !state.in_flight && !state.queue.empty()) {
    const AccountCheckKey key = state.queue.front();
    state.queue.pop_front();
    std::optional<providers::Command> command = located(inputs, key.provider);
    if (!command) {
      record(state, key, std::unexpected(std::string(kCheckNotLocated)), now);
    } else {
      auto variables = inputs.resolve ? inputs.resolve(key, *command)
                                      : std::expected<providers::EnvPairs, std::string>(providers::EnvPairs{});
      if (!variables) {
        record(state, key, std::unexpected(variables.error()), now);
      } else {
        auto channel = AccountCheckChannel::create(1);
        AccountCheckJob job{key.provider, std::move(*command), state.folder, std::move(*variables),
                            std::make_shared<AccountCheckSender>(channel)};
        const AccountCheckRunner& run = inputs.run;
        const bool started = run ? run(std::move(job)) : detached_account_check_runner()(std::move(job));
        if (started)
          state.in_flight = AccountCheckState::InFlight{key, std::move(channel)};
        else
          record(state, key, std::unexpected(std::string(kCheckStopped)), now);
      }
    }
  }
  frame.checking = state.in_flight.has_value() || !state.queue.empty() || state.retiring;
}

std::chrono::milliseconds account_checks_repaint(const AccountCheckState& state, const AccountCheckFrame& frame,
                                                 CheckInstant now) {
  using namespace std::chrono;
  // 7.
  if (frame.checking) return milliseconds(100);
  // A listed login shows its check's age in seconds; with none in sight (none listed, or
  // the cards scrolled away) nothing shown moves, and the window waits only for the next
  // fill: a frame each second would lay the whole page out to draw what the screen
  // already shows. Scrolling the cards back is input, and brings its own frames.
  if (frame.age_in_sight || !state.filled_at) return milliseconds(1000);
  const auto next_fill = *state.filled_at + kRefillInterval;
  return next_fill > now ? std::max(milliseconds(1), ceil<milliseconds>(next_fill - now)) : milliseconds(1);
}

const RecordedAccountCheck* account_check_result(const AccountCheckState& state, const AccountCheckKey& key) {
  auto found = state.results.find(key);
  return found == state.results.end() ? nullptr : &found->second;
}

}  // namespace kestrane::inspector
