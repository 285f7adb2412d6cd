/*
 * Translates between the typed messages of the application connections and their JSON text, in two
 * directions: requests to and responses from the sidecar, and arguments and results of the
 * application tools. A request is built by make_sidecar_request, which checks its ID, and becomes
 * one newline-ended line in encode_sidecar_request. A response is parsed by read_sidecar_response
 * and then has to pass check_sidecar_response, because parsing alone does not compare IDs or match
 * ok against error. The Record tables drive the typed reads, while requests and tool output are
 * written key by key. The functions keep no state between calls.
 */
#include "connections/protocol.h"

#include <fmt/format.h>

#include <utility>

#include "json/record.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kc = kestrane::connections;

namespace kestrane::json {

// Each Record maps C++ members to the exact key names on the wire, so renaming a member is
// harmless but changing a quoted name changes the protocol. Unknown::refuse makes a key outside
// the table an error instead of something silently ignored.
template <>
struct Record<kc::SidecarErrorBody> {
  static constexpr std::string_view name = "SidecarErrorBody";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&kc::SidecarErrorBody::code>("code"), field<&kc::SidecarErrorBody::message>("message"),
                 field<&kc::SidecarErrorBody::retryable>("retryable")};
};
// result and error may be absent here, because which of them belongs depends on ok. That
// cross-field rule cannot be expressed in the table and is left to check_sidecar_response.
template <>
struct Record<kc::SidecarResponse> {
  static constexpr std::string_view name = "SidecarResponse";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&kc::SidecarResponse::version>("version"),
                                            field<&kc::SidecarResponse::request_id>("requestId"),
                                            field<&kc::SidecarResponse::ok>("ok"),
                                            field<&kc::SidecarResponse::outcome>("outcome"),
                                            field<&kc::SidecarResponse::result>("result", optional_defaulted),
                                            field<&kc::SidecarResponse::error>("error", optional_defaulted)};
};
// No field has a default, so an action that lacks even its description is refused as a whole.
// advertised_action_to_json writes the same eight names back out and has to be kept in step with
// this table.
template <>
struct Record<kc::AdvertisedAction> {
  static constexpr std::string_view name = "AdvertisedAction";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&kc::AdvertisedAction::action_name>("actionName"),
                                            field<&kc::AdvertisedAction::definition_revision>("definitionRevision"),
                                            field<&kc::AdvertisedAction::description>("description"),
                                            field<&kc::AdvertisedAction::semantics>("semantics"),
                                            field<&kc::AdvertisedAction::required_capability>("requiredCapability"),
                                            field<&kc::AdvertisedAction::cancellable>("cancellable"),
                                            field<&kc::AdvertisedAction::parameters_schema>("parametersSchema"),
                                            field<&kc::AdvertisedAction::result_schema>("resultSchema")};
};
// Only kind and revision are required. A resync notice may arrive with its number under
// currentRevision, a key this table does not list, so read_sidecar_observation renames it before
// the read. The table also serves compact_observation, which writes through it.
template <>
struct Record<kc::ApplicationObservation> {
  static constexpr std::string_view name = "ApplicationObservation";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&kc::ApplicationObservation::kind>("kind"),
                 field<&kc::ApplicationObservation::revision>("revision"),
                 field<&kc::ApplicationObservation::base_revision>("baseRevision", optional_defaulted),
                 field<&kc::ApplicationObservation::server_tick>("serverTick", optional_defaulted),
                 field<&kc::ApplicationObservation::payload>("payload", defaulted),
                 field<&kc::ApplicationObservation::reason>("reason", optional_defaulted)};
};
// sessionId and generation come back in the results of opening, listing, observing and invoking.
// They are the same pair the session commands send, which lets a caller tell which opening of a
// session a result belongs to.
template <>
struct Record<kc::OpenSessionResult> {
  static constexpr std::string_view name = "OpenSessionResult";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&kc::OpenSessionResult::session_id>("sessionId"),
                 field<&kc::OpenSessionResult::generation>("generation"),
                 field<&kc::OpenSessionResult::stream_id>("streamId"),
                 field<&kc::OpenSessionResult::granted_capabilities>("grantedCapabilities"),
                 field<&kc::OpenSessionResult::state>("state")};
};
template <>
struct Record<kc::ActionsResult> {
  static constexpr std::string_view name = "ActionsResult";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&kc::ActionsResult::session_id>("sessionId"),
                                            field<&kc::ActionsResult::generation>("generation"),
                                            field<&kc::ActionsResult::action_revision>("actionRevision"),
                                            field<&kc::ActionsResult::actions>("actions")};
};
// observations is read as a whole with the rest of the result, so how its elements are typed
// matters: the renaming of resync notices happens in read_sidecar_observation, element by element,
// and not through this table.
template <>
struct Record<kc::ObserveResult> {
  static constexpr std::string_view name = "ObserveResult";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&kc::ObserveResult::session_id>("sessionId"),
                                            field<&kc::ObserveResult::generation>("generation"),
                                            field<&kc::ObserveResult::current_revision>("currentRevision"),
                                            field<&kc::ObserveResult::resync_required>("resyncRequired"),
                                            field<&kc::ObserveResult::observations>("observations")};
};
template <>
struct Record<kc::InvokeResult> {
  static constexpr std::string_view name = "InvokeResult";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&kc::InvokeResult::session_id>("sessionId"),
                                            field<&kc::InvokeResult::generation>("generation"),
                                            field<&kc::InvokeResult::action_result>("actionResult")};
};
// An empty field list still does work: an empty object is accepted, while an object with a key in
// it is refused.
template <>
struct Record<kc::ConnectionsArguments> {
  static constexpr std::string_view name = "ConnectionsArguments";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{};
};
// The tool argument tables use snake_case names, unlike the camelCase of the sidecar messages, so
// names must not be copied from one group to the other.
template <>
struct Record<kc::ActionsArguments> {
  static constexpr std::string_view name = "ActionsArguments";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields = Fields{field<&kc::ActionsArguments::connection_id>("connection_id")};
};
// after_revision and limit may be left out, in which case the defaults of ObserveArguments itself
// apply.
template <>
struct Record<kc::ObserveArguments> {
  static constexpr std::string_view name = "ObserveArguments";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&kc::ObserveArguments::connection_id>("connection_id"),
                 field<&kc::ObserveArguments::after_revision>("after_revision", defaulted),
                 field<&kc::ObserveArguments::limit>("limit", defaulted)};
};
// expected_revision and idempotency_key may be absent and then stay unset. write_fields for
// InvokeCommand likewise leaves out an unset one, so no placeholder value is needed for "not
// given".
template <>
struct Record<kc::InvokeArguments> {
  static constexpr std::string_view name = "InvokeArguments";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&kc::InvokeArguments::connection_id>("connection_id"),
                 field<&kc::InvokeArguments::action_name>("action_name"),
                 field<&kc::InvokeArguments::definition_revision>("definition_revision"),
                 field<&kc::InvokeArguments::arguments>("arguments"),
                 field<&kc::InvokeArguments::expected_revision>("expected_revision", optional_defaulted),
                 field<&kc::InvokeArguments::idempotency_key>("idempotency_key", optional_defaulted)};
};

}  // namespace kestrane::json

namespace kestrane::connections {

std::expected<OutcomeClass, std::string> read_outcome_class(std::string_view name) {
  // The name is wrapped as a JSON string and read by the same codec that reads outcome in a
  // response, so both accept the same spellings and no second name table is needed.
  auto read = json::read_value<OutcomeClass>(json::Value(std::string(name)));
  if (!read) return std::unexpected(read.error().message);
  return *read;
}

// --- text rules --------------------------------------------------------------

std::string cut_text(std::string_view text, std::size_t limit) {
  // The cut goes through utf8_prefix because a plain byte cut could split a multi-byte character
  // and leave text that is not valid UTF-8.
  return std::string(text::utf8_prefix(text, limit));
}

// The message is cut here, so callers can pass text whose length they do not control, such as the
// sidecar's own message in failed_response_error.
ApplicationError app_error(std::string_view message, OutcomeClass cls) {
  return ApplicationError{cut_error_text(message), cls};
}

bool is_visible_ascii(std::string_view value, std::size_t limit) {
  if (value.empty() || value.size() > limit) return false;
  // The range 0x21 to 0x7E leaves out space, control characters and DEL. The bytes of a multi-byte
  // UTF-8 character are all 0x80 or above, so non-ASCII text is refused too. The byte length
  // therefore equals the character count of an accepted value.
  for (unsigned char c : value)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

std::optional<std::string> check_identifier(std::string_view label, std::string_view value) {
  if (is_visible_ascii(value, kIdentifierLimit)) return std::nullopt;
  return fmt::format("{} must be 1-{} visible ASCII bytes without whitespace", label, kIdentifierLimit);
}

std::optional<std::string> check_bounded_text(std::string_view label, std::string_view value, std::size_t limit) {
  // Trimming serves only to refuse text that is all white space. The limit applies to the
  // untrimmed bytes, so with a limit of 4 the five bytes " abc " are refused although "abc" would
  // fit. An embedded NUL is refused as well.
  if (!text::trim_white_space(value).empty() && value.size() <= limit && value.find('\0') == std::string_view::npos)
    return std::nullopt;
  return fmt::format("{} must be 1-{} bytes", label, limit);
}

// Applies the same test as check_bounded_text but with another wording, which does not state the
// limit. A change to the rule has to be made in both.
std::optional<std::string> check_bounded_input(std::string_view label, std::string_view value, std::size_t limit) {
  if (!text::trim_white_space(value).empty() && value.size() <= limit && value.find('\0') == std::string_view::npos)
    return std::nullopt;
  return fmt::format("Invalid bounded {}", label);
}

// Differs from check_identifier in its own limit and in returning an ApplicationError, so the
// refusal carries an outcome class and not just text.
std::optional<ApplicationError> check_tool_call_id(std::string_view id) {
  if (is_visible_ascii(id, kToolCallIdLimit)) return std::nullopt;
  return refused(fmt::format("Tool call ID must be 1-{} visible ASCII bytes", kToolCallIdLimit));
}

std::string compact_value(const json::Value& value) {
  std::string out;
  json::TextWriter w(out, json::Style::compact);
  json::Codec<json::Value>::write(w, value, {});
  return out;
}

// --- requests ----------------------------------------------------------------

std::string_view command_name(const SidecarCommand& command) { return kCommandNames[command.index()]; }

bool is_read_only(const SidecarCommand& command) {
  // The list names the reading commands, so a newly added command counts as not read-only until it
  // is entered here. Opening and closing a session count as changes.
  return std::holds_alternative<ListActionsCommand>(command) || std::holds_alternative<ObserveCommand>(command);
}

std::expected<SidecarRequest, std::string> make_sidecar_request(std::string request_id, SidecarCommand command) {
  if (auto refusal = check_identifier("request ID", request_id)) return std::unexpected(std::move(*refusal));
  // The 1 is the protocol version, the same number check_sidecar_response demands in the answer.
  return SidecarRequest{1, std::move(request_id), std::move(command)};
}

namespace {

// Writes the members of the outermost object. first is shared by all its keys, so the writer knows
// when a separator is due, whichever function writes the next one. A nested object needs a flag of
// its own, or its first key would be treated as a later one.
struct LineWriter {
  json::TextWriter w;
  bool first = true;
  void key(std::string_view k) { w.key(first, k); }
  void text(std::string_view k, std::string_view v) {
    key(k);
    w.string(v);
  }
  void number(std::string_view k, std::uint64_t v) {
    key(k);
    w.u64(v);
  }
};

void write_fields(LineWriter& out, const ConnectCommand& c) {
  out.text("rerariKey", c.rerari_key);
  out.text("mode", kConnectModeNames[static_cast<std::size_t>(c.mode)]);
  // An unset path is left out entirely instead of being written as null. The same holds for
  // pairing and, within it, expiresAt.
  if (c.discovery_path) out.text("discoveryPath", *c.discovery_path);
  if (c.credential_path) out.text("credentialPath", *c.credential_path);
  if (c.pairing) {
    out.key("pairing");
    out.w.begin_object();
    // This local flag belongs to the pairing object. out.first has to stay as it is, since it
    // describes the outer object, which is still open.
    bool first = true;
    out.w.key(first, "endpoint");
    out.w.string(c.pairing->endpoint);
    out.w.key(first, "connectionToken");
    // The token is copied into the line as plain text, so from here on the encoded line is as
    // secret as the token and its holder has to treat it so.
    out.w.string(c.pairing->connection_token.view());
    if (c.pairing->expires_at) {
      out.w.key(first, "expiresAt");
      out.w.string(*c.pairing->expires_at);
    }
    // The argument says whether the container was empty. It is false here because endpoint and
    // connectionToken are written in every case.
    out.w.end_object(false);
  }
}
void write_fields(LineWriter& out, const OpenSessionCommand& c) {
  out.text("sessionId", c.session_id);
  out.number("generation", c.generation);
  out.text("streamId", c.stream_id);
  out.key("identity");
  out.w.begin_object();
  bool first = true;
  out.w.key(first, "mode");
  out.w.string(c.identity.mode);
  out.w.key(first, "agentId");
  out.w.string(c.identity.agent_id);
  out.w.key(first, "displayName");
  out.w.string(c.identity.display_name);
  out.w.key(first, "visiblyAgent");
  out.w.boolean(c.identity.visibly_agent);
  out.w.end_object(false);
  out.key("requestedCapabilities");
  out.w.begin_array();
  bool first_cap = true;
  for (const std::string& cap : c.requested_capabilities) {
    out.w.element(first_cap);
    out.w.string(cap);
  }
  // Unlike the objects, this list can be empty, so the flag is worked out from the vector. The key
  // is written even then, giving an empty array.
  out.w.end_array(c.requested_capabilities.empty());
  out.text("clientName", c.client_name);
  out.text("clientVersion", c.client_version);
}
void write_fields(LineWriter& out, const ListActionsCommand& c) {
  out.text("sessionId", c.session_id);
  out.number("generation", c.generation);
}
void write_fields(LineWriter& out, const ObserveCommand& c) {
  out.text("sessionId", c.session_id);
  out.number("generation", c.generation);
  out.number("afterRevision", c.after_revision);
  out.number("limit", c.limit);
}
void write_fields(LineWriter& out, const InvokeCommand& c) {
  out.text("sessionId", c.session_id);
  out.number("generation", c.generation);
  out.text("actionName", c.action_name);
  out.number("definitionRevision", c.definition_revision);
  out.key("arguments");
  // The arguments go in as nested JSON and not as a quoted string, written by the same codec as in
  // compact_value.
  json::Codec<json::Value>::write(out.w, c.arguments, {});
  out.text("actionRequestId", c.action_request_id);
  if (c.expected_revision) out.number("expectedRevision", *c.expected_revision);
  if (c.idempotency_key) out.text("idempotencyKey", *c.idempotency_key);
}
void write_fields(LineWriter& out, const CloseSessionCommand& c) {
  out.text("sessionId", c.session_id);
  out.number("generation", c.generation);
  out.text("reason", c.reason);
}
// Disconnect has no fields beyond version, requestId and command, but the overload has to exist:
// std::visit needs a match for each alternative. For the same reason a new command without its own
// write_fields fails to compile.
void write_fields(LineWriter&, const DisconnectCommand&) {}

}  // namespace

std::expected<std::string, std::string> encode_sidecar_request(const SidecarRequest& request) {
  std::string line;
  line.reserve(128);
  // The writer appends to line directly, so line is complete only after end_object below and must
  // outlive the writer.
  LineWriter out{json::TextWriter(line, json::Style::compact)};
  out.w.begin_object();
  out.number("version", request.version);
  out.text("requestId", request.request_id);
  out.text("command", command_name(request.command));
  std::visit([&](const auto& c) { write_fields(out, c); }, request.command);
  out.w.end_object(false);
  // The size is tested before the newline is added. A text of exactly kRequestTextLimit bytes
  // passes and leaves as kRequestTextLimit + 1 bytes, which is why the message names that larger
  // number.
  if (line.size() > kRequestTextLimit) {
    // The refused text may hold a pairing token: it is wiped before it is dropped.
    platform::wipe(line);
    return std::unexpected(fmt::format("Sidecar request exceeds the {} byte line bound", kRequestTextLimit + 1));
  }
  line.push_back('\n');
  return line;
}

// Builds the ID from its inputs alone, so the same call, command and agent generation give the
// same ID again. Base "t1" with command "c" gives "t1:c", and with agent 2 in generation 5 it
// gives "t1:c:a2:g5".
AppResult<std::string> derive_sidecar_request_id(std::string_view base, std::string_view command,
                                                 std::optional<AgentGeneration> agent) {
  if (auto refusal = check_tool_call_id(base)) return std::unexpected(std::move(*refusal));
  std::string id = fmt::format("{}:{}", base, command);
  if (agent) id += fmt::format(":a{}:g{}", agent->agent, agent->generation);
  // The base was within its own limit, but the suffixes make it longer, so the result is measured
  // again. It is refused and not cut, because two long IDs could become equal once shortened.
  if (id.size() > kIdentifierLimit) return std::unexpected(refused("Derived sidecar request ID exceeds its bound"));
  return id;
}

// --- responses ---------------------------------------------------------------

json::Result<SidecarResponse> read_sidecar_response(std::string_view line) {
  // Checks only the form of one message. The caller still has to run check_sidecar_response with
  // the ID it sent.
  return json::read_json<SidecarResponse>(line);
}

// Returns the first rule broken, or nothing if the response may be used. The version comes first,
// as the meaning of the other fields depends on it. A successful response without a result passes,
// so code that needs one has to look for it.
std::optional<std::string> check_sidecar_response(std::string_view expected_request_id,
                                                  const SidecarResponse& response) {
  if (response.version != 1) return "Unsupported sidecar response version";
  if (response.request_id != expected_request_id) return "Sidecar response correlation mismatch";
  if (response.ok && response.error) return "Successful sidecar response carried an error";
  if (!response.ok && !response.error) return "Failed sidecar response omitted its error";
  return std::nullopt;
}

namespace {
// Builds a local answer for a request that got none from the sidecar, so callers handle both
// through one type. It uses version 1, the given ID, ok false and an error body, and so passes
// check_sidecar_response for that ID. result stays unset.
SidecarResponse made_up(std::string_view request_id, std::string_view message, OutcomeClass cls,
                        std::string_view code, bool retryable) {
  SidecarResponse r;
  r.version = 1;
  r.request_id = std::string(request_id);
  r.ok = false;
  r.outcome = cls;
  r.error = SidecarErrorBody{std::string(code), cut_text(message, kOutsideTextLimit), retryable};
  return r;
}
}  // namespace

// For a request that was never written: nothing can have happened, so the class is
// refused_no_effect and the error is marked retryable.
SidecarResponse refused_before_write_response(std::string_view request_id, std::string_view message) {
  return made_up(request_id, message, OutcomeClass::refused_no_effect, kRefusedBeforeWrite, true);
}

// For a request that may have reached the sidecar: its effect is unknown, so the class is
// uncertain and the error is marked not retryable, as a repeat could carry out the action twice.
SidecarResponse outcome_unknown_response(std::string_view request_id, std::string_view message) {
  return made_up(request_id, message, OutcomeClass::uncertain, kOutcomeUnknown, false);
}

// Keeps the shape of the outcome without its content: a result appears only as a true or false
// hasResult, and an error only as its code, not its message. errorCode is null when there is no
// error, so the five keys are present in every summary.
json::Value summarize_sidecar_outcome(const SidecarResponse& response) {
  json::Value out = json::Value::object();
  out["requestId"] = response.request_id;
  out["ok"] = response.ok;
  out["outcome"] = std::string(outcome_class_name(response.outcome));
  out["hasResult"] = response.result.has_value();
  out["errorCode"] = response.error ? json::Value(response.error->code) : json::Value(nullptr);
  return out;
}

ApplicationError failed_response_error(const SidecarResponse& response) {
  OutcomeClass cls = response.outcome;
  // A response that is being reported as a failure never counts as done.
  if (cls == OutcomeClass::accepted || cls == OutcomeClass::completed) cls = OutcomeClass::uncertain;
  if (!response.error) return app_error("Sidecar operation failed without an error body", cls);
  return app_error(fmt::format("{}: {}", response.error->code, response.error->message), cls);
}

// --- results -----------------------------------------------------------------

json::Result<OpenSessionResult> read_open_session_result(json::Value value) {
  return json::read_value<OpenSessionResult>(std::move(value));
}
json::Result<ActionsResult> read_actions_result(json::Value value) {
  return json::read_value<ActionsResult>(std::move(value));
}
json::Result<AdvertisedAction> read_advertised_action(json::Value value) {
  return json::read_value<AdvertisedAction>(std::move(value));
}
json::Result<ObserveResult> read_observe_result(json::Value value) {
  return json::read_value<ObserveResult>(std::move(value));
}
json::Result<ApplicationObservation> read_application_observation(json::Value value) {
  return json::read_value<ApplicationObservation>(std::move(value));
}
json::Result<InvokeResult> read_invoke_result(json::Value value) {
  return json::read_value<InvokeResult>(std::move(value));
}
json::Result<std::array<std::uint64_t, 4>> read_position(json::Value value) {
  return json::read_value<std::array<std::uint64_t, 4>>(std::move(value));
}

// Reads one observation and accepts two forms of a resync notice.
// {"kind":"resync_required","currentRevision":9} is rewritten to carry "revision":9 before the
// typed read. A notice that already has revision, and an element of another kind, go to the read
// unchanged.
std::expected<ApplicationObservation, std::string> read_sidecar_observation(json::Value element) {
  if (!element.is_object()) return std::unexpected(std::string("Sidecar observation was not an object"));
  auto kind = element.find("kind");
  if (kind != element.end() && kind->is_string() && *kind == "resync_required" && !element.contains("revision")) {
    auto current = element.find("currentRevision");
    if (current == element.end()) return std::unexpected(std::string("Resync observation omitted its revision"));
    // The number has to be moved out before the erase, which invalidates the iterator. The old key
    // has to go because the Record refuses keys it does not list.
    json::Value revision = std::move(*current);
    element.erase("currentRevision");
    element["revision"] = std::move(revision);
  }
  auto read = json::read_value<ApplicationObservation>(std::move(element));
  // The reader's own detail is replaced by a fixed text, so nothing from the sidecar's data gets
  // into the message.
  if (!read) return std::unexpected(std::string("Sidecar observation did not match the runtime contract"));
  return std::move(*read);
}

std::string compact_observation(const ApplicationObservation& observation) {
  auto text = json::write_json(observation);
  // A failed write gives an empty string, so callers that must tell the cases apart have to test
  // for empty.
  return text ? std::move(*text) : std::string();
}

// --- tools -------------------------------------------------------------------

bool is_application_tool(std::string_view name) {
  for (std::string_view tool : kApplicationTools)
    if (tool == name) return true;
  return false;
}

namespace {
// Reads the arguments as T and wraps them in the common variant. Whatever the reader objected to,
// the caller gets the one fixed kMalformedArguments text.
template <class T>
std::expected<ToolArguments, std::string> read_arguments(json::Value value) {
  auto read = json::read_value<T>(std::move(value));
  if (!read) return std::unexpected(std::string(kMalformedArguments));
  return ToolArguments(std::move(*read));
}
}  // namespace

std::expected<ToolArguments, std::string> read_application_tool_arguments(std::string_view tool,
                                                                          json::Value arguments) {
  // The positions in kApplicationTools tie a tool to its argument type here and to its output type
  // in write_application_dispatch_output. Reordering the array means changing both. A name outside
  // it gets the same refusal as malformed arguments.
  if (tool == kApplicationTools[0]) return read_arguments<ConnectionsArguments>(std::move(arguments));
  if (tool == kApplicationTools[1]) return read_arguments<ActionsArguments>(std::move(arguments));
  if (tool == kApplicationTools[2]) return read_arguments<ObserveArguments>(std::move(arguments));
  if (tool == kApplicationTools[3]) return read_arguments<InvokeArguments>(std::move(arguments));
  return std::unexpected(std::string(kMalformedArguments));
}

// session_count goes out as activeSessions, and lastError is written as null when unset, so
// readers can rely on a fixed set of keys.
json::Value connection_summary_to_json(const ConnectionSummary& s) {
  json::Value out = json::Value::object();
  out["connectionId"] = s.connection_id;
  out["displayName"] = s.display_name;
  out["phase"] = std::string(phase_name(s.phase));
  out["activeSessions"] = s.session_count;
  out["eligible"] = s.eligible;
  out["lastError"] = s.last_error ? json::Value(*s.last_error) : json::Value(nullptr);
  return out;
}

json::Value advertised_action_to_json(const AdvertisedAction& a) {
  json::Value out = json::Value::object();
  out["actionName"] = a.action_name;
  out["definitionRevision"] = a.definition_revision;
  out["description"] = a.description;
  out["semantics"] = a.semantics;
  out["requiredCapability"] = a.required_capability;
  out["cancellable"] = a.cancellable;
  out["parametersSchema"] = a.parameters_schema;
  out["resultSchema"] = a.result_schema;
  return out;
}

json::Value observation_to_json(const ApplicationObservation& o) {
  // Turns an unset number into null, which keeps "not given" apart from a real revision or tick of
  // 0.
  const auto opt = [](const std::optional<std::uint64_t>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  json::Value out = json::Value::object();
  out["kind"] = o.kind;
  out["revision"] = o.revision;
  out["baseRevision"] = opt(o.base_revision);
  out["serverTick"] = opt(o.server_tick);
  out["payload"] = o.payload;
  out["reason"] = o.reason ? json::Value(*o.reason) : json::Value(nullptr);
  return out;
}

json::Value observation_batch_to_json(const ObservationBatch& b) {
  json::Value list = json::Value::array();
  for (const auto& o : b.observations) list.push_back(observation_to_json(o));
  json::Value out = json::Value::object();
  out["currentRevision"] = b.current_revision;
  out["resyncRequired"] = b.resync_required;
  out["observations"] = std::move(list);
  return out;
}

// result and error are independent here: each is null when unset, and class, not the presence of
// an error, tells how the invocation ended.
json::Value invocation_outcome_to_json(const InvocationOutcome& o) {
  json::Value out = json::Value::object();
  out["requestId"] = o.request_id;
  out["class"] = std::string(outcome_class_name(o.cls));
  out["result"] = o.result ? *o.result : json::Value(nullptr);
  out["error"] = o.error ? json::Value(*o.error) : json::Value(nullptr);
  return out;
}

// The tool name is worked out from the type held in the variant, so an output cannot be labelled
// with a name that disagrees with it.
json::Value write_application_dispatch_output(const DispatchOutput& output) {
  json::Value result;
  std::string_view tool;
  if (auto* list = std::get_if<std::vector<ConnectionSummary>>(&output)) {
    tool = kApplicationTools[0];
    // Setting an array before the loop makes an empty list come out as [] and not as null. The
    // action list below does the same.
    result = json::Value::array();
    for (const auto& s : *list) result.push_back(connection_summary_to_json(s));
  } else if (auto* actions = std::get_if<std::vector<AdvertisedAction>>(&output)) {
    tool = kApplicationTools[1];
    result = json::Value::array();
    for (const auto& a : *actions) result.push_back(advertised_action_to_json(a));
  } else if (auto* batch = std::get_if<ObservationBatch>(&output)) {
    tool = kApplicationTools[2];
    result = observation_batch_to_json(*batch);
  } else {
    // The last branch takes the one remaining alternative without a test. If DispatchOutput gained
    // a fifth type, std::get would throw here, so a new type needs its own branch above.
    tool = kApplicationTools[3];
    result = invocation_outcome_to_json(std::get<InvocationOutcome>(output));
  }
  json::Value out = json::Value::object();
  out["tool"] = std::string(tool);
  out["result"] = std::move(result);
  return out;
}

}  // namespace kestrane::connections
