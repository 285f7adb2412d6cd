/*
 * Checks how settings records are read from JSON text and from parsed JSON values, and how they
 * are written back. Most tests feed a small document to a reader and compare the exact error
 * wording or the defaults filled in; others compare written text or its key order. The text path
 * reports line and column, while the value path has no positions, so its full error text is the
 * bare message. Tables of cases pair an input with its expected error, using "ok" for success. A
 * record defined here covers two spellings of one enumeration side by side.
 */
#include "store/settings_json.h"

#include <gtest/gtest.h>

#include "store/support.h"

namespace kestrane::store {
namespace {

// The message of reading `text` as a T (positions are the reader's business
// and are checked in a few cases only).
template <class T>
std::string read_error(std::string_view text) {
  // Returns the message without its position, so tables can list wording alone. Each instantiation
  // has the same signature, which lets a case hold a plain function pointer to the reader for its
  // type.
  auto r = json::read_json<T>(text);
  return r ? std::string("ok") : r.error().message;
}

// Name, directory and groups are the keys a workspace cannot do without; the rest take defaults.
constexpr std::string_view kMinimalWorkspace =
    R"({"name":"W","directory":"/w","groups":["A"]})";

TEST(SettingsJson, MinimalDocumentTakesTheStoredDefaults) {
  auto s = settings_from_json_text(std::string(R"({"version":1,"workspaces":[)") +
                                   std::string(kMinimalWorkspace) + "]}");
  ASSERT_TRUE(s) << s.error().text();
  // The reader fills in 1 and does not raise the counter or judge the document.
  EXPECT_EQ(s->next_identity, 1u);
  EXPECT_FALSE(s->restore_agents);  // a stored document without the key reads false
  EXPECT_FALSE(s->remote_administration);
  EXPECT_TRUE(s->session_history.empty());
  // Written back, every one of the 13 keys is present, in declared order.
  EXPECT_EQ(settings_to_compact_json_text(*s),
            R"({"remote_administration":false,"campus_reduced_motion":false,)"
            R"("campus_provider_colors":{},"accounts":[],"restore_agents":false,"version":1,)"
            R"("next_identity":1,"workspaces":[{"collaboration":{"specialties":{},"links":[],)"
            R"("rules":[],"positions":{}},"id":0,"room_frames":{},"name":"W","directory":"/w",)"
            R"("groups":["A"],"group_ids":[],"seats":[]}],"remote_workspace_bindings":{},)"
            R"("profiles":[],"conversations":[],"session_history":[],"tasks":[]})");
}

// The full error texts, positions included, of a few cases.
TEST(SettingsJson, ErrorsCarryTheirPosition) {
  auto missing = json::read_json<Workspace>(R"({"name":"W"})");
  ASSERT_FALSE(missing);
  // Column 12 is the closing brace, the twelfth character of the input: a missing field is known
  // only once the object ends.
  EXPECT_EQ(missing.error().text(), "missing field `directory` at line 1 column 12");

  auto graph = settings_from_json_text(
      "{\"version\":1,\n\"workspaces\":[{\"name\":\"W\",\"directory\":\"/w\",\"groups\":[],\n"
      "\"collaboration\":{\"version\":1}}]}");
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().message,
            "unknown field `version`, expected one of `specialties`, `links`, `rules`, "
            "`positions`");
  EXPECT_EQ(graph.error().line, 3u);
}

TEST(SettingsJson, DocumentErrors) {
  // In array form the reported length is the index of the first element that is missing and has no
  // default. An empty array gives 5 because the five fields before the version have defaults;
  // seven elements give 7 because the workspaces come next. The numbers 4294967296 and 256 are one
  // above the largest u32 and u8.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{}", "missing field `version`"},
      {R"({"version":1})", "missing field `workspaces`"},
      {"[]", "invalid length 5, expected struct Settings with 13 elements"},
      {R"([false,false,{},[],false,1,2])",
       "invalid length 7, expected struct Settings with 13 elements"},
      {R"({"version":4294967296,"workspaces":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":1,"workspaces":[],"version":1})", "duplicate field `version`"},
      {R"({"version":1,"workspaces":[],"campus_provider_colors":{"Codex":[10,20]}})",
       "invalid length 2, expected an array of length 3"},
      {R"({"version":1,"workspaces":[],"campus_provider_colors":{"Codex":[10,20,256]}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"version":1,"workspaces":[],"remote_workspace_bindings":{"x":{}}})",
       "invalid value: expected key to be a number in quotes"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<Settings>(c.text), c.error) << c.text;
}

// Settings and workspaces skip keys they do not know, while the graph and its links refuse them.
// The same version key is therefore harmless in a workspace and an error inside its collaboration
// object.
TEST(SettingsJson, UnknownKeysAreSkippedExceptInTheGraph) {
  // "Version" with a capital V is just another unknown key.
  auto s = settings_from_json_text(std::string(R"({"Version":2,"version":1,"x":{"y":[1]},)") +
                                   R"("workspaces":[{"version":9,"name":"W","directory":"/w",)"
                                   R"("groups":["A"]}]})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->version, 1u);
  EXPECT_EQ(s->workspaces[0].name, "W");
  // A skipped key is not kept anywhere, so writing the document drops it.
  EXPECT_EQ(settings_to_compact_json_text(*s).find("Version"), std::string::npos);

  EXPECT_EQ(read_error<Workspace>(
                R"({"name":"W","directory":"/w","groups":["A"],"collaboration":{"version":1}})"),
            "unknown field `version`, expected one of `specialties`, `links`, `rules`, "
            "`positions`");
  EXPECT_EQ(read_error<Link>(R"({"from":1,"to":2,"label":"","weight":3})"),
            "unknown field `weight`, expected one of `from`, `to`, `label`, `kind`, "
            "`from_role`, `to_role`");
}

TEST(SettingsJson, ProviderKindSpellings) {
  auto account = [](std::string provider) {
    // The provider is passed as raw JSON, quotes included, so that a case can supply either a
    // string or an object.
    return R"({"id":7,"name":"n","provider":)" + provider + "}";
  };
  // A variant without content may be written as its name or as an object with that name as the one
  // key and null as the value.
  auto codex = json::read_json<ProviderAccount>(account(R"({"Codex":null})"));
  ASSERT_TRUE(codex) << codex.error().text();
  EXPECT_EQ(codex->provider, ProviderKind::Codex);
  // The key is absent from the input, so this is the default.
  EXPECT_FALSE(codex->api_key);
  EXPECT_EQ(json::read_json<ProviderAccount>(account(R"("OpenCode")"))->provider,
            ProviderKind::OpenCode);
  // Spellings are case-sensitive: the lower-case word is refused here although it is the valid ID
  // form elsewhere.
  EXPECT_EQ(read_error<ProviderAccount>(account(R"("codex")")),
            "unknown variant `codex`, expected one of `Codex`, `Kiro`, `Cursor`, `OpenCode`");
  EXPECT_EQ(read_error<ProviderSessionRecord>(
                R"({"provider":"kiro","session_id":"s","label":"l","workspace_id":1,)"
                R"("model":"m","reasoning_effort":""})"),
            "unknown variant `kiro`, expected one of `Codex`, `Kiro`, `Cursor`, `OpenCode`");
  // The value path reads the same spellings.
  auto from_value = json::read_value<ProviderAccount>(
      json::Value::parse(R"({"id":7,"name":"n","provider":{"Kiro":null}})"));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(from_value->provider, ProviderKind::Kiro);
}

// A record holding both spellings of ProviderKind, as a manager record beside a
// workspace-store one would.
struct BothProviderSpellings {
  // Both members start as Codex, so the test below reads OpenCode: a field that was skipped would
  // keep its initial value and show up.
  ProviderKind label = ProviderKind::Codex;
  ProviderKind id = ProviderKind::Codex;
  // Needed for the equality expectations on whole records below.
  friend bool operator==(const BothProviderSpellings&, const BothProviderSpellings&) = default;
};

}  // namespace
}  // namespace kestrane::store

// A specialization has to be declared in a namespace that encloses the primary template, so the
// test namespaces are closed around it and reopened afterwards. It must also come before the first
// read or write of the record, which would otherwise instantiate the primary template.
template <>
struct kestrane::json::Record<kestrane::store::BothProviderSpellings> {
  using R = kestrane::store::BothProviderSpellings;
  static constexpr std::string_view name = "BothProviderSpellings";
  // Refusing unknown keys makes a misspelled member name in a test input fail instead of being
  // ignored.
  static constexpr Unknown unknown = Unknown::refuse;
  // The order of this list is the order in which the keys are written. The label uses the
  // enumeration's default spelling, and the id overrides it for this one field, so the two can
  // differ within a record.
  static constexpr auto fields =
      Fields{field<&R::label>("label"),
                 field<&R::id>("id", spelled<kestrane::store::ProviderKindIds>)};
};

namespace kestrane::store {
namespace {

TEST(SettingsJson, ProviderKindBothSpellingsInOneRecord) {
  const std::string text = R"({"label":"OpenCode","id":"opencode"})";
  auto t = json::read_json<BothProviderSpellings>(text);
  ASSERT_TRUE(t) << t.error().text();
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(*t, (BothProviderSpellings{ProviderKind::OpenCode, ProviderKind::OpenCode}));
  auto v = json::read_value<BothProviderSpellings>(json::Value::parse(text));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, *t);
  // The input is already compact and in declared order, so writing must give back the same bytes,
  // with each field in its own spelling.
  EXPECT_EQ(json::write_json(*t).value(), text);
  EXPECT_EQ(json::to_value(*t).value(), json::Value::parse(text));
  for (auto k : {ProviderKind::Codex, ProviderKind::Kiro, ProviderKind::Cursor, ProviderKind::OpenCode}) {
    // The ID spelling is declared for JSON and also returned by a function; the two must agree for
    // each provider.
    EXPECT_EQ(json::enum_word<ProviderKindIds>(k), provider_kind_id(k));
  }
  // Each field accepts its own spelling alone, and the error lists the words of that field, not
  // those of the other one.
  EXPECT_EQ(read_error<BothProviderSpellings>(R"({"label":"Codex","id":"Codex"})"),
            "unknown variant `Codex`, expected one of `codex`, `kiro`, `cursor`, `opencode`");
  EXPECT_EQ(read_error<BothProviderSpellings>(R"({"label":"codex","id":"codex"})"),
            "unknown variant `codex`, expected one of `Codex`, `Kiro`, `Cursor`, `OpenCode`");
}

TEST(SettingsJson, DuplicateKeyPointsJustAfterTheRepeatedName) {
  // The read position after the second key's closing quote (and any blanks).
  auto r = json::read_json<Workspace>(R"({"name":"a","name":"b"})");
  ASSERT_FALSE(r);
  // The first name fills columns 2 to 7 and its value 9 to 11; after the comma, the repeated name
  // fills columns 13 to 18.
  EXPECT_EQ(r.error().text(), "duplicate field `name` at line 1 column 18");
}

TEST(SettingsJson, ApiKeyTextNeverAppearsInTheError) {
  // The API key field is a boolean, so a string there is a type error. Such errors elsewhere quote
  // the offending string, as in the table of record rules, and this field must not.
  const std::string secret = "sk-live-4f9a1c2b7e";
  const std::string doc = std::string(R"({"version":1,"workspaces":[],"accounts":[)") +
                          R"({"id":7,"name":"n","provider":"Codex","api_key":")" + secret +
                          R"("}]})";
  auto s = settings_from_json_text(doc);
  ASSERT_FALSE(s);
  // The message still has to say what was expected, so hiding the text does not leave the error
  // useless.
  EXPECT_NE(s.error().message.find("expected a boolean"), std::string::npos) << s.error().text();
  EXPECT_EQ(s.error().text().find(secret), std::string::npos) << s.error().text();
  // Looks for the first characters as well, so a shortened quotation of the text would also fail.
  EXPECT_EQ(s.error().text().find("sk-"), std::string::npos) << s.error().text();

  // The value path builds its errors separately from the position-carrying text path, so the same
  // rule is checked there too.
  auto v = json::read_value<ProviderAccount>(json::Value::parse(
      R"({"id":7,"name":"n","provider":"Codex","api_key":")" + secret + R"("})"));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text().find(secret), std::string::npos) << v.error().text();
}

TEST(SettingsJson, RecordPresenceRules) {
  // Each case carries its own reader, so one table can cover several record types.
  struct Case {
    // Array lengths count defaulted elements too: a binding given seven elements reports 8,
    // because the eighth has a default and the ninth does not. An empty account switch reports 1
    // for the same reason. The value 65536 is one above the largest u16, and -1 is out of range
    // for the unsigned fields. A map key of 07 is refused although it would parse as 7.
    std::string (*read)(std::string_view);
    std::string text;
    std::string error;
  } cases[] = {
      {read_error<Workspace>, R"({"name":"W"})", "missing field `directory`"},
      {read_error<Workspace>, "[{},1,{}]",
       "invalid length 3, expected struct Workspace with 8 elements"},
      {read_error<Workspace>, R"({"name":"W","directory":"/w","groups":[],"room_frames":{"0":[0,0,320]}})",
       "invalid length 3, expected an array of length 4"},
      {read_error<Workspace>, R"({"name":"W","directory":"/w","groups":[],"id":-1})",
       "invalid value: integer `-1`, expected u64"},
      {read_error<Workspace>, R"({"name":"W","directory":"/w","groups":[],"seats":[1.0]})",
       "invalid type: floating point `1.0`, expected usize"},
      {read_error<LaunchProfile>, R"(["a",0,0,"x"])",
       "invalid length 4, expected struct LaunchProfile with 5 elements"},
      {read_error<LaunchProfile>, R"({"name":"a","workspace":-1,"group":0,"executable":"x","args":[]})",
       "invalid value: integer `-1`, expected usize"},
      {read_error<LaunchProfile>, R"({"name":"a","workspace":0,"group":0,"executable":"x","args":"y"})",
       "invalid type: string \"y\", expected a sequence"},
      {read_error<ConversationRuntime>, R"([true,"high"])",
       "invalid length 3, expected struct ConversationRuntime with 6 elements"},
      {read_error<ConversationRuntime>, R"({"model":"m"})", "missing field `restore`"},
      {read_error<ConversationRuntime>, R"({"restore":true,"model":"m","account_id":-1})",
       "invalid value: integer `-1`, expected u64"},
      {read_error<AccountSwitch>, "[]",
       "invalid length 1, expected struct AccountSwitch with 8 elements"},
      {read_error<AccountSwitch>, "[null,true]",
       "invalid length 2, expected struct AccountSwitch with 8 elements"},
      {read_error<ConversationProfile>, R"({"workspace":0,"group":0,"thread_id":"t","allow_edits":true})",
       "missing field `name`"},
      {read_error<ConversationProfile>, R"([{"restore":false,"model":""},0,0,0,"Codex"])",
       "invalid length 5, expected struct ConversationProfile with 11 elements"},
      {read_error<ConversationProfile>, R"({"name":"a","workspace":0,"group":0,"thread_id":null,"allow_edits":true,"coordination":true})",
       "invalid type: null, expected a string"},
      {read_error<Task>, R"({"id":1,"workspace":0,"description":""})", "missing field `title`"},
      {read_error<Task>, R"({"id":1,"workspace":-1,"title":"t","description":"","state":"Todo"})",
       "invalid value: integer `-1`, expected u64"},
      {read_error<ConversationProfile>, R"({"name":"a","workspace":1.5,"group":0,"thread_id":"t","allow_edits":true,"coordination":true})",
       "invalid type: floating point `1.5`, expected u64"},
      {read_error<ConversationProfile>, R"({"name":"a","workspace":0,"group":-2,"thread_id":"t","allow_edits":true,"coordination":true})",
       "invalid value: integer `-2`, expected u64"},
      {read_error<Task>, R"({"id":1,"workspace":0,"title":"t","description":"","state":"todo"})",
       "unknown variant `todo`, expected one of `Todo`, `Queued`, `Done`"},
      {read_error<Task>, R"([1,0,"t","","Todo"])",
       "invalid length 5, expected struct Task with 7 elements"},
      {read_error<RemoteWorkspaceBinding>, R"([1,"o","i","h","p",null,null])",
       "invalid length 8, expected struct RemoteWorkspaceBinding with 10 elements"},
      {read_error<RemoteWorkspaceBinding>, R"({"local_workspace_id":1,"operation_id":"o","installation_id":"i","host_device_id":"h","product_principal_ref":"p","state":"Published"})",
       "unknown variant `Published`, expected one of `registration_pending`, `published`, "
       "`unpublished`, `conflict`, `recovery_required`"},
      {read_error<Link>, "[1,2]", "invalid length 2, expected struct Link with 6 elements"},
      {read_error<Link>, R"({"from":1,"to":2,"label":"","kind":null})",
       "expected value"},
      {read_error<LinkRule>, R"([[1,2,""],"t","custom"])",
       "invalid length 3, expected struct LinkRule with 4 elements"},
      {read_error<LinkRule>, R"({"link":[1,2,""],"text":"t","trigger":"custom","max_attempts":65536})",
       "invalid value: integer `65536`, expected u16"},
      {read_error<Placement>, R"({"group":3,"x":65536,"y":0})",
       "invalid value: integer `65536`, expected u16"},
      {read_error<Graph>, R"({"specialties":{"07":["builder"]}})",
       "Noncanonical agent map key"},
      {read_error<Graph>, R"({"specialties":{"-7":[]}})", "invalid digit found in string"},
      {read_error<Graph>, R"({"positions":{"":{"group":1,"x":0,"y":0}}})",
       "cannot parse integer from empty string"},
      {read_error<Graph>, R"({"links":[],"links":[]})", "duplicate field `links`"},
  };
  // The input is printed on failure, since the line number is the same for the whole table.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(SettingsJson, DefaultsOfMissingKeys) {
  auto binding = json::read_json<RemoteWorkspaceBinding>(
      R"({"local_workspace_id":1,"operation_id":"o","installation_id":"i","host_device_id":"h",)"
      R"("product_principal_ref":"p","state":{"registration_pending":null}})");
  ASSERT_TRUE(binding) << binding.error().text();
  // The revision starts at 1 when missing, unlike the agent ID below, which starts at 0.
  EXPECT_EQ(binding->local_revision, 1u);
  EXPECT_EQ(binding->remote_workspace_id, std::nullopt);
  EXPECT_EQ(binding->issue, std::nullopt);

  // The empty thread ID is accepted: this layer checks types and presence, and an empty string is
  // still a string.
  auto agent = json::read_json<ConversationProfile>(
      R"({"name":"a","workspace":0,"group":0,"thread_id":"","allow_edits":false,"coordination":true})");
  ASSERT_TRUE(agent) << agent.error().text();
  EXPECT_EQ(agent->provider, ProviderKind::Codex);
  EXPECT_EQ(agent->agent_id, 0u);
  EXPECT_EQ(agent->runtime, ConversationRuntime{});

  // The unknown key and its nested array are skipped whole, so the runtime is read without error.
  auto runtime = json::read_json<ConversationRuntime>(R"({"restore":false,"model":"m","extra":[1,2]})");
  ASSERT_TRUE(runtime) << runtime.error().text();
  EXPECT_EQ(runtime->account_switch, AccountSwitch{});

  auto link = json::read_json<Link>(R"([1,2,"l"])");
  ASSERT_TRUE(link) << link.error().text();
  // Three elements are enough for a link, because the kind and both roles have defaults.
  EXPECT_EQ(*link, (Link{1, 2, "l", LinkKind::Collaborate, std::nullopt, std::nullopt}));

  auto task = json::read_json<Task>(R"([1,0,"t","",{"Queued":null},null])");
  // The sixth element is given as null and the seventh is left to its default. With five elements
  // the same record is refused with an invalid length, so a nullable field does not by itself
  // become optional in the array form.
  ASSERT_TRUE(task) << task.error().text();
  EXPECT_EQ(task->state, TaskState::Queued);
  EXPECT_EQ(task->assignee_id, std::nullopt);

  // Each of the four graph fields has a default, so an empty object, an empty array and a partial
  // array give the same empty graph.
  for (std::string_view empty : {"{}", "[]", "[{}]"}) {
    auto g = json::read_json<Graph>(empty);
    ASSERT_TRUE(g) << empty << ": " << g.error().text();
    EXPECT_EQ(*g, Graph{});
  }
}

TEST(SettingsJson, SpecialtiesAreSetsInDeclaredOrder) {
  auto g = json::read_json<Graph>(
      R"({"specialties":{"12":["reviewer"],"7":["builder","orchestrator","builder"],"3":[]}})");
  ASSERT_TRUE(g) << g.error().text();
  ASSERT_EQ(g->specialties.size(), 3u);
  // Keys are numbers after reading, so 3 comes before 7 and 12; sorted as text, 12 would be first.
  EXPECT_EQ(g->specialties.begin()->first, 3u);
  EXPECT_EQ(g->specialties.at(7), (SpecialtySet{Specialty::Orchestrator, Specialty::Builder}));
  // The repeated builder is gone and the orchestrator comes first, because a set is written in the
  // declared order of its words and not in input order. An empty set keeps its key.
  EXPECT_EQ(write_graph_json_compact(*g),
            R"({"specialties":{"3":[],"7":["orchestrator","builder"],"12":["reviewer"]},)"
            R"("links":[],"rules":[],"positions":{}})");

  // The value path gives the same set.
  auto v = read_graph_from_json_value(json::Value::parse(
      R"({"specialties":{"7":["reviewer","planner","reviewer"]}})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->specialties.at(7), (SpecialtySet{Specialty::Planner, Specialty::Reviewer}));
}

TEST(SettingsJson, ValuePathWorkspaceSkipsGraphRefuses) {
  // The unknown key sits on the workspace here and is skipped; the next read moves it into the
  // collaboration object, where it is refused.
  auto w = read_workspace_from_json_value(
      json::Value::parse(R"({"name":"W","directory":"/w","groups":["A"],"version":3})"));
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->id, 0u);
  auto g = read_workspace_from_json_value(json::Value::parse(
      R"({"name":"W","directory":"/w","groups":["A"],"collaboration":{"version":3}})"));
  ASSERT_FALSE(g);
  // Compares the full text, which equals the bare message because a parsed value holds no line or
  // column.
  EXPECT_EQ(g.error().text(),
            "unknown field `version`, expected one of `specialties`, `links`, `rules`, `positions`");
  auto missing = read_workspace_from_json_value(json::Value::parse(R"({"groups":[]})"));
  ASSERT_FALSE(missing);
  // Both the name and the directory are missing; the one declared first is reported.
  EXPECT_EQ(missing.error().text(), "missing field `name`");
}

TEST(SettingsJson, NumericMapKeysAreWrittenInNumericOrder) {
  Workspace w;
  w.name = "W";
  // Inserted as 12, 3, 7, so neither insertion order nor text order would pass the check on the
  // written form.
  w.room_frames[12] = {0, 0, 300, 250};
  w.room_frames[3] = {0, 0, 300, 250};
  w.room_frames[7] = {0, 0, 300, 250};
  const std::string text = write_workspace_json(w);
  EXPECT_LT(text.find("\"3\""), text.find("\"7\""));
  EXPECT_LT(text.find("\"7\""), text.find("\"12\""));
  // A JSON value holds its keys sorted as text: 12 comes before 3.
  const std::string dumped = workspace_to_json_value(w)["room_frames"].dump();
  EXPECT_LT(dumped.find("\"12\""), dumped.find("\"3\""));

  ProviderSessionRecord r;
  // Text output follows the declared field order, which begins with the provider, whereas a JSON
  // value sorts its keys, which puts the account ID first. Code that compares the two forms must
  // not rely on equal text.
  EXPECT_EQ(write_provider_session_json(r).rfind(R"({"provider":)", 0), 0u);
  EXPECT_EQ(provider_session_to_json_value(r).dump().rfind(R"({"account_id":)", 0), 0u);
}

TEST(SettingsJson, ArrayFormLengths) {
  // Copied into a string because the concatenation below needs one; a string view cannot be joined
  // to a literal with the plus operator.
  const std::string ws = std::string(kMinimalWorkspace);
  // Arrays that are too short and too long fail differently. A settings array of 8 elements is
  // accepted since the remaining five have defaults, while one of 14 is past the declared 13 and
  // ends in trailing characters. A conversation array gives an invalid length at 10 elements and
  // trailing characters at 12, because it needs exactly 11.
  struct Case {
    std::string (*read)(std::string_view);
    std::string text;
    std::string error;
  } cases[] = {
      {read_error<Settings>, "[false,false,{},[],false,1,2,[" + ws + "]]", "ok"},
      {read_error<Settings>, "[false,false,{},[],false,1,2,[],{},[],[],[],[],0]",
       "trailing characters"},
      {read_error<Task>, R"([1,0,"t","","Todo",null,null,0])", "trailing characters"},
      {read_error<ConversationProfile>,
       R"([{"restore":false,"model":""},0,0,0,"Codex","n",0,0,"t",true])",
       "invalid length 10, expected struct ConversationProfile with 11 elements"},
      {read_error<ConversationProfile>,
       R"([{"restore":false,"model":""},0,0,0,"Codex","n",0,0,"t",true,true,1])",
       "trailing characters"},
      {read_error<ConversationRuntime>, R"({"restore":true})", "missing field `model`"},
      {read_error<ConversationRuntime>, R"([false,"",{"automatic":false,"allow_paid":false,)"
                                        R"("eligible":[],"attempted":[],"handoff":"",)"
                                        R"("new_session_pending":false},true,"m"])",
       "invalid length 5, expected struct ConversationRuntime with 6 elements"},
      {read_error<AccountSwitch>, R"({"automatic":true,"allow_paid":false,"eligible":[1,-1],)"
                                  R"("attempted":[],"handoff":"","new_session_pending":false})",
       "invalid value: integer `-1`, expected u64"},
      {read_error<RemoteWorkspaceBinding>, R"([1,"o","i"])",
       "invalid length 3, expected struct RemoteWorkspaceBinding with 10 elements"},
      {read_error<Placement>, "[3,1]", "invalid length 2, expected struct Placement with 3 elements"},
      {read_error<Placement>, "7", "invalid type: integer `7`, expected struct Placement"},
      {read_error<Graph>, "[{},[],[],{},1]", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(SettingsJson, BindingMapKeys) {
  const std::string head = R"({"version":1,"workspaces":[],"remote_workspace_bindings":{)";
  // The ID goes into the body, not the key, so a test can pair a key with a body that names
  // another workspace.
  auto binding = [](int id) {
    return R"({"local_workspace_id":)" + std::to_string(id) +
           R"(,"operation_id":"o","installation_id":"i","host_device_id":"h",)"
           R"("product_principal_ref":"p","state":"registration_pending"})";
  };
  // Four entries with three distinct keys: the key 5 occurs twice, first with a body for workspace
  // 1 and then with one for workspace 5. A repeated map key replaces the earlier entry, unlike a
  // repeated field name, which is an error.
  auto s = settings_from_json_text(head + R"("10":)" + binding(10) + R"(,"9":)" + binding(9) +
                                   R"(,"5":)" + binding(1) + R"(,"5":)" + binding(5) + "}}");
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_EQ(s->remote_workspace_bindings.size(), 3u);
  EXPECT_EQ(s->remote_workspace_bindings.at(5).local_workspace_id, 5u);  // the later one
  const std::string text = settings_to_compact_json_text(*s);
  // Numeric order puts 10 last; as text it would come first.
  EXPECT_LT(text.find(R"("5":)"), text.find(R"("9":)"));
  EXPECT_LT(text.find(R"("9":)"), text.find(R"("10":)"));

  // The body is of the kind accepted above, so the key alone causes the failure. Leading zeros,
  // trailing letters, signs and fractions are refused, and the wording is left open here.
  for (std::string key : {"07", "7x", "-1", "1.5"}) {
    auto bad = settings_from_json_text(head + "\"" + key + "\":" + binding(7) + "}}");
    EXPECT_FALSE(bad) << key;
  }
}

// A remote viewer reads a hosted workspace's graph from a parsed value: the
// same layouts, its own wording where the value path differs.
TEST(SettingsJson, GraphFromValues) {
  // A null kind is reported here as a wrong type, while the text path says that it expected a
  // value. A null role is accepted because a role may be absent. Keys must be the plain decimal
  // form of a u64: +7 is refused as noncanonical, 18446744073709551615 is the largest that fits,
  // and one more is too large.
  struct Case {
    std::string value;
    std::string error;
  } cases[] = {
      {R"({"specialties":{"7":"builder"}})", "invalid type: string \"builder\", expected a sequence"},
      {R"({"specialties":[]})", "invalid type: sequence, expected a map"},
      {R"({"specialties":{"7":[5]}})", "invalid type: integer `5`, expected string or map"},
      {R"({"specialties":{"+7":[]}})", "Noncanonical agent map key"},
      {R"({"specialties":{"18446744073709551616":[]}})", "number too large to fit in target type"},
      {R"({"specialties":{"18446744073709551615":[]}})", "ok"},
      {R"({"links":[{"from":1,"to":2,"label":"","kind":null}]})",
       "invalid type: null, expected string or map"},
      {R"({"links":[{"from":1,"to":1,"label":"","from_role":null}]})", "ok"},
      {R"({"rules":[{"link":{"from":1,"to":2,"label":""},"text":"t","trigger":"blocked",)"
       R"("max_attempts":65536}]})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"version":1})",
       "unknown field `version`, expected one of `specialties`, `links`, `rules`, `positions`"},
  };
  for (const auto& c : cases) {
    auto g = read_graph_from_json_value(json::Value::parse(c.value));
    // The full text can be compared directly, because errors from values carry no position.
    EXPECT_EQ(g ? std::string("ok") : g.error().text(), c.error) << c.value;
  }
}

// A unit variant as a single-key object takes null as its content on both
// paths; an empty object is refused (the value-path enumeration layout holds
// over the looser wording of the saved-record rules).
TEST(SettingsJson, UnitVariantObjectsTakeNull) {
  // The kind is the last key and its value is left open, so each case appends the raw JSON for it
  // and the closing brace.
  const std::string head = R"({"from":1,"to":2,"label":"","kind":)";
  // Runs the same inputs through the text reader and the value reader, so the two cannot drift
  // apart on this form.
  for (bool from_value : {false, true}) {
    auto read = [&](std::string kind) {
      const std::string text = head + kind + "}";
      return from_value ? read_link_from_json_value(json::Value::parse(text))
                        : json::read_json<Link>(text);
    };
    auto handoff = read(R"({"handoff":null})");
    ASSERT_TRUE(handoff) << handoff.error().text();
    EXPECT_EQ(handoff->kind, LinkKind::Handoff);
    auto empty = read(R"({"handoff":{}})");
    ASSERT_FALSE(empty);
    // Uses the message and not the full text, since the text path would add a position that the
    // value path lacks.
    EXPECT_EQ(empty.error().message, "invalid type: map, expected unit");
    // Each key would be valid alone, but a variant object must have exactly one.
    EXPECT_FALSE(read(R"({"handoff":null,"collaborate":null})"));
  }
}

TEST(SettingsJson, EnumerationWriters) {
  // The profile form uses the capitalised label, not the lower-case ID form of the same provider.
  EXPECT_EQ(provider_kind_to_profile_json_value(ProviderKind::OpenCode).dump(), R"("OpenCode")");
  EXPECT_EQ(write_remote_binding_state_json(RemoteBindingState::RecoveryRequired),
            R"("recovery_required")");
  EXPECT_EQ(write_remote_binding_issue_json(RemoteBindingIssue::LocalIdentityMismatch),
            R"("local_identity_mismatch")");
  // The declared spellings agree with the names the store's own texts use.
  for (auto k : {ProviderKind::Codex, ProviderKind::Kiro, ProviderKind::Cursor, ProviderKind::OpenCode})
    EXPECT_EQ(json::enum_word(k), provider_kind_label(k));
  // The JSON words and the name functions are separate tables. If one is changed alone, a stored
  // document and the store's messages would use different words for the same state.
  for (auto s : {TaskState::Todo, TaskState::Queued, TaskState::Done})
    EXPECT_EQ(json::enum_word(s), task_state_name(s));
  // Casting the index relies on the values running from 0 without gaps. A specialty added after
  // value 7 is not covered until the bound is raised.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(json::enum_word(Specialty(i)), specialty_name(Specialty(i)));
  // The three enumerations share one loop because the values 0 to 4 are checked for each; a longer
  // one would need its own bound.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(json::enum_word(RuleTrigger(i)), rule_trigger_name(RuleTrigger(i)));
    EXPECT_EQ(json::enum_word(RemoteBindingState(i)), remote_binding_state_name(RemoteBindingState(i)));
    EXPECT_EQ(json::enum_word(RemoteBindingIssue(i)), remote_binding_issue_name(RemoteBindingIssue(i)));
  }
}

TEST(SettingsJson, SessionHistoryKeyDetection) {
  // Presence is what counts, so an empty list is a yes. The file loader treats a document without
  // the key differently and imports sessions from the saved agents.
  EXPECT_TRUE(settings_text_has_session_history(R"({"session_history":[]})"));
  // The key is nested under another one here, and only the top level of the document is looked at.
  EXPECT_FALSE(settings_text_has_session_history(R"({"tasks":[],"x":{"session_history":1}})"));
  // The array form has no key names, so the answer is no.
  EXPECT_FALSE(settings_text_has_session_history("[1,2]"));
  // Text that does not parse gives false and not an error, so the answer alone does not tell a
  // broken document from one that lacks the key.
  EXPECT_FALSE(settings_text_has_session_history("{"));
}

}  // namespace
}  // namespace kestrane::store
