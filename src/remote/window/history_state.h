// What the History page of a remote workspace view keeps between frames: the selected
// agent, the conversations it has shown (transcript, composer, the document last applied),
// and the messages sent and not yet settled by the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "console/remote_transcript.h"
#include "sync/tree.h"

namespace kestrane::remote {

// One conversation of a host agent as this view shows it.
struct RemoteConversation {
  console::RemoteTranscript transcript;
  // The document the transcript was last built from (compared by pointer); none: the next
  // document is read.
  sync::SharedTree applied;
  // Its rows as the shared values they were sent as, when the viewer had them.
  std::shared_ptr<const std::vector<sync::SharedTree>> applied_rows;
};

// A message handed to the host, until its receipt settles it.
struct OutstandingMessage {
  std::string conversation;  // the conversation key
  std::string text;
  bool operator==(const OutstandingMessage&) const = default;
};

// How many messages one workspace may have awaiting their receipts.
inline constexpr std::size_t kMaxOutstandingMessages = 64;

struct HistoryState {
  std::optional<std::uint64_t> selected_agent;
  std::map<std::string, OutstandingMessage> outstanding;  // by command id
  std::map<std::string, RemoteConversation, std::less<>> conversations;
};

// "{workspace key}:{agent}".
std::string conversation_key(std::string_view workspace_key, std::uint64_t agent);

// The conversation of that key, made as the local console makes one when it is new.
RemoteConversation& remote_conversation_entry(HistoryState& history, std::string_view key);

}  // namespace kestrane::remote
