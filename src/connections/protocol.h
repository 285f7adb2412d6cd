// The sidecar protocol and the records of application connections: the request lines the
// runtime writes to a connection's Node sidecar, the response envelope it reads back with
// its checks and the two responses made up locally, the result records of the commands,
// the argument records of the four application tools, and the text rules every
// application record obeys (identifiers, bounded texts, cut error texts).
//
// Everything here is plain data and pure functions: no I/O, no locks. Request lines are
// compact JSON with absent optional members left out (unlike the program's own records,
// which write null); response lines and results are read strictly, unknown keys refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/content.h"
#include "json/error.h"
#include "platform/secret_bytes.h"
#include "tools/bridge.h"

namespace kestrane::connections {

using tools::OutcomeClass;
using tools::outcome_class_name;

// Where a connection stands. disconnected: registered, no sidecar work (after
// registration and after a disconnect); connecting: a connect is under way; connected:
// the sidecar accepted the connect and sessions may open; failed: the connect failed or
// was refused, or the sidecar stopped (the last error says why).
enum class ConnectionPhase : std::uint8_t { disconnected, connecting, connected, failed };
inline constexpr std::array<std::string_view, 4> kConnectionPhaseNames{"disconnected", "connecting", "connected",
                                                                       "failed"};
constexpr std::string_view phase_name(ConnectionPhase p) { return kConnectionPhaseNames[static_cast<std::size_t>(p)]; }

// The outcome class of a name, or the reader's unknown-variant refusal.
std::expected<OutcomeClass, std::string> read_outcome_class(std::string_view name);

// ---------------------------------------------------------------------------
// Errors and text rules
// ---------------------------------------------------------------------------

inline constexpr std::size_t kErrorTextLimit = 2048;
inline constexpr std::size_t kOutsideTextLimit = 1024;  // last errors, made-up response messages
inline constexpr std::size_t kIdentifierLimit = 128;
inline constexpr std::size_t kToolCallIdLimit = 48;

// The error of every runtime operation: a message of at most 2048 bytes (cut on a
// character boundary) and what the failure means for the caller's request.
struct ApplicationError {
  std::string message;
  OutcomeClass cls = OutcomeClass::refused_no_effect;
  bool operator==(const ApplicationError&) const = default;
};
template <class T>
using AppResult = std::expected<T, ApplicationError>;

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string cut_text(std::string_view text, std::size_t limit);
inline std::string cut_error_text(std::string_view text) { return cut_text(text, kErrorTextLimit); }
ApplicationError app_error(std::string_view message, OutcomeClass cls);
inline ApplicationError refused(std::string_view message) { return app_error(message, OutcomeClass::refused_no_effect); }
inline ApplicationError uncertain_error(std::string_view message) {
  return app_error(message, OutcomeClass::uncertain);
}

// "Application runtime state is unavailable": a lock a runtime operation needs is unusable.
inline constexpr std::string_view kStateUnavailable = "Application runtime state is unavailable";

// 1-128 bytes, each 0x21-0x7E; else "{label} must be 1-128 visible ASCII bytes without whitespace".
std::optional<std::string> check_identifier(std::string_view label, std::string_view value);
bool is_visible_ascii(std::string_view value, std::size_t limit);
// Not blank once Unicode white space is trimmed, at most `limit` bytes, no NUL; else
// "{label} must be 1-{limit} bytes".
std::optional<std::string> check_bounded_text(std::string_view label, std::string_view value, std::size_t limit);
// The same rule with the runtime's wording "Invalid bounded {label}" (ASCII white space trimmed).
std::optional<std::string> check_bounded_input(std::string_view label, std::string_view value, std::size_t limit);
// 1-48 visible ASCII bytes; else "Tool call ID must be 1-48 visible ASCII bytes".
std::optional<ApplicationError> check_tool_call_id(std::string_view id);

// The compact JSON text of a value: no white space, object keys in byte order.
std::string compact_value(const json::Value& value);

// ---------------------------------------------------------------------------
// Request lines
// ---------------------------------------------------------------------------

inline constexpr std::size_t kRequestTextLimit = 65535;   // the JSON text of one request
inline constexpr std::size_t kResponseLineLimit = 262144;  // one response line with its line feed

enum class ConnectMode : std::uint8_t { pair, reconnect };
inline constexpr std::array<std::string_view, 2> kConnectModeNames{"pair", "reconnect"};

// The pairing of a "pair" connect. The token is a one-time secret: it lives in wiped
// memory and reaches nothing but the request line.
struct SidecarPairing {
  std::string endpoint;
  platform::SecretBytes connection_token;
  std::optional<std::string> expires_at;
};

struct SessionIdentity {
  std::string mode = "local_ephemeral_agent";
  std::string agent_id;
  std::string display_name;
  bool visibly_agent = true;
};

struct ConnectCommand {
  std::string rerari_key;
  ConnectMode mode = ConnectMode::pair;
  std::optional<std::string> discovery_path;
  std::optional<std::string> credential_path;
  std::optional<SidecarPairing> pairing;
};
struct OpenSessionCommand {
  std::string session_id;
  std::uint64_t generation = 0;
  std::string stream_id;
  SessionIdentity identity;
  std::vector<std::string> requested_capabilities;
  std::string client_name;
  std::string client_version;
};
struct ListActionsCommand {
  std::string session_id;
  std::uint64_t generation = 0;
};
struct ObserveCommand {
  std::string session_id;
  std::uint64_t generation = 0;
  std::uint64_t after_revision = 0;
  std::uint64_t limit = 0;
};
struct InvokeCommand {
  std::string session_id;
  std::uint64_t generation = 0;
  std::string action_name;
  std::uint64_t definition_revision = 0;
  json::Value arguments;
  std::string action_request_id;
  std::optional<std::uint64_t> expected_revision;
  std::optional<std::string> idempotency_key;
};
struct CloseSessionCommand {
  std::string session_id;
  std::uint64_t generation = 0;
  std::string reason;
};
struct DisconnectCommand {};

using SidecarCommand = std::variant<ConnectCommand, OpenSessionCommand, ListActionsCommand, ObserveCommand,
                                    InvokeCommand, CloseSessionCommand, DisconnectCommand>;
inline constexpr std::array<std::string_view, 7> kCommandNames{
    "connect", "open_session", "list_actions", "observe", "invoke", "close_session", "disconnect"};
std::string_view command_name(const SidecarCommand& command);
// list_actions and observe only read; every other command may change the application.
bool is_read_only(const SidecarCommand& command);

struct SidecarRequest {
  std::uint32_t version = 1;
  std::string request_id;
  SidecarCommand command;
};

// The request with version 1, or the identifier rule's refusal (label "request ID").
std::expected<SidecarRequest, std::string> make_sidecar_request(std::string request_id, SidecarCommand command);
// The request as one line: compact JSON and a line feed, at most 65,536 bytes; a longer
// text is refused with "Sidecar request exceeds the 65536 byte line bound".
std::expected<std::string, std::string> encode_sidecar_request(const SidecarRequest& request);

// "{base}:{command}", or "{base}:{command}:a{agent}:g{generation}"; the base must pass
// the tool call ID rule and the result may not exceed 128 bytes.
struct AgentGeneration {
  std::uint64_t agent = 0;
  std::uint64_t generation = 0;
};
AppResult<std::string> derive_sidecar_request_id(std::string_view base, std::string_view command,
                                                 std::optional<AgentGeneration> agent = std::nullopt);

// ---------------------------------------------------------------------------
// Responses
// ---------------------------------------------------------------------------

struct SidecarErrorBody {
  std::string code;
  std::string message;
  bool retryable = false;
  bool operator==(const SidecarErrorBody&) const = default;
};

struct SidecarResponse {
  std::uint32_t version = 0;
  std::string request_id;
  bool ok = false;
  OutcomeClass outcome = OutcomeClass::refused_no_effect;
  std::optional<json::Value> result;
  std::optional<SidecarErrorBody> error;
  bool operator==(const SidecarResponse&) const = default;
};

// One line of a sidecar's standard output (its line feed removed); whitespace may follow
// the object, nothing else.
json::Result<SidecarResponse> read_sidecar_response(std::string_view line);
// Nothing, or the first failed check: version 1, the request ID byte for byte, no error
// on success, an error on failure.
std::optional<std::string> check_sidecar_response(std::string_view expected_request_id,
                                                  const SidecarResponse& response);
// Made up when a request never reached the sidecar (refused_no_effect, retryable) or was
// written without an answer (uncertain, not retryable); the message cut to 1024 bytes.
inline constexpr std::string_view kRefusedBeforeWrite = "sidecar/refused_before_write";
inline constexpr std::string_view kOutcomeUnknown = "sidecar/outcome_unknown";
SidecarResponse refused_before_write_response(std::string_view request_id, std::string_view message);
SidecarResponse outcome_unknown_response(std::string_view request_id, std::string_view message);
// {"errorCode", "hasResult", "ok", "outcome", "requestId"}.
json::Value summarize_sidecar_outcome(const SidecarResponse& response);
// The error a response that did not succeed stands for: "{code}: {message}" (or "Sidecar
// operation failed without an error body") in the response's class. A response that
// failed cannot have completed or been accepted: those two classes become uncertain.
ApplicationError failed_response_error(const SidecarResponse& response);

// ---------------------------------------------------------------------------
// Result records (read from a successful response's result value)
// ---------------------------------------------------------------------------

struct AdvertisedAction {
  std::string action_name;
  std::uint64_t definition_revision = 0;
  std::string description;
  std::string semantics;
  std::string required_capability;
  bool cancellable = false;
  json::Value parameters_schema;
  json::Value result_schema;
  bool operator==(const AdvertisedAction&) const = default;
};

struct ApplicationObservation {
  std::string kind;
  std::uint64_t revision = 0;
  std::optional<std::uint64_t> base_revision;
  std::optional<std::uint64_t> server_tick;
  json::Value payload;
  std::optional<std::string> reason;
  bool operator==(const ApplicationObservation&) const = default;
};

struct OpenSessionResult {
  std::string session_id;
  std::uint64_t generation = 0;
  std::string stream_id;
  std::vector<std::string> granted_capabilities;
  json::Value state;
};
struct ActionsResult {
  std::string session_id;
  std::uint64_t generation = 0;
  std::uint64_t action_revision = 0;
  std::vector<AdvertisedAction> actions;
};
struct ObserveResult {
  std::string session_id;
  std::uint64_t generation = 0;
  std::uint64_t current_revision = 0;
  bool resync_required = false;
  std::vector<json::Value> observations;
};
struct InvokeResult {
  std::string session_id;
  std::uint64_t generation = 0;
  json::Value action_result;
};

json::Result<OpenSessionResult> read_open_session_result(json::Value value);
json::Result<ActionsResult> read_actions_result(json::Value value);
json::Result<AdvertisedAction> read_advertised_action(json::Value value);
json::Result<ObserveResult> read_observe_result(json::Value value);
json::Result<ApplicationObservation> read_application_observation(json::Value value);
json::Result<InvokeResult> read_invoke_result(json::Value value);
// Four u64 values in a JSON array, nothing else: a history position.
json::Result<std::array<std::uint64_t, 4>> read_position(json::Value value);
// One element of an observe result's "observations": an object only; a "resync_required"
// element without "revision" takes its "currentRevision" as the revision.
std::expected<ApplicationObservation, std::string> read_sidecar_observation(json::Value element);

// The compact JSON text of an observation with all six keys (absent values null), the
// form its 32,768-byte bound is measured in.
std::string compact_observation(const ApplicationObservation& observation);

// ---------------------------------------------------------------------------
// Tool arguments and results
// ---------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 4> kApplicationTools{"application_connections", "application_actions",
                                                                   "application_observe", "application_invoke"};
bool is_application_tool(std::string_view name);

struct ConnectionsArguments {};
struct ActionsArguments {
  std::string connection_id;
};
struct ObserveArguments {
  std::string connection_id;
  std::uint64_t after_revision = 0;
  std::uint64_t limit = 64;
};
struct InvokeArguments {
  std::string connection_id;
  std::string action_name;
  std::uint64_t definition_revision = 0;
  json::Value arguments;
  std::optional<std::uint64_t> expected_revision;
  std::optional<std::string> idempotency_key;
};
using ToolArguments = std::variant<ConnectionsArguments, ActionsArguments, ObserveArguments, InvokeArguments>;

inline constexpr std::string_view kMalformedArguments = "Malformed application tool arguments";
// Reads the arguments of the named tool (one of the four); any failure is
// "Malformed application tool arguments".
std::expected<ToolArguments, std::string> read_application_tool_arguments(std::string_view tool,
                                                                          json::Value arguments);

// One connection as the "application_connections" tool reports it.
struct ConnectionSummary {
  std::string connection_id;
  std::string display_name;
  std::optional<std::string> last_error;
  std::uint64_t session_count = 0;
  bool eligible = false;
  ConnectionPhase phase = ConnectionPhase::disconnected;
  bool operator==(const ConnectionSummary&) const = default;
};

struct ObservationBatch {
  std::vector<ApplicationObservation> observations;
  std::uint64_t current_revision = 0;
  bool resync_required = false;
};

// The outcome of one invocation: the action request ID, its class, the action's result
// (with completed only) and why it did not complete, when known.
struct InvocationOutcome {
  std::string request_id;
  OutcomeClass cls = OutcomeClass::uncertain;
  std::optional<json::Value> result;
  std::optional<std::string> error;
  bool operator==(const InvocationOutcome&) const = default;
};

json::Value connection_summary_to_json(const ConnectionSummary& summary);
json::Value advertised_action_to_json(const AdvertisedAction& action);
json::Value observation_to_json(const ApplicationObservation& observation);
json::Value observation_batch_to_json(const ObservationBatch& batch);
json::Value invocation_outcome_to_json(const InvocationOutcome& outcome);

// The successful result of one application tool call: {"result": ..., "tool": name}.
using DispatchOutput = std::variant<std::vector<ConnectionSummary>, std::vector<AdvertisedAction>, ObservationBatch,
                                    InvocationOutcome>;
json::Value write_application_dispatch_output(const DispatchOutput& output);

}  // namespace kestrane::connections
