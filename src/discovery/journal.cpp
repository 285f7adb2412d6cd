#include "discovery/journal.h"

#include <cerrno>
#include <limits>
#include <set>
#include <system_error>

#include "platform/fs.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::discovery {
namespace {

using JournalFail = std::unexpected<JournalFailure>;

JournalFail journal_failure(JournalError error, JournalCause cause = JournalCause::None) {
  return JournalFail(JournalFailure{error, cause});
}

bool is_account_key(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool optional_identifier(const std::optional<std::string>& id) { return !id || is_identifier(*id); }
bool optional_revision(const std::optional<std::uint64_t>& r) { return !r || *r >= 1; }

bool valid_enrollment(const EnrollmentIntent& e) {
  if (!is_identifier(e.operation_id) || !is_identifier(e.host_incarnation)) return false;
  if (!optional_identifier(e.registration_id)) return false;
  if (!optional_revision(e.registration_revision) || !optional_revision(e.policy_revision)) return false;
  const int present = int(e.registration_id.has_value()) + int(e.registration_revision.has_value()) +
                      int(e.availability_enabled.has_value()) + int(e.policy_revision.has_value());
  return present == 0 || present == 4;
}

bool valid_workspace(std::uint64_t id, const WorkspaceIntent& w) {
  if (id == 0 || !is_identifier(w.operation_id) || !is_display_name(w.display_name) || w.local_revision == 0)
    return false;
  if (w.confirmed_local_revision &&
      (*w.confirmed_local_revision < 1 || *w.confirmed_local_revision > w.local_revision))
    return false;
  if (!optional_identifier(w.remote_workspace_id) || !optional_revision(w.registration_revision)) return false;
  if (w.pending_operations.size() > kMaxPendingOperations) return false;
  std::set<std::string_view> ids{w.operation_id};
  std::uint64_t previous = 0;
  for (const auto& op : w.pending_operations) {
    if (!is_identifier(op.operation_id) || !ids.insert(op.operation_id).second) return false;
    if (!is_display_name(op.display_name)) return false;
    if (op.local_revision <= previous || op.local_revision >= w.local_revision) return false;
    previous = op.local_revision;
    if (!optional_identifier(op.remote_workspace_id) || !optional_revision(op.registration_revision)) return false;
  }
  return true;
}

bool valid_account(const AccountJournal& a) {
  if (a.workspaces.size() > kMaxWorkspaceIntents) return false;
  if (a.availability_operations.size() > kMaxAvailabilityOperations) return false;
  if (a.enrollment && !valid_enrollment(*a.enrollment)) return false;
  std::set<std::string_view> ids;
  for (const auto& op : a.availability_operations) {
    if (!is_identifier(op.operation_id) || !ids.insert(op.operation_id).second) return false;
    if (op.expected_policy_revision == 0) return false;
  }
  for (const auto& [id, w] : a.workspaces)
    if (!valid_workspace(id, w)) return false;
  if (a.presence && (!is_identifier(a.presence->host_incarnation) || !is_identifier(a.presence->connection_id) ||
                     a.presence->device_revision == 0))
    return false;
  return true;
}

}  // namespace

bool is_identifier(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxNameBytes) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_display_name(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxNameBytes || !text::valid_utf8(text)) return false;
  return text::trim_white_space(text).size() == text.size();
}

std::string_view publishable_name_view(std::string_view name) noexcept {
  std::string_view trimmed = text::utf8_prefix(text::trim_white_space(name), kMaxNameBytes);
  // The cut may leave white space at the end of what remains.
  return text::trim_white_space(trimmed);
}

std::string publishable_name(std::string_view name) { return std::string(publishable_name_view(name)); }

std::string account_key_hex(const AccountDigest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::expected<void, JournalError> validate_directory_cache(const std::vector<CachedDevice>& devices) {
  if (devices.size() > kMaxDevices) return std::unexpected(JournalError::Rejected);
  std::set<std::string_view> device_keys;
  for (const auto& d : devices) {
    if (!is_identifier(d.row_key) || !device_keys.insert(d.row_key).second || !is_display_name(d.display_name) ||
        d.workspaces.size() > kMaxWorkspacesPerDevice)
      return std::unexpected(JournalError::Rejected);
    std::set<std::string_view> workspace_keys;
    for (const auto& w : d.workspaces)
      if (!is_identifier(w.row_key) || !workspace_keys.insert(w.row_key).second || !is_display_name(w.display_name))
        return std::unexpected(JournalError::Rejected);
  }
  return {};
}

std::expected<void, JournalError> validate_journal(const DiscoveryJournal& journal) {
  if (journal.version != 1 || !is_identifier(journal.installation_id)) return std::unexpected(JournalError::InvalidJournal);
  if (journal.accounts.size() > kMaxAccounts) return std::unexpected(JournalError::InvalidJournal);
  for (const auto& [key, account] : journal.accounts) {
    if (!is_account_key(key) || !valid_account(account)) return std::unexpected(JournalError::InvalidJournal);
    if (account.directory_cache) {
      if (auto ok = validate_directory_cache(account.directory_cache->devices); !ok) return ok;
    }
  }
  return {};
}

std::expected<std::optional<DiscoveryJournal>, JournalFailure> load_journal(const std::filesystem::path& path) {
  auto read = platform::read_file_bounded(path, kMaxJournalBytes);
  if (!read) {
    if (read.error().kind == platform::ReadFileError::Kind::Os && read.error().os.code == ENOENT)
      return std::optional<DiscoveryJournal>();
    return journal_failure(JournalError::Io, JournalCause::Unreadable);
  }
  if (read->exceeded) return journal_failure(JournalError::InvalidJournal, JournalCause::Unreadable);
  auto journal = json::read_json<DiscoveryJournal>(read->bytes);
  if (!journal) return journal_failure(JournalError::InvalidJournal, JournalCause::Unreadable);
  if (auto valid = validate_journal(*journal); !valid) return journal_failure(valid.error(), JournalCause::Unreadable);
  return std::optional<DiscoveryJournal>(std::move(*journal));
}

json::Result<std::string> journal_text(const DiscoveryJournal& journal) {
  return json::write_json(journal, json::Style::indented);
}

std::expected<void, JournalFailure> store_journal(DiscoveryJournal& journal, const std::filesystem::path& path,
                                                  std::uint64_t expected) {
  if (journal.revision != expected) return journal_failure(JournalError::Conflict);
  auto on_disk = load_journal(path);
  if (!on_disk) return std::unexpected(on_disk.error());
  if (!*on_disk ? expected != 0 : (*on_disk)->revision != expected)
    return journal_failure(JournalError::Conflict, JournalCause::ChangedOutside);
  if (expected == std::numeric_limits<std::uint64_t>::max()) return journal_failure(JournalError::Rejected);
  journal.revision = expected + 1;
  auto undo = [&](JournalError e) {
    journal.revision = expected;
    return journal_failure(e);
  };
  if (auto valid = validate_journal(journal); !valid) return undo(valid.error());
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return undo(JournalError::Rejected);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return undo(JournalError::Io);
  auto text = journal_text(journal);
  if (!text || text->size() > kMaxJournalBytes) return undo(JournalError::Rejected);
  if (!platform::replace_file(path, *text)) return undo(JournalError::Io);
  return {};
}

std::expected<AccountJournal*, JournalFailure> account_journal_mut(DiscoveryJournal& journal,
                                                                   const AccountDigest& account) {
  std::string key = account_key_hex(account);
  if (auto it = journal.accounts.find(key); it != journal.accounts.end()) return &it->second;
  if (journal.accounts.size() >= kMaxAccounts) return journal_failure(JournalError::Rejected, JournalCause::TooManyAccounts);
  return &journal.accounts.emplace(std::move(key), AccountJournal{}).first->second;
}

const AccountJournal* find_account_journal(const DiscoveryJournal& journal, const AccountDigest& account) {
  auto it = journal.accounts.find(account_key_hex(account));
  return it == journal.accounts.end() ? nullptr : &it->second;
}

bool account_availability_enabled(const DiscoveryJournal& journal, const AccountDigest& account) {
  const AccountJournal* entry = find_account_journal(journal, account);
  return entry && entry->availability_enabled;
}

std::expected<void, JournalFailure> complete_enrollment(DiscoveryJournal& journal, const AccountDigest& account,
                                                        std::string_view operation_id, std::string_view registration_id,
                                                        std::uint64_t registration_revision, bool availability,
                                                        std::uint64_t policy_revision) {
  if (!is_identifier(registration_id) || registration_revision == 0 || policy_revision == 0)
    return journal_failure(JournalError::Rejected);
  auto entry = account_journal_mut(journal, account);
  if (!entry) return std::unexpected(entry.error());
  auto& enrollment = (*entry)->enrollment;
  if (!enrollment || enrollment->operation_id != operation_id) return journal_failure(JournalError::Conflict);
  enrollment->registration_id = std::string(registration_id);
  enrollment->registration_revision = registration_revision;
  enrollment->availability_enabled = availability;
  enrollment->policy_revision = policy_revision;
  return {};
}

std::expected<void, JournalFailure> replace_directory_cache(DiscoveryJournal& journal, const AccountDigest& account,
                                                            DirectoryCache cache) {
  if (auto valid = validate_directory_cache(cache.devices); !valid) return journal_failure(valid.error());
  auto entry = account_journal_mut(journal, account);
  if (!entry) return std::unexpected(entry.error());
  (*entry)->directory_cache = std::move(cache);
  return {};
}

std::expected<void, JournalFailure> mark_presence_started(DiscoveryJournal& journal, const AccountDigest& account,
                                                          std::string_view host_incarnation,
                                                          std::string_view connection_id) {
  auto entry = account_journal_mut(journal, account);
  if (!entry) return std::unexpected(entry.error());
  auto& presence = (*entry)->presence;
  if (!presence || presence->host_incarnation != host_incarnation || presence->connection_id != connection_id)
    return journal_failure(JournalError::Conflict);
  presence->started = true;
  return {};
}

WorkspaceOperationIntent operation_from_intent(const WorkspaceIntent& w) {
  return WorkspaceOperationIntent{w.operation_id,        w.display_name,          w.desired_state,
                                  w.local_revision,      w.remote_workspace_id,   w.registration_revision,
                                  w.registration_state_checked};
}

std::optional<WorkspaceOperationIntent> next_workspace_operation(const DiscoveryJournal& journal,
                                                                 const AccountDigest& account,
                                                                 std::uint64_t local_workspace_id) {
  const AccountJournal* entry = find_account_journal(journal, account);
  if (!entry) return std::nullopt;
  auto it = entry->workspaces.find(local_workspace_id);
  if (it == entry->workspaces.end()) return std::nullopt;
  const WorkspaceIntent& w = it->second;
  if (!w.pending_operations.empty()) return w.pending_operations.front();
  if (w.confirmed()) return std::nullopt;
  return operation_from_intent(w);
}

}  // namespace kestrane::discovery
