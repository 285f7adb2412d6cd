/*
 * Carries a large command as a run of fragments and puts it together again on the receiving side.
 * Splitting serializes the command once and stamps every fragment with the total length and the
 * digest of the whole; accepting appends fragments strictly in order to the caller's
 * CommandUpload, then checks the digest and parses. The upload state is reset on completion, so
 * one CommandUpload serves one command at a time.
 */
#include "sync/uploads.h"

#include <algorithm>

#include "json/digest.h"
#include "text/refusal.h"

namespace kestrane::sync {

namespace {
using text::refusal;
}  // namespace

Result<std::vector<Fragment>> split_command_upload(const ClientControl& command_message) {
  std::string bytes;
  json::Error error;
  if (!write_client_control(command_message, bytes, error)) return refusal("Invalid command");
  if (bytes.size() > kMaxUploadBytes) return refusal("Command exceeds upload limit");
  const std::string digest = json::sha256_hex(bytes);
  std::vector<Fragment> out;
  // The last fragment takes the remainder: one byte more than two full fragments gives three, the
  // third holding a single byte.
  for (std::size_t at = 0; at < bytes.size(); at += kUploadFragmentBytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, kUploadFragmentBytes);
    Fragment f;
    f.offset = at;
    f.total = bytes.size();
    f.digest = digest;
    f.bytes.assign(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at,
                   reinterpret_cast<const std::uint8_t*>(bytes.data()) + at + n);
    out.push_back(std::move(f));
  }
  return out;
}

Result<UploadProgress> accept_command_fragment(CommandUpload& upload, const Fragment& fragment, std::uint64_t now_ms) {
  const std::uint64_t n = fragment.bytes.size();
  // The min keeps the subtraction from wrapping when n exceeds total. With total 10, n 12 and
  // offset 0 that test passes, and the last one refuses. By then offset is at most total, so the
  // sum stays small.
  if (fragment.total < 1 || fragment.total > kMaxUploadBytes || n < 1 || n > kUploadFragmentBytes ||
      fragment.offset > fragment.total - std::min(fragment.total, n) || fragment.offset + n > fragment.total) {
    upload = CommandUpload{};
    return refusal("Invalid command fragment bounds");
  }
  // A clock behind the start counts as expired, which also keeps the subtraction from wrapping.
  const auto expired = [&] { return now_ms < upload.started_at || now_ms - upload.started_at >= kUploadWindowMs; };
  // An upload left active by a send that failed part-way would refuse every later
  // command; once its time is up, a first fragment starts afresh instead.
  if (upload.active && fragment.offset == 0 && expired()) upload = CommandUpload{};
  if (!upload.active) {
    if (fragment.offset != 0) return refusal("Missing command start");
    upload.active = true;
    upload.started_at = now_ms;
    upload.digest = fragment.digest;
    upload.total = fragment.total;
    upload.received.clear();
    upload.received.reserve(static_cast<std::size_t>(fragment.total));
  }
  // The offset must equal the bytes held so far, so a gap, a repeat or a new start during a live
  // upload discards it.
  if (expired() || fragment.total != upload.total || fragment.digest != upload.digest ||
      fragment.offset != upload.received.size()) {
    upload = CommandUpload{};
    return refusal("Command upload expired or changed");
  }
  upload.received.append(reinterpret_cast<const char*>(fragment.bytes.data()), fragment.bytes.size());
  if (upload.received.size() < upload.total) return UploadProgress{UploadPending{}};
  // Contents are moved out and the state reset before the checks below, so a failure there still
  // leaves room for the next command.
  std::string bytes = std::move(upload.received);
  const std::string digest = std::move(upload.digest);
  upload = CommandUpload{};
  if (json::sha256_hex(bytes) != digest) return refusal("Command upload digest mismatch");
  json::Result<ClientControl> message = read_client_control_json(bytes);
  if (!message) return refusal("Invalid command upload");
  if (!std::holds_alternative<control::Command>(*message)) return refusal("Only commands use uploads");
  return UploadProgress{std::move(*message)};
}

bool write_command_fragment(const CommandFragment& fragment, std::string& out) {
  json::Error error;
  return json::write_json_to(out, fragment, json::Style::compact, error);
}

json::Result<CommandFragment> read_command_fragment_json(std::string_view text) {
  return json::read_json<CommandFragment>(text);
}

}  // namespace kestrane::sync
