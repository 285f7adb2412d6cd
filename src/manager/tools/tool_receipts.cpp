/*
 * Answers repeated tool calls from stored receipts, builds the receipts that calls leave behind,
 * and turns a finished call into the reply its agent sees. An effectful call goes through
 * replay_tool_call_receipt first; only FreshCall lets it run, and append_tool_receipt or
 * failure_receipt_for then covers what it leaves. settle_tool_call_outcome has to see the snapshot
 * after that receipt was stored, because it prefers the stored class to the reply in hand;
 * describe_receipt_outcome builds on its result. Lookups are keyed by agent, namespace and call
 * ID, and the digest of the canonical request tells whether a reused call ID is the same call.
 */
#include "manager/tools/tool_receipts.h"

#include <algorithm>

#include "json/digest.h"
#include "json/record.h"
#include "manager/engine/receipts.h"
#include "manager/records/records_json.h"
#include "manager/records/values.h"
#include "manager/formats/snapshot_json.h"
#include "manager/runtime/runtime.h"
#include "text/utf8.h"

namespace kestrane::manager {
namespace {

using json::Value;

constexpr std::string_view kKnownCall = "Known call was not re-executed";

// These words go into reply JSON, and describe_receipt_outcome compares them as text, so a new
// spelling has to be changed there too. A value outside the enum reads as "uncertain", the word
// that claims least.
std::string_view class_word(ReceiptClass c) {
  switch (c) {
    case ReceiptClass::Applied: return "applied";
    case ReceiptClass::Failed: return "failed";
    case ReceiptClass::Uncertain: return "uncertain";
  }
  return "uncertain";
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

// Text that does not parse and JSON that is not a string both give nothing, so the replay step can
// put a fixed sentence in their place.
std::optional<std::string> read_json_string(std::string_view body) {
  auto value = json::read_json_value(body);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The size of a call's own answer as it would be sent.
std::size_t answer_bytes(const ToolReply& result) {
  return result ? compact_reply_text(*result).size() : result.error().text.size();
}

// A plain, case-sensitive substring search, which makes the wording of failure texts matter:
// "outcome unknown" matches, "Outcome unknown" does not.
bool text_leaves_effect_open(std::string_view text) {
  return text.find("uncertain") != std::string_view::npos || text.find("outcome unknown") != std::string_view::npos ||
         text.find("may be an orphan") != std::string_view::npos;
}

// Made before anything acted: nothing is left open, whatever the storage.
bool before_any_effect(const ToolReply& result) {
  return !result &&
         (result.error().kind == ToolFailureKind::Obstacle || result.error().kind == ToolFailureKind::Refused);
}

// Keeps the failure's kind and yields a ToolReply, the alternative of ReplayStep that means the
// call must not run.
ToolReply failed_reply(ToolFailure failure) { return ToolReply(std::unexpected(std::move(failure))); }

}  // namespace

// A value that cannot be written becomes "null", so code that only measures the answer gets 4
// bytes and no error to handle.
std::string compact_reply_text(const json::Value& value) {
  auto text = json::write_json(value);
  return text ? std::move(*text) : std::string("null");
}

ToolFailure engine_refusal(std::string text) {
  // The gate's text is compared whole and before the wording scan, so it stays an obstacle
  // whatever words it contains. That matters because an obstacle leaves no receipt and its call ID
  // remains free.
  if (text == kGateRefusal) return {std::move(text), ToolFailureKind::Obstacle};
  if (text_leaves_effect_open(text)) return {std::move(text), ToolFailureKind::Uncertain};
  return {std::move(text), ToolFailureKind::Refused};
}

Outcome<std::string> canonical_tool_request(std::string_view tool, const json::Value& arguments) {
  // The tool name is inside the digested text, so equal arguments sent to two tools count as
  // different requests.
  auto text = json::write_json(Value::array({std::string(tool), arguments}));
  if (!text) return refuse(text.error().text());
  return std::move(*text);
}

std::string canonical_tool_call_digest(const ToolCall& call) {
  auto canonical = canonical_tool_request(call.tool, call.arguments);
  // The empty digest matches no digest that append_tool_receipt computed, so settling such a call
  // against a stored receipt ends in the conflicting-replay branch.
  return canonical ? fnv_digest_hex(*canonical) : std::string();
}

std::string tool_receipt_id(std::string_view namespace_text, std::string_view call_id) {
  return "native:" + std::string(namespace_text) + ":" + std::string(call_id);
}

std::string default_correlation_id(std::string_view receipt_id) {
  // Lengths are in bytes. An ID of 128 bytes is kept as it is; one of 129 becomes 7 bytes of
  // prefix plus 16 digits, 23 in all.
  if (receipt_id.size() <= 128) return std::string(receipt_id);
  return "native:" + fnv_digest_hex(receipt_id);
}

bool append_tool_receipt(ManagerSnapshot& snapshot, AgentId actor, std::string_view namespace_text,
                         std::string_view call_id, std::string_view canonical_request, ReceiptClass outcome_class,
                         std::string body) {
  ToolReceipt receipt;
  receipt.namespace_ = std::string(namespace_text);
  receipt.call_id = std::string(call_id);
  receipt.actor_id = actor;
  // The two digests answer different questions: canonical_digest identifies the request and is
  // compared on replay, while digest identifies the body and serves as the page revision in
  // run_result_tool.
  receipt.canonical_digest = fnv_digest_hex(canonical_request);
  receipt.class_ = outcome_class;
  receipt.digest = fnv_digest_hex(body);
  // The size and the digest are taken before the body is moved away on the next line; afterwards
  // the string's content is unspecified.
  receipt.total_bytes = body.size();
  receipt.body = std::move(body);
  return record_tool_receipt(snapshot, std::move(receipt));
}

ToolReply receipt_metadata_reply(ReceiptClass outcome_class, std::string_view receipt_id, std::string_view detail) {
  Value object{{"class", std::string(class_word(outcome_class))},
               {"body_unavailable", true},
               {"receipt_id", std::string(receipt_id)},
               {"detail", std::string(detail)}};
  if (outcome_class == ReceiptClass::Applied) return object;
  // Built from bare text, this failure has the kind Unclassified. For an uncertain receipt the
  // class word inside the JSON is what failed_call_class can still recognise.
  return std::unexpected(compact_reply_text(object));
}

ReplayStep replay_tool_call_receipt(const ManagerSnapshot& snapshot, AgentId actor, std::string_view namespace_text,
                                    const ToolCall& call) {
  // Retirement is tested before the lookup, so in a retired namespace even a call with a stored
  // receipt is refused here. Its receipt can still be read through run_result_tool, which looks it
  // up first.
  if (is_receipt_namespace_retired(snapshot, actor, namespace_text)) return failed_reply(tool_refusal(kRetiredNamespace));
  auto canonical = canonical_tool_request(call.tool, call.arguments);
  if (!canonical) return failed_reply(tool_refusal(canonical.error()));
  auto found = find_tool_receipt(snapshot, actor, namespace_text, call.call_id);
  // The only way to FreshCall: neither a live receipt nor a tombstone exists for this call ID.
  if (!found) return FreshCall{};
  const std::string digest = fnv_digest_hex(*canonical);
  const std::string receipt = tool_receipt_id(namespace_text, call.call_id);
  if (const auto* live = std::get_if<const ToolReceipt*>(&*found)) {
    const ToolReceipt& r = **live;
    // The same call ID with another tool or other arguments is refused instead of being answered
    // with the first call's result.
    if (r.canonical_digest != digest) return failed_reply(tool_refusal(kConflictingReplay));
    // A live receipt can outlast its body. Its class is still known, so the call is answered from
    // metadata and does not run again.
    if (!r.body) return receipt_metadata_reply(r.class_, receipt, kKnownCall);
    switch (r.class_) {
      case ReceiptClass::Uncertain: {
        std::string text = read_json_string(*r.body).value_or("stored uncertain outcome");
        // A stored text that already says so is not said twice.
        if (text.starts_with(kUncertainPrefix)) text.erase(0, kUncertainPrefix.size());
        return failed_reply(tool_uncertain(std::string(kUncertainPrefix) + text + "; reconcile before retrying"));
      }
      case ReceiptClass::Failed:
        return failed_reply(tool_refusal(read_json_string(*r.body).value_or("Stored tool failure")));
      case ReceiptClass::Applied: {
        // An applied body holds the reply value as JSON, so the repeated call gets a value back,
        // not a string containing JSON.
        auto value = json::read_json_value(*r.body);
        if (!value) return ToolReply(std::unexpected(value.error().text()));
        return ToolReply(std::move(*value));
      }
    }
  }
  // A tombstone keeps the canonical digest and the class, which is enough to tell a true repeat
  // from a conflicting one after the receipt itself is gone.
  const ReceiptTombstone& t = *std::get<const ReceiptTombstone*>(*found);
  if (t.canonical_digest != digest) return failed_reply(tool_refusal(kConflictingReplay));
  return receipt_metadata_reply(t.class_, receipt, kKnownCall);
}

// An explicit kind wins over the wording: a Refused failure whose text contains "uncertain" is
// still recorded as Failed. The text is searched only for Unclassified failures.
ReceiptClass failed_call_class(const ToolFailure& failure) {
  switch (failure.kind) {
    case ToolFailureKind::Obstacle:
    case ToolFailureKind::Refused: return ReceiptClass::Failed;
    case ToolFailureKind::Uncertain: return ReceiptClass::Uncertain;
    case ToolFailureKind::Unclassified: break;
  }
  return text_leaves_effect_open(failure.text) ? ReceiptClass::Uncertain : ReceiptClass::Failed;
}

std::optional<FailureReceipt> failure_receipt_for(const ManagerSnapshot& snapshot, AgentId actor,
                                                  std::optional<std::string_view> session_id, const ToolCall& call,
                                                  const ToolFailure& failure) {
  if (failure.kind == ToolFailureKind::Obstacle) return std::nullopt;
  // The namespace is found through the session, so a call without one has no key under which a
  // receipt could be stored.
  if (!session_id) return std::nullopt;
  auto namespace_text = find_session_receipt_namespace(snapshot, actor, *session_id);
  if (!namespace_text) return std::nullopt;
  if (is_receipt_namespace_retired(snapshot, actor, *namespace_text)) return std::nullopt;
  // A live receipt or a tombstone already under this call ID is left alone. Otherwise the failure
  // of a conflicting replay could displace the record of the call that really ran.
  if (find_tool_receipt(snapshot, actor, *namespace_text, call.call_id)) return std::nullopt;
  auto canonical = canonical_tool_request(call.tool, call.arguments);
  if (!canonical) return std::nullopt;
  FailureReceipt out;
  out.namespace_ = *namespace_text;
  out.canonical_request = std::move(*canonical);
  out.outcome_class = failed_call_class(failure);
  // Stored as a JSON string because the replay step reads failed and uncertain bodies with
  // read_json_string.
  out.body = json_string(failure.text);
  return out;
}

// The order of the checks decides the answer: read-only, retired, storage error, missing receipt,
// conflicting digest, and last the receipt itself. With a storage error, for instance, a receipt
// present in the snapshot is not consulted, so the call cannot settle as applied.
ToolCallOutcome settle_tool_call_outcome(const ManagerSnapshot& snapshot, std::string_view storage_error, AgentId actor,
                                         std::optional<std::string_view> session_id, std::string_view call_id,
                                         std::string_view canonical_digest, bool effectful, bool retired_at_call,
                                         const ToolReply& result) {
  ToolCallOutcome out;
  auto detail_only = [&](std::string_view outcome_class, std::string text, std::string receipt_id) {
    out.outcome_class = std::string(outcome_class);
    out.receipt_id = std::move(receipt_id);
    // The digest and size describe the detail text here, not a stored body, and must be taken
    // before the text is moved.
    out.digest = fnv_digest_hex(text);
    out.total_bytes = text.size();
    out.detail = std::move(text);
    return out;
  };
  if (!effectful) {
    if (result) {
      out.outcome_class = "applied";
      out.result = *result;
      // A read-only answer has no stored body, so its digest is that of a fixed word and is the
      // same for different results. Only total_bytes reflects the answer.
      out.digest = fnv_digest_hex("read-only");
      out.total_bytes = compact_reply_text(*result).size();
      return out;
    }
    return detail_only("failed", result.error().text, "");
  }
  std::string namespace_text;
  if (session_id)
    if (auto found = find_session_receipt_namespace(snapshot, actor, *session_id)) namespace_text = *found;
  // Without a session or namespace the middle part is empty: call "c7" gives "native::c7".
  const std::string receipt_id = tool_receipt_id(namespace_text, call_id);
  if (retired_at_call)
    return detail_only("failed", result ? std::string(kRetiredNamespace) : result.error().text, receipt_id);
  if (!storage_error.empty()) {
    // A refusal made before anything could act (the save gate's own among them, which
    // comes with a storage error) is no open outcome: it stands as it is, with no receipt.
    if (before_any_effect(result)) return detail_only("failed", result.error().text, "");
    return detail_only("uncertain", std::string(kCommitFailedPrefix) + std::string(storage_error), receipt_id);
  }
  auto found = namespace_text.empty() ? std::nullopt : find_tool_receipt(snapshot, actor, namespace_text, call_id);
  // Even a successful reply settles as uncertain when its receipt is missing. receipt_id stays
  // empty, since there is nothing to read back.
  if (!found) {
    // An obstacle stands as it is: it left no receipt, and the same call ID may run later.
    if (!result && result.error().kind == ToolFailureKind::Obstacle)
      return detail_only("failed", result.error().text, "");
    out.outcome_class = "uncertain";
    out.detail = "Effect may exist but its durable receipt is unavailable";
    out.digest = fnv_digest_hex(result ? std::string_view("read-only") : std::string_view(result.error().text));
    out.total_bytes = out.detail->size();
    return out;
  }
  std::string stored_digest, stored_canonical;
  ReceiptClass stored_class = ReceiptClass::Applied;
  std::uint64_t stored_total = 0;
  if (const auto* live = std::get_if<const ToolReceipt*>(&*found)) {
    stored_digest = (*live)->digest;
    stored_canonical = (*live)->canonical_digest;
    stored_class = (*live)->class_;
    stored_total = (*live)->total_bytes;
  } else {
    // A tombstone supplies no size here, so total_bytes is reported as 0.
    const ReceiptTombstone* t = std::get<const ReceiptTombstone*>(*found);
    stored_digest = t->digest;
    stored_canonical = t->canonical_digest;
    stored_class = t->class_;
  }
  if (stored_canonical != canonical_digest)
    return detail_only("failed", result ? std::string(kConflictingReplay) : result.error().text, receipt_id);
  // From here on the receipt decides the class and the reply only supplies text. A call whose
  // reply failed after its effect was recorded still settles as applied.
  out.outcome_class = std::string(class_word(stored_class));
  out.receipt_id = receipt_id;
  out.digest = stored_digest;
  out.total_bytes = stored_total;
  if (stored_class == ReceiptClass::Applied) {
    if (result) {
      out.result = *result;
    } else {
      out.result = Value{{"class", "applied"},
                         {"receipt_id", receipt_id},
                         {"total_bytes", stored_total},
                         {"digest", stored_digest},
                         {"body_unavailable_inline", true},
                         {"detail", "Effect applied; its inline body is unavailable: " + result.error().text +
                                        ". Read the durable body with kestrane_result."}};
    }
  } else if (result) {
    // The reverse case: the reply looks like a success but the receipt says failed or uncertain.
    // The reply is left out and the agent is sent to the durable body.
    const std::string word(class_word(stored_class));
    out.detail = word + ": durable receipt " + receipt_id + " records this call as " + word +
                 " and its body is not inline; read it with kestrane_result before retrying";
  } else {
    out.detail = result.error().text;
  }
  return out;
}

ToolReply describe_receipt_outcome(const ManagerSnapshot& snapshot, std::string_view storage_error, AgentId actor,
                                   std::optional<std::string_view> session_id, const ToolCall& call, bool effectful,
                                   bool retired_at_call, const ToolReply& result) {
  // A read-only answer has no receipt to point at; its size is bounded by its own tool.
  if (!effectful) return result;
  const ToolCallOutcome outcome = settle_tool_call_outcome(snapshot, storage_error, actor, session_id, call.call_id,
                                                           canonical_tool_call_digest(call), effectful,
                                                           retired_at_call, result);
  // Measures the reply in hand, not the stored body: 262143 bytes still go inline, 262144 do not.
  const bool large = answer_bytes(result) >= kCodexInlineLimit;
  if (!large) {
    if (outcome.outcome_class == "failed" && outcome.detail) return std::unexpected(*outcome.detail);
    if (outcome.outcome_class == "applied" && outcome.result) return *outcome.result;
  }
  // Reached by large answers of every class and by uncertain outcomes of any size, so a small
  // uncertain failure is also wrapped in the metadata object.
  std::string detail = outcome.outcome_class == "applied" ? "Effect applied; read the durable receipt body."
                       : outcome.outcome_class == "failed"
                           ? "Effect did not happen; read the durable receipt failure."
                           : "Effect may exist; reconcile the durable receipt before retrying.";
  Value object{{"class", outcome.outcome_class},     {"receipt_id", outcome.receipt_id},
               {"total_bytes", outcome.total_bytes}, {"digest", outcome.digest},
               {"body_unavailable_inline", large},   {"detail", std::move(detail)}};
  if (outcome.outcome_class == "applied") return object;
  return std::unexpected(compact_reply_text(object));
}

Outcome<std::string> result_tool_namespace(const ManagerSnapshot& snapshot, AgentId actor,
                                           std::string_view caller_namespace, const json::Value& arguments) {
  // Arguments of the wrong shape are not refused here; run_result_tool does that with its own
  // message.
  if (!arguments.is_object()) return std::string(caller_namespace);
  auto given = arguments.find("namespace");
  if (given == arguments.end() || !given->is_string()) return std::string(caller_namespace);
  const std::string& name = given->get_ref<const std::string&>();
  if (name == caller_namespace) return name;
  // Only ownership is checked, not retirement, so receipts in an old namespace of the same agent
  // stay readable.
  for (const auto& ns : snapshot.receipt_namespaces)
    if (ns.actor_id == actor && ns.namespace_ == name) return name;
  return refuse("Receipt namespace does not belong to the calling agent");
}

ToolReply run_result_tool(const ManagerSnapshot& snapshot, AgentId actor, std::string_view namespace_text,
                          const json::Value& arguments) {
  if (!arguments.is_object()) return std::unexpected(std::string("kestrane_result expects an object"));
  // Unknown keys are refused, so a misspelt "ofset" does not silently return the first page again.
  for (const auto& [key, value] : arguments.items())
    if (key != "call_id" && key != "namespace" && key != "offset" && key != "limit" && key != "revision")
      return std::unexpected(std::string("kestrane_result accepts call_id, namespace, offset, limit and revision"));
  auto call = arguments.find("call_id");
  if (call == arguments.end() || !call->is_string() || call->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("Supply call_id"));
  const std::string& call_id = call->get_ref<const std::string&>();
  auto found = find_tool_receipt(snapshot, actor, namespace_text, call_id);
  if (!found) {
    if (is_receipt_namespace_retired(snapshot, actor, namespace_text))
      return std::unexpected(std::string(
          "refused, no effect: this receipt namespace is permanently retired; reconcile from durable receipt metadata "
          "and use a new namespace and call ID for a deliberately new action"));
    return std::unexpected(std::string("Receipt not found in the calling namespace"));
  }
  if (const auto* tombstone = std::get_if<const ReceiptTombstone*>(&*found))
    return Value{{"class", std::string(class_word((*tombstone)->class_))},
                 {"body_unavailable", true},
                 {"digest", (*tombstone)->digest},
                 {"detail", "Receipt body was evicted; this tombstone prevents replay."}};
  // A live receipt without its body is answered as a reply, not a failure, even when its class is
  // failed: the read itself succeeded.
  const ToolReceipt& receipt = *std::get<const ToolReceipt*>(*found);
  if (!receipt.body)
    return Value{{"class", std::string(class_word(receipt.class_))},
                 {"body_unavailable", true},
                 {"total_bytes", receipt.total_bytes},
                 {"digest", receipt.digest}};
  const std::string& body = *receipt.body;
  const std::size_t length = body.size();
  std::uint64_t offset = 0;
  if (auto given = arguments.find("offset"); given != arguments.end())
    offset = unsigned_value(*given).value_or(0);
  // An offset equal to the length is valid and gives an empty page with eof set; the "offset <
  // length" test also keeps body[offset] in range. An offset inside a multi-byte character is
  // refused because the page would start with broken UTF-8.
  if (offset > length ||
      (offset > 0 && offset < length && text::is_utf8_continuation(static_cast<unsigned char>(body[offset]))))
    return std::unexpected(std::string("Invalid receipt offset"));
  // Later pages must name the body digest given as "revision" on an earlier page, so pages of two
  // different bodies are not joined.
  if (offset > 0) {
    auto revision = arguments.find("revision");
    if (revision == arguments.end() || !revision->is_string() || revision->get_ref<const std::string&>() != receipt.digest)
      return std::unexpected(std::string("Receipt revision changed or is missing; restart at offset 0"));
  }
  // The lower bound of 4 is the longest UTF-8 character, so moving the end back to a character
  // boundary cannot empty a page and next_offset advances.
  std::uint64_t limit = 8192;
  if (auto given = arguments.find("limit"); given != arguments.end())
    if (auto number = unsigned_value(*given)) limit = std::clamp<std::uint64_t>(*number, 4, 32768);
  // The sum cannot overflow, as offset is at most the body length and limit at most 32768. The end
  // then backs off to a character boundary: with limit 4 and a two-byte character at bytes 3 and
  // 4, end goes from 4 to 3 and the next page starts at 3.
  std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(length, offset + limit));
  while (end < length && end > offset && text::is_utf8_continuation(static_cast<unsigned char>(body[end]))) --end;
  return Value{{"class", std::string(class_word(receipt.class_))},
               {"receipt_id", tool_receipt_id(namespace_text, call_id)},
               {"content", body.substr(static_cast<std::size_t>(offset), end - static_cast<std::size_t>(offset))},
               {"offset", offset},
               {"next_offset", end < length ? Value(end) : Value(nullptr)},
               {"eof", end == length},
               {"total_bytes", length},
               {"revision", receipt.digest},
               {"effective_limit", limit},
               {"digest", receipt.digest}};
}

}  // namespace kestrane::manager
