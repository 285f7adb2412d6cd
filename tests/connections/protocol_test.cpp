// Request lines, response envelopes and checks, result records and tool arguments of the
// sidecar protocol.
#include "connections/protocol.h"

#include <gtest/gtest.h>

#include "json/record.h"
#include "support/golden.h"

namespace kestrane::connections {
namespace {

// Uses EXPECT because the ASSERT macros need a function returning void. Bad test JSON is therefore
// reported with its text, and the caller goes on with a default value.
json::Value parse(std::string_view text) {
  auto v = json::read_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Runs a command through both steps, building the request and encoding it. The returned text
// already ends in a line feed, so callers can append results to form a JSON Lines text. The error
// is streamed after EXPECT_TRUE, which evaluates it only when the check fails.
std::string line_of(std::string id, SidecarCommand command) {
  auto request = make_sidecar_request(std::move(id), std::move(command));
  EXPECT_TRUE(request);
  auto line = encode_sidecar_request(*request);
  EXPECT_TRUE(line) << line.error();
  return line ? *line : std::string();
}

// Leaves the expected revision and the idempotency key unset, so a test that wants either must set
// it on the returned command.
InvokeCommand invoke(json::Value arguments) {
  InvokeCommand c;
  c.session_id = "a7-g1";
  c.generation = 1;
  c.action_name = "crm.note";
  c.definition_revision = 2;
  c.arguments = std::move(arguments);
  c.action_request_id = "call-1:action:a7:g1";
  return c;
}

TEST(SidecarRequestLine, EveryCommandWritesItsKeysInOrderAndLeavesAbsentOnesOut) {
  // All the lines are gathered into one text and compared with a single golden file. Adding,
  // removing or reordering a request here therefore means the golden file has to change with it.
  std::string lines;
  lines += line_of("r-1", DisconnectCommand{});
  ConnectCommand pair{"rk", ConnectMode::pair, std::nullopt, std::nullopt,
                      SidecarPairing{"https://host.example/pair", platform::SecretBytes("tok"), std::nullopt}};
  lines += line_of("r-2", std::move(pair));
  // Differs from the pairing above in having its fourth field and the last pairing field present;
  // r-4 then sets the third field and has no pairing. Together they cover these optional fields
  // both present and absent.
  ConnectCommand pair_full{"rk", ConnectMode::pair, std::nullopt, "/c",
                           SidecarPairing{"e", platform::SecretBytes("t"), "tomorrow"}};
  lines += line_of("r-3", std::move(pair_full));
  lines += line_of("r-4", ConnectCommand{"rk", ConnectMode::reconnect, "/d", std::nullopt, std::nullopt});
  OpenSessionCommand open{"a7-g1", 1, "corvane:w3:ccrm:a7:g1", {"local_ephemeral_agent", "kestrane-agent-7", "Codex 7", true},
                          {}, "Corvane Kestrane", "0.1.2"};
  // Passed as a copy, so the same command can be sent again below with capabilities. The pair
  // covers an empty list and a filled one.
  lines += line_of("r-5", open);
  open.requested_capabilities = {"read", "write"};
  lines += line_of("r-6", open);
  lines += line_of("r-7", ListActionsCommand{"s-1", 3});
  lines += line_of("r-8", ObserveCommand{"s-1", 3, 9, 64});
  lines += line_of("r-9", invoke(json::Value::object()));
  // The argument keys are given as b, then a, on purpose: the encoder writes them sorted, as the
  // invoke test further down spells out.
  InvokeCommand full = invoke(parse(R"({"b":1,"a":2})"));
  full.expected_revision = 4;
  full.idempotency_key = "k";
  lines += line_of("r-10", full);
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows, so
  // "\x01end" would be read as \x01e and "nd". The reason mixes a line feed, a tab, a control
  // byte, quotes, a backslash, DEL and a non-ASCII letter to pin how each is written inside one
  // line.
  lines += line_of("r-11", CloseSessionCommand{"s-1", 3, "line\nbreak\ttab\x01" "end \"q\" \\ \x7f é"});
  testing::expect_golden("connections", "request_lines.jsonl", lines);
}

TEST(SidecarRequestLine, TheDisconnectLineIsTheEnvelopeAlone) {
  EXPECT_EQ(line_of("r-1", DisconnectCommand{}), "{\"version\":1,\"requestId\":\"r-1\",\"command\":\"disconnect\"}\n");
}

TEST(SidecarRequestLine, AnInvokeWithoutOptionsEndsWithItsActionRequestId) {
  const std::string line = line_of("r", invoke(parse(R"({"b":1,"a":2})")));
  // The closing brace directly after the action request ID is part of the match, so no key can
  // follow it. The text also shows that the arguments come out as a, b although they went in as b,
  // a.
  EXPECT_NE(line.find(R"("arguments":{"a":2,"b":1},"actionRequestId":"call-1:action:a7:g1"})"), std::string::npos)
      << line;
  EXPECT_EQ(line.find("expectedRevision"), std::string::npos);
  EXPECT_EQ(line.find("idempotencyKey"), std::string::npos);
}

TEST(SidecarRequestLine, TheLineBoundIsSixtyFiveThousandFiveHundredThirtySixBytesWithItsLineFeed) {
  const std::string empty = line_of("r", CloseSessionCommand{"s", 1, ""});
  // Subtracting 1 takes off the line feed. An 'x' needs no escaping, so each one adds exactly one
  // byte: a reason of 65535 - overhead gives 65535 bytes of JSON, and the line feed makes 65536,
  // the largest line accepted. One more 'x' is refused.
  const std::size_t overhead = empty.size() - 1;  // the JSON text of the request with an empty reason
  auto request = make_sidecar_request("r", CloseSessionCommand{"s", 1, std::string(65535 - overhead, 'x')});
  auto line = encode_sidecar_request(*request);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->size(), 65536u);
  EXPECT_EQ(line->back(), '\n');
  auto longer = make_sidecar_request("r", CloseSessionCommand{"s", 1, std::string(65536 - overhead, 'x')});
  auto refused = encode_sidecar_request(*longer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Sidecar request exceeds the 65536 byte line bound");
}

TEST(SidecarRequestLine, TheRequestIdFollowsTheIdentifierRule) {
  // One sample for each way to break the rule: empty, a space, 129 bytes, DEL, and bytes above
  // ASCII. The accepted case below sits on the edge twice, with 128 bytes of '!', the lowest
  // visible character.
  for (std::string id : {std::string(), std::string("a b"), std::string(129, 'x'), std::string("\x7f"),
                         std::string("caf\xc3\xa9")}) {
    auto r = make_sidecar_request(id, DisconnectCommand{});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "request ID must be 1-128 visible ASCII bytes without whitespace");
  }
  EXPECT_TRUE(make_sidecar_request(std::string(128, '!'), DisconnectCommand{}));
}

TEST(DerivedRequestId, AddsTheCommandAndForSessionWorkTheAgentAndGeneration) {
  EXPECT_EQ(*derive_sidecar_request_id("call-7", "observe", AgentGeneration{12, 3}), "call-7:observe:a12:g3");
  EXPECT_EQ(*derive_sidecar_request_id("call-7", "connect"), "call-7:connect");
  // The longest parts used here: 48 for the base, 1 + 17 for ":bootstrap-actions", 2 + 20 for ":a"
  // and the largest 64-bit number, and 2 + 20 for ":g" and the same number. That is 110 bytes,
  // within the 128 allowed for a request ID.
  auto longest = derive_sidecar_request_id(std::string(48, 'x'), "bootstrap-actions",
                                           AgentGeneration{18446744073709551615ull, 18446744073709551615ull});
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 110u);
  // The base has a tighter limit than a full request ID, 48 bytes, because the command, agent and
  // generation are still to be added. A bad base is blamed on the tool call ID and classed as
  // having had no effect.
  for (std::string base : {std::string(), std::string(49, 'x'), std::string("a b")}) {
    auto r = derive_sidecar_request_id(base, "open");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (ApplicationError{"Tool call ID must be 1-48 visible ASCII bytes", OutcomeClass::refused_no_effect}));
  }
  // The base is within its own limit here, but 48 + 1 + 80 is 129, one byte over the request ID
  // bound, so the finished ID is checked as well.
  auto too_long = derive_sidecar_request_id(std::string(48, 'x'), std::string(80, 'c'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "Derived sidecar request ID exceeds its bound");
}

// --- responses ----------------------------------------------------------------

struct ResponseCase {
  std::string_view line;
  std::string_view error;  // empty: reads
};

TEST(SidecarResponseReader, ReadsBothFormsAndRefusesWithTheRecordLayersTexts) {
  // Columns count from 1 and belong to the expected text. An unknown key is reported at its
  // closing quote (69), a missing one at the object's closing brace (45), and trailing text at its
  // first character that is not a space (64). Version 2 reads without error, because the version
  // is judged later by check_sidecar_response. The array form may stop after four elements,
  // leaving result and error absent, but not after three.
  const ResponseCase cases[] = {
      {R"({"version":1,"requestId":"r1","ok":true,"outcome":"completed","result":{"a":[1,2]}})", ""},
      {R"({"version":1,"requestId":"r1","ok":false,"outcome":"failed_no_effect","error":{"code":"E","message":"m","retryable":false}})", ""},
      {R"({"version":1,"requestId":"r1","ok":true,"outcome":"completed","result":null})", ""},
      {R"({"version":2,"requestId":"r1","ok":true,"outcome":{"accepted":null}})", ""},
      {R"([1,"r1",true,"completed"])", ""},
      {"[1,\"r1\",true,\"completed\"]  \t", ""},
      {R"([1,"r1",true])", "invalid length 3, expected struct SidecarResponse with 6 elements at line 1 column 13"},
      {R"({"version":1,"requestId":"r1","ok":true,"outcome":"completed","extra":1})",
       "unknown field `extra`, expected one of `version`, `requestId`, `ok`, `outcome`, `result`, `error` at line 1 column 69"},
      {R"({"version":1,"requestId":"r1","ok":true,"outcome":"done"})",
       "unknown variant `done`, expected one of `refused_no_effect`, `accepted`, `completed`, `failed_no_effect`, `cancelled`, `uncertain` at line 1 column 56"},
      {R"({"version":1,"ok":true,"outcome":"completed"})", "missing field `requestId` at line 1 column 45"},
      {R"({"version":1,"requestId":"r1","ok":false,"outcome":"failed_no_effect","error":{"code":"E","message":"m"}})",
       "missing field `retryable` at line 1 column 104"},
      {R"({"version":1,"requestId":"r1","ok":true,"outcome":"completed"} {})", "trailing characters at line 1 column 64"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const ResponseCase& c : cases) {
    auto r = read_sidecar_response(c.line);
    // An empty expected text means the line must read, so a reader that failed with an empty
    // message could not be described in this table.
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.line << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error().text(), c.error) << c.line;
    }
  }
  auto nested = read_sidecar_response(R"({"version":1,"requestId":"r1","ok":true,"outcome":"completed","result":{"a":[1,2]}})");
  EXPECT_EQ(*nested->result, parse(R"({"a":[1,2]})"));
  // A null result is the same as no result at all, so code that reads the response cannot tell the
  // two apart.
  EXPECT_FALSE(read_sidecar_response(R"({"version":1,"requestId":"r1","ok":true,"outcome":"completed","result":null})")->result);
  // The outcome may also be an object with the class name as its single key and null as its value.
  EXPECT_EQ(read_sidecar_response(R"([1,"r1",true,{"uncertain":null}])")->outcome, OutcomeClass::uncertain);
}

TEST(SidecarResponseReader, ResultsDeeperThanTheNestingBudgetAreRefused) {
  std::string deep = R"({"version":1,"requestId":"r","ok":true,"outcome":"completed","result":)";
  // Two hundred nested arrays, correctly closed, so depth is the reason for the refusal and not
  // broken JSON.
  deep += std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(read_sidecar_response(deep));
}

TEST(SidecarResponseCheck, VersionThenCorrelationThenErrorPresence) {
  // Starts with two faults at once, a wrong version and an ID that differs in letter case, to show
  // which is reported first. Each step then mends or adds one thing, so the order of these
  // statements matters. The ID comparison is exact: "R-1" does not answer "r-1".
  SidecarResponse r{2, "R-1", true, OutcomeClass::completed, std::nullopt, std::nullopt};
  EXPECT_EQ(check_sidecar_response("r-1", r), "Unsupported sidecar response version");
  r.version = 1;
  EXPECT_EQ(check_sidecar_response("r-1", r), "Sidecar response correlation mismatch");
  r.request_id = "r-1";
  EXPECT_EQ(check_sidecar_response("r-1", r), std::nullopt);
  r.error = SidecarErrorBody{"E", "m", false};
  EXPECT_EQ(check_sidecar_response("r-1", r), "Successful sidecar response carried an error");
  // The same error body that was refused with ok true is accepted with ok false. An error must be
  // present exactly when the response is a failure.
  r.ok = false;
  EXPECT_EQ(check_sidecar_response("r-1", r), std::nullopt);
  r.error.reset();
  EXPECT_EQ(check_sidecar_response("r-1", r), "Failed sidecar response omitted its error");
}

TEST(MadeUpResponses, TellAnUnsentRequestFromAnUnansweredOne) {
  // The two-byte letter fills bytes 1024 and 1025, so a cut at 1024 would leave half of it. The
  // whole letter is dropped instead and the message keeps 1023 bytes of valid UTF-8.
  const std::string long_message = std::string(1023, 'x') + "\xc3\xa9" + std::string(2000, 'y');
  SidecarResponse before = refused_before_write_response("r", long_message);
  EXPECT_EQ(before.outcome, OutcomeClass::refused_no_effect);
  EXPECT_EQ(before.error->code, "sidecar/refused_before_write");
  // Nothing was written, so sending again cannot repeat an effect. The unknown outcome below is
  // not retryable, because the request may already have been carried out.
  EXPECT_TRUE(before.error->retryable);
  EXPECT_EQ(before.error->message, std::string(1023, 'x'));
  SidecarResponse unknown = outcome_unknown_response("r", "");
  EXPECT_EQ(unknown.outcome, OutcomeClass::uncertain);
  EXPECT_EQ(unknown.error->code, "sidecar/outcome_unknown");
  EXPECT_FALSE(unknown.error->retryable);
  EXPECT_EQ(unknown.error->message, "");
  EXPECT_FALSE(unknown.ok);
  // A made-up failure passes the same check as one read from the sidecar, so callers can treat
  // both alike.
  EXPECT_EQ(check_sidecar_response("r", unknown), std::nullopt);
  // The summary tells whether there is a result and gives the error code, but carries neither the
  // result itself nor the error message. A missing code is written as null.
  EXPECT_EQ(compact_value(summarize_sidecar_outcome(unknown)),
            R"({"errorCode":"sidecar/outcome_unknown","hasResult":false,"ok":false,"outcome":"uncertain","requestId":"r"})");
  EXPECT_EQ(compact_value(summarize_sidecar_outcome(SidecarResponse{1, "q", true, OutcomeClass::accepted})),
            R"({"errorCode":null,"hasResult":false,"ok":true,"outcome":"accepted","requestId":"q"})");
}

TEST(FailedResponseError, NamesTheCodeAndNeverReportsAFailureAsDone) {
  struct Case {
    bool ok;
    OutcomeClass outcome;
    std::optional<SidecarErrorBody> error;
    ApplicationError expected;
  };
  // The class is kept when it admits failure: refused, failed or cancelled. Completed and accepted
  // contradict a failed response, so they become uncertain, as does a response with no error body
  // to explain it.
  const Case cases[] = {
      {false, OutcomeClass::refused_no_effect, SidecarErrorBody{"loom/denied", "No", false},
       {"loom/denied: No", OutcomeClass::refused_no_effect}},
      {false, OutcomeClass::failed_no_effect, SidecarErrorBody{"E", "m", true}, {"E: m", OutcomeClass::failed_no_effect}},
      {false, OutcomeClass::cancelled, SidecarErrorBody{"E", "m", true}, {"E: m", OutcomeClass::cancelled}},
      // A refusal whose class claims success is not a success.
      {false, OutcomeClass::completed, SidecarErrorBody{"E", "m", true}, {"E: m", OutcomeClass::uncertain}},
      {false, OutcomeClass::accepted, SidecarErrorBody{"E", "m", true}, {"E: m", OutcomeClass::uncertain}},
      {true, OutcomeClass::completed, std::nullopt,
       {"Sidecar operation failed without an error body", OutcomeClass::uncertain}},
  };
  for (const Case& c : cases) {
    SidecarResponse r{1, "r", c.ok, c.outcome, std::nullopt, c.error};
    EXPECT_EQ(failed_response_error(r), c.expected) << c.expected.message;
  }
}

TEST(OutcomeClassNames, ReadExactlyAndListAllSixOnAMiss) {
  EXPECT_EQ(read_outcome_class("uncertain"), OutcomeClass::uncertain);
  // Names are matched whole and with their case: a capital letter, a shortened name and a readable
  // phrase all miss.
  for (std::string_view bad : {"Uncertain", "refused", "refused, no effect"}) {
    auto r = read_outcome_class(bad);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("expected one of `refused_no_effect`, `accepted`, `completed`, `failed_no_effect`, "
                             "`cancelled`, `uncertain`"),
              std::string::npos)
        << r.error();
  }
  // The object form must hold exactly one class. Two keys are refused even though both are valid
  // names.
  auto two = json::read_value<OutcomeClass>(parse(R"({"accepted":null,"completed":null})"));
  EXPECT_FALSE(two);
}

// --- result records -----------------------------------------------------------

TEST(ResultRecords, ReadTheirKeyedAndPositionalForms) {
  // The keyed form refuses a key it does not know, and the positional form needs exactly four
  // elements: three and five are both refused.
  auto actions = read_actions_result(parse(R"({"sessionId":"s","generation":1,"actionRevision":0,"actions":[]})"));
  ASSERT_TRUE(actions);
  EXPECT_TRUE(actions->actions.empty());
  EXPECT_FALSE(read_actions_result(parse(R"({"sessionId":"s","generation":1,"actionRevision":0,"actions":[],"note":1})")));
  EXPECT_TRUE(read_actions_result(parse(R"(["s",1,0,[]])")));
  auto short_array = read_actions_result(parse(R"(["s",1,0])"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 3, expected struct ActionsResult with 4 elements");
  EXPECT_FALSE(read_actions_result(parse(R"(["s",1,0,[],null])")));
  // Positional forms may nest: the action inside the list is itself an array. Checking the last
  // element shows that the values land in the intended fields, with the null before it taken as
  // the other schema.
  auto positional_action = read_actions_result(
      parse(R"(["s",1,2,[["crm.note",1,"Add a note","durable","write",false,null,{"type":"object"}]]])"));
  ASSERT_TRUE(positional_action) << positional_action.error().message;
  EXPECT_EQ(positional_action->actions[0].result_schema, parse(R"({"type":"object"})"));

  // The keyed form with its optional keys left out, the two-element array and the form with an
  // explicit null must all give the same record.
  auto obs = read_application_observation(parse(R"({"kind":"k","revision":5})"));
  ASSERT_TRUE(obs);
  EXPECT_EQ(*obs, (ApplicationObservation{"k", 5}));
  EXPECT_EQ(*read_application_observation(parse(R"(["k",5])")), *obs);
  EXPECT_EQ(*read_application_observation(parse(R"({"kind":"k","revision":5,"baseRevision":null})")), *obs);
  // A revision has to be written as a non-negative integer. 5.0 and 5e0 are refused although their
  // value is five, because the number's form counts as well as its value.
  for (std::string_view revision : {"5.0", "5e0", "-5"})
    EXPECT_FALSE(read_application_observation(parse(std::string(R"({"kind":"k","revision":)") + std::string(revision) + "}")))
        << revision;
  // The largest 64-bit value must survive unchanged. A double has 53 bits of precision, so a
  // reader that passed revisions through one would round it.
  EXPECT_EQ(read_application_observation(parse(R"({"kind":"k","revision":18446744073709551615})"))->revision,
            18446744073709551615ull);

  // Unlike the optional keys of an observation, the state key has to be there: leaving it out is
  // refused, while giving it as null is accepted.
  EXPECT_FALSE(read_open_session_result(parse(R"({"sessionId":"s","generation":1,"streamId":"x","grantedCapabilities":[]})")));
  EXPECT_TRUE(read_open_session_result(
      parse(R"({"sessionId":"s","generation":1,"streamId":"x","grantedCapabilities":[],"state":null})")));
  EXPECT_FALSE(read_advertised_action(parse(
      R"({"actionName":"a","definitionRevision":1,"description":"d","semantics":"durable","requiredCapability":"r","cancellable":"true","parametersSchema":null,"resultSchema":null})")));
  EXPECT_TRUE(read_invoke_result(parse(R"(["s",1,{"ok":1}])")));
  EXPECT_FALSE(read_invoke_result(parse(R"("s")")));
  // A position is an array of exactly four numbers; there is no shorter form and no keyed one.
  EXPECT_EQ(*read_position(parse("[1,2,3,4]")), (std::array<std::uint64_t, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(read_position(parse("[1,2,3]")));
  EXPECT_FALSE(read_position(parse(R"({"a":1})")));
}

TEST(SidecarObservationElements, TakeTheCurrentRevisionOfAResyncMarkerOnly) {
  // A resync marker gives its revision under another key, and the reader moves it into the
  // ordinary field, so 9 comes out as the revision. For any other kind, currentRevision is an
  // unknown key, and the next check refuses it even though a proper revision is present.
  auto resync = read_sidecar_observation(parse(R"({"kind":"resync_required","currentRevision":9})"));
  ASSERT_TRUE(resync) << resync.error();
  EXPECT_EQ(resync->revision, 9u);
  EXPECT_EQ(read_sidecar_observation(parse(R"({"kind":"k","revision":3,"currentRevision":9})")).error(),
            "Sidecar observation did not match the runtime contract");
  // read_application_observation accepts this array, but an element coming from the sidecar must
  // be an object, since the marker is recognised by its keys.
  EXPECT_EQ(read_sidecar_observation(parse(R"(["k",3])")).error(), "Sidecar observation was not an object");
  EXPECT_EQ(read_sidecar_observation(parse(R"({"kind":"resync_required"})")).error(),
            "Resync observation omitted its revision");
}

TEST(ObservationText, WritesAllSixKeysWithNullForAbsentOnes) {
  // Absent values are written as null here, whereas request lines leave them out. The keys also
  // keep the record's order instead of being sorted, so this text differs from what compact_value
  // gives for the same observation.
  EXPECT_EQ(compact_observation(ApplicationObservation{"k", 5}),
            R"({"kind":"k","revision":5,"baseRevision":null,"serverTick":null,"payload":null,"reason":null})");
}

// --- tool arguments -----------------------------------------------------------

struct ArgumentCase {
  std::string_view tool;
  std::string_view arguments;
  bool reads;
};

TEST(ToolArguments, ReadTheRecordsWithTheirDefaultsAndRefuseEverythingElseAlike) {
  // Leaving out limit or after_revision selects a default, but giving null is refused. A limit of
  // 0 reads, so this reader does not enforce a lower bound. For an invocation, arguments must be
  // present yet may be any of {}, [] or null. Its positional form needs null in place of the two
  // optional values, while a positional observe may stop after the connection ID.
  const ArgumentCase cases[] = {
      {"application_connections", "{}", true},
      {"application_connections", "[]", true},
      {"application_connections", R"({"connection_id":"c"})", false},
      {"application_connections", "null", false},
      {"application_connections", "[1]", false},
      {"application_actions", R"({"connection_id":"c"})", true},
      {"application_actions", R"(["c"])", true},
      {"application_actions", R"({"connectionId":"c"})", false},
      {"application_observe", R"({"connection_id":"c"})", true},
      {"application_observe", R"(["c"])", true},
      {"application_observe", R"({"connection_id":"c","limit":null})", false},
      {"application_observe", R"({"connection_id":"c","after_revision":null})", false},
      {"application_observe", R"({"connection_id":"c","limit":0})", true},
      {"application_invoke", R"({"connection_id":"c","action_name":"a","definition_revision":1,"arguments":{}})", true},
      {"application_invoke", R"({"connection_id":"c","action_name":"a","definition_revision":1,"arguments":[]})", true},
      {"application_invoke", R"({"connection_id":"c","action_name":"a","definition_revision":1,"arguments":null})", true},
      {"application_invoke", R"({"connection_id":"c","action_name":"a","definition_revision":1})", false},
      {"application_invoke", R"({"connection_id":"c","action_name":"a","definition_revision":"1","arguments":{}})", false},
      {"application_invoke", R"({"connection_id":"c","action_name":"a","definition_revision":1.5,"arguments":{}})", false},
      {"application_invoke", R"({"connection_id":"c","action_name":"a","definition_revision":1,"arguments":{},"x":1})", false},
      {"application_invoke", R"(["c","a",1,{},null,null])", true},
      {"application_invoke", R"(["c","a",1])", false},
  };
  for (const ArgumentCase& c : cases) {
    auto r = read_application_tool_arguments(c.tool, parse(c.arguments));
    EXPECT_EQ(r.has_value(), c.reads) << c.tool << " " << c.arguments;
    if (!r) {
      // All refusals share one text, so the caller learns that the arguments are malformed but not
      // which key was at fault.
      EXPECT_EQ(r.error(), "Malformed application tool arguments");
    }
  }
  auto observe = read_application_tool_arguments("application_observe", parse(R"(["c"])"));
  // The defaults apply to the positional form too: with the connection ID alone, the limit is 64
  // and reading starts from revision 0.
  EXPECT_EQ(std::get<ObserveArguments>(*observe).limit, 64u);
  EXPECT_EQ(std::get<ObserveArguments>(*observe).after_revision, 0u);
  auto bare = read_application_tool_arguments(
      "application_invoke", parse(R"({"connection_id":"c","action_name":"a","definition_revision":1,"arguments":{}})"));
  EXPECT_FALSE(std::get<InvokeArguments>(*bare).expected_revision);
  EXPECT_FALSE(std::get<InvokeArguments>(*bare).idempotency_key);
}

TEST(ToolResults, WriteTheirKeysSortedUnderToolAndResult) {
  // The type held by the output selects the tool name that is written: a list of summaries, an
  // invocation outcome and an observation batch each get their own. Declaring the variable as
  // DispatchOutput performs that conversion before the call.
  const DispatchOutput connections = std::vector<ConnectionSummary>{{"crm", "CRM", std::nullopt, 1, true, ConnectionPhase::connected}};
  EXPECT_EQ(compact_value(write_application_dispatch_output(connections)),
            R"({"result":[{"activeSessions":1,"connectionId":"crm","displayName":"CRM","eligible":true,"lastError":null,"phase":"connected"}],"tool":"application_connections"})");
  const DispatchOutput outcome = InvocationOutcome{"c:action:a7:g1", OutcomeClass::accepted, std::nullopt, std::nullopt};
  EXPECT_EQ(compact_value(write_application_dispatch_output(outcome)),
            R"({"result":{"class":"accepted","error":null,"requestId":"c:action:a7:g1","result":null},"tool":"application_invoke"})");
  // Observations inside a batch have their keys sorted like the rest of the result, so this is not
  // the text that compact_observation writes.
  const DispatchOutput batch = ObservationBatch{{ApplicationObservation{"snapshot", 3}}, 3, false};
  EXPECT_EQ(compact_value(write_application_dispatch_output(batch)),
            R"({"result":{"currentRevision":3,"observations":[{"baseRevision":null,"kind":"snapshot","payload":null,"reason":null,"revision":3,"serverTick":null}],"resyncRequired":false},"tool":"application_observe"})");
}

TEST(TextRules, IdentifiersBoundedTextsAndCuts) {
  EXPECT_EQ(check_identifier("connection ID", std::string(128, '~')), std::nullopt);
  // The samples end with DEL and byte 0x80, the values just past the visible range, which itself
  // ends at '~', accepted above.
  for (std::string bad : {std::string(), std::string(129, 'a'), std::string("a b"), std::string("a\tb"),
                          std::string("a\x7f"), std::string("\x80")})
    EXPECT_EQ(check_identifier("connection ID", bad), "connection ID must be 1-128 visible ASCII bytes without whitespace");
  // Replacing one character keeps the length at the limit of 120 and shows that a tab is allowed
  // inside a display name, though not inside an identifier.
  EXPECT_EQ(check_bounded_text("display name", std::string(120, 'n').replace(3, 1, "\t"), 120), std::nullopt);
  // Text made only of spaces counts as empty. The last sample passes its length of 3 because a
  // string built from the bare literal would stop at the zero byte and become the valid "a".
  for (std::string bad : {std::string("   "), std::string(121, 'n'), std::string("a\0b", 3)})
    EXPECT_EQ(check_bounded_text("display name", bad, 120), "display name must be 1-120 bytes");
  EXPECT_EQ(check_bounded_input("session close reason", std::string(513, 'r'), 512), "Invalid bounded session close reason");
  EXPECT_EQ(check_bounded_input("session close reason", std::string(512, 'r'), 512), std::nullopt);
  // The three-byte character starts at byte 2048, so a cut there would keep a third of it. It is
  // dropped whole, leaving 2047 bytes, and app_error applies the same cut to the messages it is
  // given.
  const std::string straddle = std::string(2047, 'x') + "\xe2\x82\xac";
  EXPECT_EQ(cut_error_text(straddle), std::string(2047, 'x'));
  EXPECT_EQ(app_error(straddle, OutcomeClass::uncertain).message.size(), 2047u);
}

}  // namespace
}  // namespace kestrane::connections
