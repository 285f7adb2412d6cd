/*
 * Rebuilds an agent's check list by matching the wording of libnice's debug lines. A line loses
 * its agent prefix and is then tried against the known forms in turn; the first that fits updates
 * the pair its pointer names. Some facts span several lines, so marks for a pair in the making and
 * the pairs last requested and last matched are carried from line to line, which makes the order
 * of the lines matter. One mutex covers the list and these marks, and readers get a copy.
 */
#include "remote/webrtc/ice_checks.h"

#include <algorithm>
#include <charconv>

namespace kestrane::remote {

namespace {

// A pointer as glibc's "%p" prints it: "0x" and hex digits. `text` moves past it.
std::optional<std::uintptr_t> take_pointer(std::string_view& text) {
  if (!text.starts_with("0x")) return std::nullopt;
  std::uintptr_t value = 0;
  const char* begin = text.data() + 2;
  // std::from_chars does not accept a "0x" prefix, hence the start two characters in. No digits or
  // a value too large for a pointer gives nothing, and `text` then stays where it was.
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value, 16);
  if (ec != std::errc() || end == begin) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// The pointer that follows `prefix` at the start of `text`.
std::optional<std::uintptr_t> pointer_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  return take_pointer(text);
}

// What follows "Agent 0x… :" (libnice writes " : ", ": ", " :" and ", ").
std::optional<std::string_view> body_of(std::string_view line) {
  if (!line.starts_with("Agent ")) return std::nullopt;
  line.remove_prefix(6);
  if (!take_pointer(line)) return std::nullopt;
  while (line.starts_with(' ')) line.remove_prefix(1);
  // "Agent 0x5581 : pair 0x7f10 removed." comes out as "pair 0x7f10 removed."; without a separator
  // after the pointer the line is not taken.
  if (!line.starts_with(':') && !line.starts_with(',')) return std::nullopt;
  line.remove_prefix(1);
  while (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

// The names must match exactly. For an unknown one `read` drops the line, so the pair keeps the
// state it had.
std::optional<IceCheckState> state_of(std::string_view name) {
  if (name == "FROZEN") return IceCheckState::frozen;
  if (name == "WAITING") return IceCheckState::waiting;
  if (name == "IN_PROGRESS") return IceCheckState::in_progress;
  if (name == "SUCCEEDED" || name == "DISCOVERED") return IceCheckState::succeeded;
  if (name == "FAILED") return IceCheckState::failed;
  return std::nullopt;
}

}  // namespace

std::string_view ice_check_state_name(IceCheckState state) {
  switch (state) {
    case IceCheckState::frozen: return "frozen";
    case IceCheckState::waiting: return "waiting";
    case IceCheckState::in_progress: return "in-progress";
    case IceCheckState::succeeded: return "succeeded";
    case IceCheckState::failed: return "failed";
  }
  return "frozen";
}

std::optional<std::uintptr_t> ice_check_line_agent(std::string_view line) {
  if (!line.starts_with("Agent ")) return std::nullopt;
  line.remove_prefix(6);
  return take_pointer(line);
}

// The caller holds `mutex_`. The result points into the vector, so it must not be used after a
// pair is added or erased.
IceCheckPair* IceCheckLog::find(std::uintptr_t pair) {
  auto at = std::find_if(pairs_.begin(), pairs_.end(), [pair](const auto& entry) { return entry.first == pair; });
  return at == pairs_.end() ? nullptr : &at->second;
}

void IceCheckLog::read(std::string_view line) {
  auto body = body_of(line);
  if (!body) return;
  std::string_view text = *body;
  std::lock_guard lock(mutex_);
  // Both marks last for one line of the agent: they are taken and cleared here, and only the
  // branches below set them again. A state line therefore describes a new pair only if it comes
  // directly after "creating a new pair".
  const bool creating = std::exchange(creating_, false);
  const bool triggered = std::exchange(triggered_, false);

  if (text == "creating a new pair") {
    creating_ = true;
    // Hands the mark on, so that "Adding a triggered check", "creating a new pair" and the state
    // line work as a chain of three.
    triggered_ = triggered;
    return;
  }
  if (text.starts_with("Adding a triggered check to conn.check list")) {
    triggered_ = true;
    return;
  }
  // "pair 0x… state WAITING (function)": the state line of every change, and of a new pair.
  if (text.starts_with("pair ")) {
    std::string_view rest = text.substr(5);
    auto pair = take_pointer(rest);
    if (!pair) return;
    if (rest.starts_with(" state ")) {
      rest.remove_prefix(7);
      const std::string_view name = rest.substr(0, rest.find(' '));
      auto state = state_of(name);
      if (!state) return;
      if (creating) {
        // A new pair may take the memory of one freed without a word.
        std::erase_if(pairs_, [&](const auto& entry) { return entry.first == *pair; });
        // A pair over the limit is not stored, and later lines about it find nothing and change
        // nothing.
        if (pairs_.size() >= kIceCheckPairLimit) return;
        IceCheckPair made;
        made.state = *state;
        // The peer's request that led to this pair is counted here, since the pair had no entry to
        // count it on before.
        if (triggered) made.requests_received = 1;
        // A discovered pair takes the nominated flag of the pair whose response made it.
        if (name == "DISCOVERED" && last_matched_) {
          // `parent` points into the vector, so its flag is copied before `emplace_back` below can
          // move the entries.
          if (const IceCheckPair* parent = find(*last_matched_)) made.nominated = parent->nominated;
        }
        pairs_.emplace_back(*pair, made);
      } else if (IceCheckPair* known = find(*pair)) {
        known->state = *state;
      }
    } else if (rest == " removed.") {
      std::erase_if(pairs_, [&](const auto& entry) { return entry.first == *pair; });
    } else if (rest == " MATCHED.") {
      last_matched_ = *pair;
    }
    return;
  }
  if (text.starts_with("STUN-CC REQ ")) {
    // The addresses come first, the pair after them: "..., socket=N, pair=0x… (c-id:1), ...".
    const std::size_t at = text.find(", pair=");
    if (at == std::string_view::npos) return;
    auto pair = pointer_after(text.substr(at), ", pair=");
    if (!pair) return;
    if (IceCheckPair* known = find(*pair)) ++known->requests_sent;
    // Set even when the pair is not followed; otherwise a cancellation of its request would be
    // taken off the pair requested before it.
    last_request_ = *pair;
    return;
  }
  if (text.ends_with("cancelling conncheck")) {
    // The request just logged was never sent.
    if (last_request_) {
      // The count is unsigned; without the test against zero it would wrap to a huge number.
      if (IceCheckPair* known = find(*last_request_); known && known->requests_sent > 0) --known->requests_sent;
    }
    // One cancellation takes back one request: a second such line without a new request changes
    // nothing.
    last_request_.reset();
    return;
  }
  if (auto pair = pointer_after(text, "STUN transaction retransmitted on pair ")) {
    if (IceCheckPair* known = find(*pair)) ++known->requests_sent;
    return;
  }
  if (auto pair = pointer_after(text, "stun_bind_process/conncheck for ")) {
    if (IceCheckPair* known = find(*pair)) ++known->responses_received;
    return;
  }
  if (auto pair = pointer_after(text, "Found a matching pair ")) {
    if (IceCheckPair* known = find(*pair)) ++known->requests_received;
    return;
  }
  if (auto pair = pointer_after(text, "marking pair ")) {
    // Only this wording sets the flag; other "marking pair" lines end here without effect. Nothing
    // in this function clears the flag of a known pair.
    if (text.find(" as nominated") != std::string_view::npos) {
      if (IceCheckPair* known = find(*pair)) known->nominated = true;
    }
    return;
  }
  if (auto pair = pointer_after(text, "restarting check of pair ")) {
    if (text.find(" as the nominated pair") != std::string_view::npos) {
      if (IceCheckPair* known = find(*pair)) known->nominated = true;
    }
    return;
  }
  if (text.starts_with("freeing conncheck_list of stream")) {
    // The pointers name nothing once libnice frees the list. The remembered pairs go too, or a new
    // pair at the same address could be mistaken for an old one.
    pairs_.clear();
    last_request_.reset();
    last_matched_.reset();
  }
}

std::vector<IceCheckPair> IceCheckLog::pairs() const {
  std::lock_guard lock(mutex_);
  std::vector<IceCheckPair> out;
  out.reserve(pairs_.size());
  for (const auto& [pointer, pair] : pairs_) out.push_back(pair);
  return out;
}

}  // namespace kestrane::remote
