// The four application tools as agents see them: their definitions as text (a golden
// file), compiled by ajv 8 in strict mode, and the schemas' verdicts beside the runtime's
// own reading of the same arguments.
#include <gtest/gtest.h>

#include "connections/runtime.h"
#include "json/record.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "support/golden.h"
#include "tools/catalogue.h"

namespace kestrane::connections {
namespace {

json::Value parse(std::string_view text) { return *json::read_json_value(text); }

// The verdicts of ajv: per schema, per instance.
json::Value ajv_verdicts(const json::Value& cases) {
  platform::SpawnOptions options;
  options.argv = {"/usr/bin/node", std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/connections/ajv_check.cjs",
                  std::string(KESTRANE_SOURCE_DIR) + "/.deps/npm/node_modules", compact_value(cases)};
  options.env = {"PATH=/usr/bin:/bin"};
  options.pipe_stdin = false;
  options.pipe_stderr = false;
  auto child = platform::spawn(options);
  EXPECT_TRUE(child);
  if (!child) return {};
  std::string out;
  std::array<char, 4096> buffer;
  for (;;) {
    auto n = platform::read_some(child->stdout_fd().get(), buffer);
    if (!n || *n == 0) break;
    out.append(buffer.data(), *n);
  }
  (void)child->wait();
  auto value = json::read_json_value(out);
  EXPECT_TRUE(value) << out;
  return value ? *value : json::Value();
}

TEST(ApplicationToolSchemas, AreFourFixedDefinitionsWithSortedKeys) {
  std::string text;
  for (const auto& tool : tools::build_application_tool_schemas())
    text += compact_value(json::Value{{"description", tool.description}, {"inputSchema", tool.input_schema},
                                      {"name", tool.name}}) +
            "\n";
  testing::expect_golden("connections", "application_tool_schemas.jsonl", text);
  const auto tools = tools::build_application_tool_schemas();
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_TRUE(compact_value(tools[2].input_schema).starts_with(R"({"additionalProperties":false,"properties":{"after_revision")"));
  EXPECT_EQ(tools[3].input_schema["required"],
            (json::Value{"connection_id", "action_name", "definition_revision", "arguments"}));
  EXPECT_FALSE(tools[0].input_schema.contains("required"));
  EXPECT_EQ(compact_value(tools::build_application_tool_schemas()[3].input_schema), compact_value(tools[3].input_schema));
}

TEST(ApplicationToolSchemas, AjvCompilesEachAndAgreesWithTheRuntimeOnTheLimitsItChecks) {
  const auto tools = tools::build_application_tool_schemas();
  const json::Value observe_cases = json::Value::array(
      {parse(R"({"connection_id":"c","limit":0})"), parse(R"({"connection_id":"c","limit":64})"),
       parse(R"({"connection_id":"c","limit":65})"), parse(R"({"connection_id":"c"})"),
       parse(R"({"connection_id":"c","after_revision":0})"), parse(R"({"connectionId":"c"})")});
  const json::Value invoke_cases = json::Value::array(
      {parse(R"({"connection_id":"c","action_name":"a","definition_revision":0,"arguments":{}})"),
       parse(R"({"connection_id":"c","action_name":"a","definition_revision":1,"arguments":{}})"),
       parse(R"({"connection_id":"c","action_name":"a","definition_revision":1,"arguments":[]})"),
       parse(R"({"connection_id":"c","action_name":"a","definition_revision":1,"arguments":{},"expected_revision":0})")});
  const json::Value cases = json::Value::array(
      {json::Value{{"schema", tools[0].input_schema}, {"instances", json::Value::array({json::Value::object(), parse(R"({"x":1})")})}},
       json::Value{{"schema", tools[1].input_schema}, {"instances", json::Value::array({parse(R"({"connection_id":"c"})"), parse(R"({"connection_id":""})")})}},
       json::Value{{"schema", tools[2].input_schema}, {"instances", observe_cases}},
       json::Value{{"schema", tools[3].input_schema}, {"instances", invoke_cases}}});
  const json::Value verdicts = ajv_verdicts(cases);
  ASSERT_TRUE(verdicts.is_array()) << compact_value(verdicts);
  EXPECT_EQ(verdicts, parse(R"([[true,false],[true,false],[false,true,false,true,true,false],[false,true,false,true]])"));

  // The runtime: the observe limit and the invoke arguments are refused before any session
  // work, as the schema refuses them; a missing connection refuses what the schema takes.
  auto rt = *ApplicationRuntime::create(3, std::chrono::seconds(1));
  const TrustedApplicationCaller owner{"Kestrane owner", 3, 1, std::nullopt};
  const auto refusal = [&](std::string_view tool, const json::Value& args) {
    auto r = rt->run_application_tool_call(owner, tool, "t", args);
    return r ? std::string() : r.error().message;
  };
  EXPECT_EQ(refusal("application_observe", observe_cases[0]), "Observation limit must be 1-64");
  EXPECT_EQ(refusal("application_observe", observe_cases[1]), "Application connection not found");
  EXPECT_EQ(refusal("application_observe", observe_cases[2]), "Observation limit must be 1-64");
  EXPECT_EQ(refusal("application_observe", observe_cases[5]), "Malformed application tool arguments");
  EXPECT_EQ(refusal("application_invoke", invoke_cases[2]), "Application action arguments must be an object");
  // A definition revision of 0 reads: the schema's minimum is left to the catalogue, which
  // never advertises one (no action can be invoked at revision 0).
  EXPECT_EQ(refusal("application_invoke", invoke_cases[0]), "Application connection not found");
}

}  // namespace
}  // namespace kestrane::connections
