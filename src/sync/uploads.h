// Command uploads: every administration command travels cut into fragments.
//
// The viewer writes the whole ClientControl::Command compactly, cuts it into fragments of
// at most 12,288 bytes under one SHA-256 digest (`split_command_upload`) and sends each
// as its own text, a `CommandFragment`. The host's document server joins the fragments
// of its session back (`accept_command_fragment`), checks the digest and reads the
// command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.h"
#include "sync/control.h"

namespace kestrane::sync {

inline constexpr std::uint64_t kMaxUploadBytes = 2097152;
inline constexpr std::uint64_t kUploadFragmentBytes = 12288;
inline constexpr std::uint64_t kUploadWindowMs = 30000;

struct Fragment {
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  std::string digest;  // of the whole upload
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Fragment&, const Fragment&) = default;
};

struct CommandFragment {
  Fragment command_fragment;
  friend bool operator==(const CommandFragment&, const CommandFragment&) = default;
};

// The host's assembly of one session's upload.
struct CommandUpload {
  bool active = false;
  std::uint64_t started_at = 0;  // clock_now_ms of its first fragment
  std::string digest;
  std::string received;
  std::uint64_t total = 0;
};

// The fragments of a command message, in order: "Invalid command" when it cannot be
// written, "Command exceeds upload limit" above 2,097,152 bytes.
Result<std::vector<Fragment>> split_command_upload(const ClientControl& command_message);

struct UploadPending {};
using UploadProgress = std::variant<UploadPending, ClientControl>;

// Joins one fragment: pending, the complete command message, or a refusal ("Invalid
// command fragment bounds", "Missing command start", "Command upload expired or changed",
// "Command upload digest mismatch", "Invalid command upload", "Only commands use
// uploads"). A refusal leaves no upload active. A fragment at offset 0 that finds an
// upload already past its 30 s starts a new one, so a command is never refused for an
// upload an earlier failed send left behind.
Result<UploadProgress> accept_command_fragment(CommandUpload& upload, const Fragment& fragment, std::uint64_t now_ms);

bool write_command_fragment(const CommandFragment& fragment, std::string& out);
json::Result<CommandFragment> read_command_fragment_json(std::string_view text);

}  // namespace kestrane::sync

namespace kestrane::json {

template <>
struct Record<sync::Fragment> {
  using T = sync::Fragment;
  static constexpr std::string_view name = "Fragment";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::offset>("offset", usize), field<&T::total>("total", usize),
                                            field<&T::digest>("digest"), field<&T::bytes>("bytes")};
};
template <>
struct Record<sync::CommandFragment> {
  using T = sync::CommandFragment;
  static constexpr std::string_view name = "CommandFragment";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&T::command_fragment>("command_fragment")};
};

}  // namespace kestrane::json
