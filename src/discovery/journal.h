// The discovery journal "workspace-discovery.json": what this computer asked the discovery
// service to do for each account and what the service confirmed. Only the discovery worker
// reads or writes it. A journal is accepted from disk only when every rule below holds,
// and the same rules are checked before every write, so an invalid journal is never
// written. A store goes ahead only while the file still holds the revision this process
// last read or wrote; the file is replaced whole (temporary file, flush, rename), so a
// reader never sees a torn file.
//
// Every change follows one pattern: copy the journal, change the live one, store it; when
// the store fails the live journal goes back to the copy (commit_journal, discovery/steps.h).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/records.h"

namespace kestrane::discovery {

enum class JournalError : std::uint8_t {
  Conflict,        // the file holds another revision than expected
  InvalidJournal,  // not the layout, too large, trailing text, or a broken rule
  Rejected,        // a directory cache rule, a seventeenth account, overflow, too large to write
  Io,              // open, read, folder, temporary file, write, flush or rename failed
};

// Why a journal error happened, when the user can do something about it.
enum class JournalCause : std::uint8_t { None, TooManyAccounts, Unreadable, ChangedOutside };

struct JournalFailure {
  JournalError error = JournalError::Io;
  JournalCause cause = JournalCause::None;
};

using AccountDigest = std::array<unsigned char, 32>;

inline constexpr std::size_t kMaxJournalBytes = 1'048'576;
inline constexpr std::size_t kMaxAccounts = 16;
inline constexpr std::size_t kMaxWorkspaceIntents = 128;
inline constexpr std::size_t kMaxPendingOperations = 8;
inline constexpr std::size_t kMaxAvailabilityOperations = 8;
inline constexpr std::size_t kMaxDevices = 128;
inline constexpr std::size_t kMaxWorkspacesPerDevice = 128;
inline constexpr std::size_t kMaxNameBytes = 160;

// 1 to 160 bytes, each an ASCII letter or digit, '-', '.', ':' or '_'.
bool is_identifier(std::string_view text) noexcept;
// 1 to 160 bytes of UTF-8 with no Unicode white space at either end.
bool is_display_name(std::string_view text) noexcept;
// The name as it can be published: white space trimmed at both ends and cut to 160 bytes
// at a character boundary (empty when nothing is left).
std::string publishable_name(std::string_view name);
// The same as a view into `name` (no copy).
std::string_view publishable_name_view(std::string_view name) noexcept;

// 64 lowercase hexadecimal digits.
std::string account_key_hex(const AccountDigest& digest);

std::expected<void, JournalError> validate_directory_cache(const std::vector<CachedDevice>& devices);
std::expected<void, JournalError> validate_journal(const DiscoveryJournal& journal);

// None when the file does not exist; otherwise the journal read and checked.
std::expected<std::optional<DiscoveryJournal>, JournalFailure> load_journal(const std::filesystem::path& path);
// Writes `journal` with its revision raised by one, when the file still holds `expected`
// (no file for 0); on failure the revision goes back to `expected` and the file is
// untouched.
std::expected<void, JournalFailure> store_journal(DiscoveryJournal& journal, const std::filesystem::path& path,
                                                  std::uint64_t expected);
// The journal as written: indented by two spaces, every field in declared order.
json::Result<std::string> journal_text(const DiscoveryJournal& journal);

// The account's entry, inserted with the defaults when missing (Rejected when 16 exist).
std::expected<AccountJournal*, JournalFailure> account_journal_mut(DiscoveryJournal& journal,
                                                                   const AccountDigest& account);
const AccountJournal* find_account_journal(const DiscoveryJournal& journal, const AccountDigest& account);
bool account_availability_enabled(const DiscoveryJournal& journal, const AccountDigest& account);

// Records the service's confirmation of the enrolment sent under `operation_id`.
std::expected<void, JournalFailure> complete_enrollment(DiscoveryJournal& journal, const AccountDigest& account,
                                                        std::string_view operation_id, std::string_view registration_id,
                                                        std::uint64_t registration_revision, bool availability,
                                                        std::uint64_t policy_revision);
std::expected<void, JournalFailure> replace_directory_cache(DiscoveryJournal& journal, const AccountDigest& account,
                                                            DirectoryCache cache);
std::expected<void, JournalFailure> mark_presence_started(DiscoveryJournal& journal, const AccountDigest& account,
                                                          std::string_view host_incarnation,
                                                          std::string_view connection_id);

WorkspaceOperationIntent operation_from_intent(const WorkspaceIntent& intent);
// The first pending operation, else the intent's own state while unconfirmed, else none.
std::optional<WorkspaceOperationIntent> next_workspace_operation(const DiscoveryJournal& journal,
                                                                 const AccountDigest& account,
                                                                 std::uint64_t local_workspace_id);

}  // namespace kestrane::discovery
