// The one place secrets are kept: a SecretVault holds one blob per target name and reads,
// writes and deletes it. Three backends share the interface:
//
//  - the system keyring: the freedesktop Secret Service through libsecret, its default
//    collection, one item per target name carried in the attribute "target" (the blob is
//    the item's secret; nothing secret is ever put in an attribute or the label);
//  - owner-only files: a folder of mode 0700 holding one 0600 file per target name, named
//    by a digest of the name; used only when no Secret Service answers on the session bus;
//  - memory: for session-only use and tests; its contents end with the process.
//
// The backend is chosen once, when the vault opens, and never changes for its life: a
// keyring that is locked, refuses or does not answer is reported as such, never bypassed
// by writing files instead. No call ever prompts: a locked or missing default collection
// is detected first and reported Locked; nothing is unlocked or created. Keyring calls
// each have a deadline (3 s by default) and block the calling thread for up to that long,
// so call them on worker threads, never the UI thread. A vault serialises its calls and
// may be shared between threads.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/secret_bytes.h"

namespace kestrane::platform {

// What a vault call found. For write, Found means the blob is now stored under the name;
// for remove, Found means a blob was removed and Missing that none was stored.
enum class VaultOutcome {
    Found,
    Missing,      // nothing is stored under the name
    Locked,       // the keyring is locked, or has no default collection: nothing was read or written
    Unavailable,  // the backend refused or failed (or the name or blob is out of range)
    TimedOut,     // the keyring did not answer within the deadline
};
std::string_view vault_outcome_name(VaultOutcome outcome);

enum class VaultBackend { SystemKeyring, OwnerOnlyFiles, Memory };
std::string_view vault_backend_name(VaultBackend backend);

// Target names are 1 to kMaxVaultTarget bytes of printable ASCII without spaces; blobs are
// 1 to kMaxVaultBlob bytes. Anything else is Unavailable without touching the backend.
inline constexpr std::size_t kMaxVaultTarget = 16384;
inline constexpr std::size_t kMaxVaultBlob = 1 << 20;

struct VaultRead {
    VaultOutcome outcome = VaultOutcome::Unavailable;
    SecretBytes blob;  // the stored bytes when Found
};

class SecretVault {
public:
    virtual ~SecretVault() = default;
    virtual VaultBackend backend() const = 0;
    virtual VaultRead read(std::string_view target) = 0;
    // Stores blob under target, replacing an earlier blob whole.
    virtual VaultOutcome write(std::string_view target, std::string_view blob) = 0;
    virtual VaultOutcome remove(std::string_view target) = 0;
};

// Where a vault lives and how it finds the keyring.
struct VaultPlace {
    // The owner-only folder: the fallback's files and the owner marks (acquire_vault_owner).
    std::filesystem::path folder;
    // The file name of a target name in the folder: a digest (64 hexadecimal digits) so
    // that any target name makes a short, safe file name.
    std::function<std::string(std::string_view target)> file_name;
    // The session bus, as the environment names it: DBUS_SESSION_BUS_ADDRESS, else
    // $XDG_RUNTIME_DIR/bus when that is a socket. Neither: no bus, and the files are used.
    // The bus is never started on demand (no X11 autolaunch).
    std::optional<std::string> bus_address;
    std::optional<std::string> runtime_dir;
    std::chrono::milliseconds deadline{3000};  // each keyring call
    // Called by the owner-only files each time the folder has been checked and is held,
    // before anything in it is used: tests change the folder there.
    std::function<void()> after_folder_check;
};

// Why the keyring was or was not chosen, for diagnostics and tests.
enum class KeyringProbe {
    Answered,    // org.freedesktop.secrets is owned or activatable on the session bus
    NoBus,       // no session bus is named, or it cannot be reached
    NoProvider,  // the bus answered, but nothing owns or can activate the Secret Service
};
std::string_view keyring_probe_name(KeyringProbe probe);

// Asks the session bus whether a Secret Service answers (at most place.deadline).
KeyringProbe probe_keyring(const VaultPlace& place);

// The keyring when probe_keyring answers, else the owner-only files. Blocks for up to the
// deadline while the bus is asked: open on a worker.
std::shared_ptr<SecretVault> open_secret_vault(const VaultPlace& place);

// The vault of place.folder for this process: the first call opens it (open_secret_vault),
// later calls with the same folder share it, so the backend chosen first holds for the run.
std::shared_ptr<SecretVault> shared_secret_vault(const VaultPlace& place);

// Backends opened directly (tests, session-only storage).
std::shared_ptr<SecretVault> open_memory_vault();
std::shared_ptr<SecretVault> open_file_vault(const VaultPlace& place);
// The keyring without probing; calls answer Unavailable when no bus is reachable.
std::shared_ptr<SecretVault> open_keyring_vault(const VaultPlace& place);

// The mark that one process of this user owns a namespace of credentials: a whole-file
// lock "owner.<name>.lock" in the vault's folder, held for as long as the FileLock lives.
// name is 1 to 64 bytes of ASCII letters, digits, '-', '.', ':' and '_'.
enum class VaultOwnerRefusal {
    InvalidName,
    AlreadyOwned,  // another open lock (this process or another) holds the name
    LinkedFolder,  // the folder is reached through a symbolic link, which a private folder never is
    // The folder is there but not private to this user, so it is never taken:
    FolderOwner,   // it belongs to another user
    FolderMode,    // its permissions are other than exactly 0700
    FolderAcl,     // it carries an access-control list beyond its mode
    NotAFolder,    // something other than a folder stands at its path
    Unavailable,   // the folder could not be made or inspected, or the lock file opened
};
std::expected<FileLock, VaultOwnerRefusal> acquire_vault_owner(const std::filesystem::path& folder,
                                                               std::string_view name);

// Whether the owner-only files would refuse `folder` for what it is now: a link on its
// way, another owner, its mode, an access-control list, not a folder. None when it is
// private, or absent with no link on its way (then it would be made), or could not be
// inspected.
std::optional<VaultOwnerRefusal> credential_folder_refusal(const std::filesystem::path& folder);
// Why `folder` was refused, naming it, as every page that shows the refusal words it:
// "The credential folder {folder} is reached through a symbolic link; protected storage
// refuses linked folders.", "… belongs to another user; protected storage refuses folders
// that are not private to this user." (and so for its mode, an access-control list), "… is
// not a folder; protected storage needs a private folder there.", else "… was refused; …".
std::string refused_folder_text(const std::filesystem::path& folder, VaultOwnerRefusal why);

}  // namespace kestrane::platform
