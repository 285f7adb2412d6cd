// The agent tool catalogue and the two report schema forms: order, shape and the
// constant texts agents rely on.
#include <gtest/gtest.h>

#include <set>

#include "plans/plan_tool.h"
#include "tools/bridge.h"
#include "tools/catalogue.h"
#include "tools/mcp_server.h"

namespace kestrane::tools {
namespace {

using json::Value;

// Keeps the order of the list, so comparing the result with a written list checks order and
// duplicates as well as membership.
std::vector<std::string> names_of(const std::vector<Value>& tools) {
  std::vector<std::string> out;
  for (const auto& tool : tools) out.push_back(tool["name"].get<std::string>());
  return out;
}

// Returns a reference into the caller's vector, so the vector has to outlive every reference taken
// from it; the tests below keep it in a local for that reason. A missing name records a test
// failure but does not stop the test, and the static null gives the caller something valid to
// refer to.
const Value& tool_named(const std::vector<Value>& tools, std::string_view name) {
  for (const auto& tool : tools)
    if (tool["name"] == name) return tool;
  static const Value none;
  ADD_FAILURE() << "no tool " << name;
  return none;
}

// Every object schema with a "required" list names only its own properties, and every
// schema with "properties" closes with additionalProperties false (policy aside).
void check_schema(const Value& schema, const std::string& where) {
  // Items of an array share their parent's path, so a failure inside an anyOf list names the list
  // but not the branch.
  if (schema.is_array()) {
    for (const auto& item : schema) check_schema(item, where);
    return;
  }
  if (!schema.is_object()) return;
  if (schema.contains("properties")) {
    // A missing additionalProperties is read as true, the JSON Schema default, so leaving the key
    // out fails just as writing true does.
    EXPECT_EQ(schema.value("additionalProperties", true), false) << where;
    if (schema.contains("required")) {
      for (const auto& name : schema["required"]) {
        EXPECT_TRUE(schema["properties"].contains(name.get<std::string>())) << where << ": " << name;
      }
    }
  }
  // Descends into every member, not only "properties", so schemas nested under items or anyOf are
  // reached too. The path grows by one key each level, as in kestrane_plan/inputSchema-level
  // "/properties/content", and scalars end the descent at the object test above.
  for (const auto& [key, member] : schema.items()) check_schema(member, where + "/" + key);
}

TEST(AgentToolCatalogue, HoldsSixteenToolsInOrder) {
  const auto tools = build_agent_tool_catalogue();
  EXPECT_EQ(names_of(tools),
            (std::vector<std::string>{"kestrane_inspect", "kestrane_launch", "kestrane_message", "kestrane_report",
                                      "kestrane_task", "kestrane_manager", "kestrane_collaboration",
                                      "kestrane_move_agent", "kestrane_agent", "kestrane_result",
                                      "kestrane_task_field", "kestrane_plan", "application_connections",
                                      "application_actions", "application_observe", "application_invoke"}));
  std::set<std::string> unique;
  for (const auto& tool : tools) {
    EXPECT_EQ(tool["type"], "function");
    EXPECT_TRUE(tool["description"].is_string() && !tool["description"].get<std::string>().empty());
    unique.insert(tool["name"].get<std::string>());
    check_schema(tool["inputSchema"], tool["name"].get<std::string>());
    // The written text is checked at both ends: description comes first and type last, which is
    // where alphabetical key order puts them.
    const std::string text = compact_json(tool);
    EXPECT_TRUE(text.starts_with("{\"description\":")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("\"type\":\"function\"}"));
  }
  // The set drops repeats, so equal sizes mean that no two tools share a name.
  EXPECT_EQ(unique.size(), tools.size());
  // A second build has to give an equal catalogue, so nothing may vary or pile up between calls.
  EXPECT_EQ(build_agent_tool_catalogue(), tools);
  // The name list and the catalogue are separate sources; a tool added to one has to be added to
  // the other at the same position.
  EXPECT_EQ(names_of(tools), std::vector<std::string>(kAgentToolNames.begin(), kAgentToolNames.end()));
  for (const auto& tool : tools) EXPECT_TRUE(is_agent_tool_name(tool["name"].get<std::string>()));
  // Near misses: empty, wrong case, a trailing space and a bare prefix. The name test has to match
  // the whole name exactly.
  for (auto other : {"", "kestrane_mcp_tools", "Kestrane_plan", "kestrane_plan ", "application"})
    EXPECT_FALSE(is_agent_tool_name(other)) << other;
}

TEST(AgentToolCatalogue, SchemaDetailsAgentsRelyOn) {
  const auto tools = build_agent_tool_catalogue();
  const Value& inspect = tool_named(tools, "kestrane_inspect")["inputSchema"];
  EXPECT_FALSE(inspect.contains("required"));
  EXPECT_TRUE(inspect["properties"].contains("next_offset"));
  EXPECT_TRUE(inspect["properties"].contains("nextOffset"));
  EXPECT_EQ(tool_named(tools, "kestrane_launch")["inputSchema"]["required"],
            Value::array({"room", "provider", "prompt"}));
  EXPECT_EQ(tool_named(tools, "kestrane_plan")["description"], plans::plan_tool_description());
  EXPECT_EQ(tool_named(tools, "kestrane_plan")["inputSchema"]["properties"]["content"]["maxLength"], 8192);
  const Value& policy = tool_named(tools, "kestrane_manager")["inputSchema"]["properties"]["policy"];
  // This is the exception check_schema allows for: without a "properties" key the policy object is
  // never asked to be closed, so it can carry free-form members.
  EXPECT_FALSE(policy.contains("properties"));
  EXPECT_FALSE(policy.contains("additionalProperties"));
  const Value& collaboration = tool_named(tools, "kestrane_collaboration")["inputSchema"];
  EXPECT_EQ(collaboration["required"], Value::array({"operation", "expected_revision"}));
  EXPECT_EQ(collaboration["properties"]["expected_revision"]["type"], "string");
  // The null at the end of the enum lets a caller send from_role as an explicit null.
  EXPECT_EQ(collaboration["properties"]["from_role"]["enum"].back(), nullptr);
  const Value& connections = tool_named(tools, "application_connections")["inputSchema"];
  // The properties are present but empty, so check_schema still demands additionalProperties
  // false, and the tool takes no arguments at all.
  EXPECT_EQ(connections["properties"], Value::object());
  EXPECT_FALSE(connections.contains("required"));
}

TEST(AgentToolCatalogue, TaskToolOffersTheTwelveCommandsWithoutTheirId) {
  const Value decision = build_manager_command_schema();
  EXPECT_EQ(decision["required"],
            Value::array({"version", "decision_id", "role_revision", "summary", "commands", "next"}));
  const Value& variants = decision["properties"]["commands"]["items"]["anyOf"];
  ASSERT_EQ(variants.size(), 12u);
  const Value& create = variants[0];
  std::vector<std::string> written;
  for (const auto& [key, member] : create["properties"].items()) written.push_back(key);
  // Properties are walked in alphabetical order, while "required" is an array and keeps the order
  // it was built in: there id and op stand last, as checked below.
  EXPECT_EQ(written, (std::vector<std::string>{"acceptance_criteria", "dependencies", "description",
                                               "expected_parent_revision", "group_id", "id", "op", "parent_task_id",
                                               "reviewer_id", "title"}));
  EXPECT_TRUE(compact_json(create).starts_with("{\"additionalProperties\":false,\"properties\":"));
  EXPECT_EQ(create["required"].back(), "op");
  EXPECT_EQ(create["required"][create["required"].size() - 2], "id");

  const auto tools = build_agent_tool_catalogue();
  const Value& offered = tool_named(tools, "kestrane_task")["inputSchema"]["properties"]["command"]["anyOf"];
  ASSERT_EQ(offered.size(), 12u);
  EXPECT_EQ(offered[0]["properties"]["op"]["enum"], Value::array({"create_task"}));
  EXPECT_EQ(offered[11]["properties"]["op"]["enum"], Value::array({"plan_status"}));
  // Each offered command has to equal the manager's command at the same index with id taken out
  // and nothing else changed. For create_task that leaves nine of the ten properties listed above.
  for (std::size_t i = 0; i < offered.size(); ++i) {
    EXPECT_FALSE(offered[i]["properties"].contains("id"));
    for (const auto& name : offered[i]["required"]) EXPECT_NE(name, "id");
    // A copy is edited, so the manager schema stays as built. The id has to go from both places,
    // since a required name without a property would fail check_schema; the rebuilt list keeps the
    // order of the other names.
    Value expected = variants[i];
    expected["properties"].erase("id");
    Value required = Value::array();
    for (const auto& name : expected["required"])
      if (name != "id") required.push_back(name);
    expected["required"] = required;
    EXPECT_EQ(offered[i], expected);
  }
}

TEST(ReportToolSchema, NativeAndMcpForms) {
  const Value native = report_tool_schema();
  // The native form is nothing but an anyOf, one branch per operation, each with its own required
  // list.
  ASSERT_EQ(native.size(), 1u);
  const Value& branches = native["anyOf"];
  ASSERT_EQ(branches.size(), 4u);
  EXPECT_EQ(branches[0]["properties"]["operation"], (Value{{"const", "declare_steps"}}));
  EXPECT_EQ(branches[3]["properties"]["operation"], (Value{{"const", "read_feedback"}}));
  EXPECT_EQ(branches[1]["required"], Value::array({"operation", "step_index", "state"}));
  EXPECT_TRUE(branches[1]["properties"]["task_id"].contains("description"));
  EXPECT_FALSE(branches[2]["properties"]["task_id"].contains("description"));

  const Value mcp = report_tool_mcp_schema();
  // The MCP form folds the branches into one flat object. Only operation can be required there,
  // because the other fields depend on which operation is chosen.
  EXPECT_FALSE(mcp.contains("anyOf"));
  EXPECT_EQ(mcp["type"], "object");
  EXPECT_EQ(mcp["required"], Value::array({"operation"}));
  EXPECT_EQ(mcp["properties"]["operation"]["enum"],
            Value::array({"declare_steps", "update_step", "submit", "read_feedback"}));
  // Counts the properties that carry a description, not all properties; adding or dropping one
  // description changes the total.
  std::size_t described = 0;
  for (const auto& [name, member] : mcp["properties"].items()) described += member.contains("description") ? 1 : 0;
  EXPECT_EQ(described, 11u);
  // With the branches gone, the description text itself has to say which operation a field belongs
  // to.
  EXPECT_TRUE(mcp["properties"]["implementation_plan"]["description"].get<std::string>().starts_with(
      "For declare_steps: plan file to link."));
  // Both forms are built again after each other, so making one must not alter what the other
  // returns.
  EXPECT_EQ(report_tool_schema(), native);
  EXPECT_EQ(report_tool_mcp_schema(), mcp);
}

TEST(McpToolList, UsesTheMcpReportSchemaAndTheRestrictedFormKeepsNineTools) {
  const auto full = mcp_tool_list(true);
  EXPECT_EQ(full.size(), 16u);
  EXPECT_EQ(tool_named(full, "kestrane_report")["inputSchema"], report_tool_mcp_schema());
  // The restricted list drops seven of the sixteen tools and keeps the rest in catalogue order.
  EXPECT_EQ(names_of(mcp_tool_list(false)),
            (std::vector<std::string>{"kestrane_message", "kestrane_report", "kestrane_task", "kestrane_result",
                                      "kestrane_plan", "application_connections", "application_actions",
                                      "application_observe", "application_invoke"}));
  // A manager is offered every tool, any other agent the ones it may call (kestrane_task
  // for the reviews it may be asked for).
  const BridgeOutcome outcome = mcp_tools_outcome(true);
  EXPECT_EQ(outcome.outcome_class, "applied");
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ((*outcome.result)["tools"].size(), 16u);
  EXPECT_EQ((*mcp_tools_outcome(false).result)["tools"].size(), 9u);
  EXPECT_EQ(outcome.digest, "");
  // The size is that of the compact JSON text of the result, in bytes.
  EXPECT_EQ(outcome.total_bytes, compact_json(*outcome.result).size());
}

}  // namespace
}  // namespace kestrane::tools

#include "manager/records/commands_json.h"

namespace kestrane::tools {
namespace {

template <std::size_t... I>
std::map<std::string, std::set<std::string>> command_record_keys(std::index_sequence<I...>) {
  std::map<std::string, std::set<std::string>> out;
  using Tag = json::Tagged<manager::ManagerCommand>;
  (
      [&] {
        using Alt = std::variant_alternative_t<I, manager::ManagerCommand>;
        std::set<std::string> keys;
        for (auto k : json::detail::RecordInfo<Alt>::keys) keys.insert(std::string(k));
        // Two alternatives with the same name would overwrite each other here and leave the map
        // one entry short, which the size comparison in the test below would show.
        out[std::string(Tag::names[I])] = std::move(keys);
      }(),
      ...);
  return out;
}

// The schema offered under kestrane_task names exactly the keys the command reader takes.
TEST(Catalogue, TaskToolSchemaMatchesTheCommandRecords) {
  const auto tools = build_agent_tool_catalogue();
  const json::Value* task = nullptr;
  for (const auto& t : tools)
    if (t["name"] == "kestrane_task") task = &t;
  ASSERT_TRUE(task);
  const auto& variants = (*task)["inputSchema"]["properties"]["command"]["anyOf"];
  // The count comes from the variant type itself, so a new command enters this comparison without
  // an edit here.
  const auto expected = command_record_keys(std::make_index_sequence<std::variant_size_v<manager::ManagerCommand>>{});
  // The loop below visits only the offered variants; this size check is what catches a command
  // record the schema leaves out.
  ASSERT_EQ(variants.size(), expected.size());
  for (const auto& variant : variants) {
    const std::string op = variant["properties"]["op"]["enum"][0].get<std::string>();
    std::set<std::string> keys;
    // op selects the record and is not among the record's own keys, so it is left out before the
    // sets are compared.
    for (const auto& [key, value] : variant["properties"].items())
      if (key != "op") keys.insert(key);
    // Checked first because at() throws on an unknown name; this way the failure names the
    // command.
    ASSERT_TRUE(expected.contains(op)) << op;
    EXPECT_EQ(keys, expected.at(op)) << op;
  }
}

}  // namespace
}  // namespace kestrane::tools
