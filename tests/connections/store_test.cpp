// The connection store file, the host's projected records and the registration inputs.
#include "connections/store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "connections/panel_model.h"
#include "connections/registration.h"
#include "json/record.h"
#include "support/golden.h"
#include "support/temp_dir.h"

namespace kestrane::connections {
namespace {

namespace fs = std::filesystem;

// The result is dereferenced unchecked, so the text must be valid JSON. A refusal seen in these
// tests therefore comes from the record readers, not from the parser.
json::Value parsed_value(std::string_view text) { return *json::read_json_value(text); }

// Binary mode keeps the bytes as given, which the size and byte-order-mark cases depend on. The
// temporary stream closes at the end of the statement, so the text is on disk before the next
// read. The parent folder must already exist.
void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConnectionConfigRecord, DefaultsOfTheFourRequiredKeysAndStrictKeys) {
  auto c = read_connection_config(parsed_value(R"({"workspaceId":3,"connectionId":"crm","displayName":"CRM","rerariKey":"k"})"));
  ASSERT_TRUE(c);
  // Leaving out the eight optional keys must give the same record as the constructor function, so
  // the two sets of defaults cannot drift apart.
  EXPECT_EQ(*c, new_connection_config(3, "crm", "CRM", "k"));
  EXPECT_TRUE(c->allow_all_workspace_agents);
  EXPECT_EQ(c->client_name, "Corvane Kestrane");
  EXPECT_EQ(c->client_version, "0.1.2");
  // Keys come out in alphabetical order, and unset paths are written as null instead of being left
  // out. The text is compared exactly, so a new field changes this line.
  EXPECT_EQ(compact_value(write_connection_config(*c)),
            R"({"allowAllWorkspaceAgents":true,"allowedAgents":[],"clientName":"Corvane Kestrane","clientVersion":"0.1.2","connectionId":"crm","credentialPath":null,"deniedAgents":[],"discoveryPath":null,"displayName":"CRM","requestedCapabilities":[],"rerariKey":"k","workspaceId":3})");
  // An unknown key refuses the record instead of being ignored, so a snake_case spelling cannot
  // silently fall back to the default. The message lists the keys in the order that the array form
  // below uses.
  auto snake = read_connection_config(parsed_value(R"({"workspaceId":3,"connectionId":"c","displayName":"d","rerariKey":"k","allowed_agents":[]})"));
  ASSERT_FALSE(snake);
  EXPECT_EQ(snake.error().message,
            "unknown field `allowed_agents`, expected one of `workspaceId`, `connectionId`, `displayName`, `rerariKey`, "
            "`allowAllWorkspaceAgents`, `allowedAgents`, `deniedAgents`, `requestedCapabilities`, `clientName`, "
            "`clientVersion`, `discoveryPath`, `credentialPath`");
  // workspaceId and connectionId are both absent here; the error names the one that comes first in
  // the field order.
  EXPECT_EQ(read_connection_config(parsed_value(R"({"displayName":"d","rerariKey":"k"})")).error().message,
            "missing field `workspaceId`");
  // A record may also be an array with the fields by position. The repeated 5 in [5,3,5] collapses
  // because the agents are held as a set, giving {3, 5}.
  auto sets = read_connection_config(parsed_value(R"([3,"c","d","k",false,[5,3,5],[9],["read"],"n","v",null,"/c"])"));
  ASSERT_TRUE(sets);
  EXPECT_EQ(sets->allowed_agents, (std::set<AgentId>{3, 5}));
  EXPECT_EQ(sets->credential_path, "/c");
  // Trailing positions may be left out when they have defaults, but the fourth, rerariKey, has
  // none. Three elements are thus too few, and the message still gives the full length of 12.
  EXPECT_EQ(read_connection_config(parsed_value(R"([3,"c","d"])")).error().message,
            "invalid length 3, expected struct ConnectionConfig with 12 elements");
  // The workspace ID must be a non-negative integer literal: -3 is refused, and so is 3.0 although
  // its value is whole.
  EXPECT_FALSE(read_connection_config(parsed_value(R"({"workspaceId":-3,"connectionId":"c","displayName":"d","rerariKey":"k"})")));
  EXPECT_FALSE(read_connection_config(parsed_value(R"({"workspaceId":3.0,"connectionId":"c","displayName":"d","rerariKey":"k"})")));
}

TEST(ProjectedRecords, ViewsAndEventsReadLeniently) {
  const std::string config = R"({"workspaceId":3,"connectionId":"crm","displayName":"CRM","rerariKey":"k"})";
  // The extra key "note" is accepted here, unlike an unknown key in a stored config, so a view can
  // gain fields without breaking its readers.
  auto view = read_connection_view(parsed_value(R"({"config":)" + config + R"(,"phase":"connected","active_sessions":1,"eligible":true,"note":1})"));
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_FALSE(view->last_error);
  // The round trip gives an equal view because this config has no paths; a path would be dropped
  // on writing.
  EXPECT_EQ(*read_connection_view(write_connection_view(*view)), *view);
  // Leniency about extra keys does not reach the required ones: the nested config still needs its
  // rerariKey, and its error comes through unchanged.
  auto missing_key = read_connection_view(parsed_value(R"({"config":{"workspaceId":3,"connectionId":"crm","displayName":"CRM"},"phase":"connected","active_sessions":1,"eligible":true})"));
  EXPECT_EQ(missing_key.error().message, "missing field `rerariKey`");
  EXPECT_EQ(read_connection_view(parsed_value(R"({"config":)" + config + R"(,"phase":2,"active_sessions":1,"eligible":true})")).error().message,
            "invalid type: integer `2`, expected string or map");
  // Status events use snake_case keys. A missing connection_id reads as unset, while the array
  // form below needs an explicit null to hold its position.
  auto event = read_status_event(parsed_value(R"({"workspace_id":3,"outcome":"uncertain","message":"m","note":1})"));
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->connection_id);
  EXPECT_EQ(read_status_event(parsed_value(R"([3,null,"accepted","m"])"))->outcome, OutcomeClass::accepted);
  EXPECT_EQ(read_status_event(parsed_value(R"([3,null,"accepted"])")).error().message,
            "invalid length 3, expected struct StatusEvent with 4 elements");
  // One bad element, the 3, refuses the whole list instead of being skipped.
  EXPECT_FALSE(read_status_events(parsed_value(R"([{"workspace_id":3,"outcome":"uncertain","message":"m"},3])")));
}

// Each fixture owns its own temporary folder. The store path lies in a "config" subfolder that is
// not created up front, so a test can check that the writer makes it.
struct StoreFixture {
  kestrane::testing::TempDir dir{"kestrane-store"};
  fs::path path() const { return dir / "config" / std::string(kStoreFileName); }
  // Places raw text at the store path without going through the store writer, which lets a test
  // supply damaged or oversized files.
  void put(std::string_view text) {
    fs::create_directories(path().parent_path());
    write_file(path(), text);
  }
};

// Writing a view replaces each path with a flag that says whether one is set. The cases cover both
// paths, one of them and neither, first through the written value and then through a read back.
TEST(ProjectedRecords, AViewerSeesWhetherTheHostHasEachPathButNeverThePath) {
  ConnectionView view;
  view.config = new_connection_config(3, "crm", "CRM", "k");
  struct Case {
    std::optional<std::string> discovery, credential;
    // The flags expected after writing. They follow from whether the optional holds a value, not
    // from what the value is.
    bool has_discovery, has_credential;
  } const cases[] = {{"/home/owner/.rerari/discovery", "/home/owner/.rerari/cred", true, true},
                     {"/d", std::nullopt, true, false},
                     {std::nullopt, "", false, true},
                     {std::nullopt, std::nullopt, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.discovery.value_or("-") + " " + c.credential.value_or("-"));
    view.config.discovery_path = c.discovery;
    view.config.credential_path = c.credential;
    const json::Value written = write_connection_view(view);
    const json::Value& config = written["config"];
    EXPECT_TRUE(config["discoveryPath"].is_null());
    EXPECT_TRUE(config["credentialPath"].is_null());
    EXPECT_EQ(config["hasDiscoveryPath"], c.has_discovery);
    EXPECT_EQ(config["hasCredentialPath"], c.has_credential);
    // Searching the whole text, not just the two path keys, also catches a path that slips out
    // under some other key.
    const std::string text = compact_value(written);
    // An empty string is found at position 0 of any text, so searching for one would fail the
    // check without a leak.
    if (c.discovery && !c.discovery->empty()) {
      EXPECT_EQ(text.find(*c.discovery), std::string::npos) << text;
    }
    if (c.credential && !c.credential->empty()) {
      EXPECT_EQ(text.find(*c.credential), std::string::npos) << text;
    }
    // The reader's copy has the flags but no paths, which is what a viewer works with from here
    // on.
    auto read = read_connection_view(written);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->config.discovery_path);
    EXPECT_FALSE(read->config.credential_path);
    EXPECT_EQ(read->has_discovery_path, c.has_discovery);
    EXPECT_EQ(read->has_credential_path, c.has_credential);
    // The test sets paths on the original view but not its flags, while the copy has just the
    // flags. The line must come out the same from either source.
    EXPECT_EQ(paths_line(*read), paths_line(view));
    // The host's own record keeps its paths.
    EXPECT_EQ(read_connection_config(write_connection_config(view.config))->discovery_path, c.discovery);
  }
  // After the loop the view still holds the last case, with neither path set, so both parts say
  // none.
  EXPECT_EQ(paths_line(view), "Discovery path: none · credential reference: none");
  view.config.credential_path = "/c";
  EXPECT_EQ(paths_line(view), "Discovery path: none · credential reference: set on the host");
  // A host of the older form sends the paths: they still read, and say the host has them.
  auto older = read_connection_view(parsed_value(
      R"({"config":{"workspaceId":3,"connectionId":"crm","displayName":"CRM","rerariKey":"k","discoveryPath":"/d"},)"
      R"("phase":"connected","active_sessions":1,"eligible":true})"));
  ASSERT_TRUE(older) << older.error().message;
  EXPECT_TRUE(older->has_discovery_path);
  // With neither a credential path nor a flag in the older record, the flag reads as false instead
  // of causing an error.
  EXPECT_FALSE(older->has_credential_path);
  // A flag of another type refuses the view; the list then refuses as a whole.
  auto bad = parsed_value(R"({"config":{"workspaceId":3,"connectionId":"crm","displayName":"CRM","rerariKey":"k","hasCredentialPath":1},)"
                   R"("phase":"connected","active_sessions":1,"eligible":true})");
  EXPECT_FALSE(read_connection_view(bad));
  EXPECT_FALSE(read_connection_views(json::Value::array({write_connection_view(view), bad})));
  // Two equal views are both kept: reading the list does not merge duplicates.
  auto both = read_connection_views(json::Value::array({write_connection_view(view), write_connection_view(view)}));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);
  EXPECT_TRUE((*both)[1].has_credential_path);
}

TEST(ConnectionStore, AMissingFileIsAnEmptyStoreAndAWriteMakesTheFolder) {
  StoreFixture f;
  // The second argument is the set of workspaces whose entries the caller wants; entries of others
  // go to a separate list.
  StoreContents empty = read_connection_store(f.path(), {3});
  EXPECT_TRUE(empty.entries.empty());
  // A missing file must be told apart from a damaged one: both give no entries, but the damaged
  // one also sets unreadable.
  EXPECT_FALSE(empty.unreadable);
  ConnectionConfig c = new_connection_config(3, "crm", "CRM", "fake:crm");
  c.allowed_agents = {5, 3};
  c.requested_capabilities = {"read", "write", "read"};
  // The writer returns an error message or nothing, so a false result means success. The config
  // folder does not exist before this call.
  ASSERT_FALSE(write_connection_store(f.path(), {c}, {}));
  kestrane::testing::expect_golden("connections", "store_one_connection.json", read_file(f.path()));
  // Writing an empty list replaces the former content, so the earlier connection is gone. The
  // exact comparison also fixes the two-space indent and the absence of a final newline.
  ASSERT_FALSE(write_connection_store(f.path(), {}, {}));
  EXPECT_EQ(read_file(f.path()), "{\n  \"version\": 1,\n  \"connections\": []\n}");
  EXPECT_EQ(write_connection_store(std::nullopt, {}, {}), "Application metadata path has no parent");
  // A bare file name has an empty parent path and is refused like no path at all, so nothing is
  // written into the current working directory.
  EXPECT_EQ(write_connection_store(fs::path(kStoreFileName), {}, {}), "Application metadata path has no parent");
}

TEST(ConnectionStore, WholeFileProblemsAreReportedAndTheFileIsLeftAlone) {
  struct Case {
    std::string text;
    std::string_view problem;
  };
  // Positions in the messages are where reading stopped. A missing version is noticed at the
  // closing brace, column 18, and an unknown key at its closing quote, column 25. The last text is
  // 1048577 spaces, one byte over 1 MiB; it gets the size error and not a parse error, so size is
  // checked first.
  const Case cases[] = {
      {"", "Application connection metadata is invalid: EOF while parsing a value at line 1 column 0"},
      {"\xef\xbb\xbf{\"version\":1}", "Application connection metadata is invalid: expected value at line 1 column 1"},
      {R"({"connections":[]})", "Application connection metadata is invalid: missing field `version` at line 1 column 18"},
      {R"({"version":2,"connections":[]})", "Unsupported application connection metadata version 2"},
      {R"({"version":1,"connectons":[]})",
       "Application connection metadata is invalid: unknown field `connectons`, expected `version` or `connections` at line 1 column 25"},
      {std::string(1048577, ' '), "Application connection metadata exceeds the 1 MiB limit"},
  };
  for (const Case& c : cases) {
    StoreFixture f;
    f.put(c.text);
    StoreContents read = read_connection_store(f.path(), {3});
    EXPECT_EQ(read.unreadable.value_or(""), c.problem);
    EXPECT_TRUE(read.entries.empty());
  }
  StoreFixture exact;
  std::string padded = R"({"version":1})";
  // Trailing spaces bring valid JSON to exactly 1048576 bytes, which shows that the limit is
  // inclusive. It also shows that "connections" may be left out.
  padded.resize(1048576, ' ');
  exact.put(padded);
  EXPECT_FALSE(read_connection_store(exact.path(), {3}).unreadable);
}

TEST(ConnectionStore, OtherWorkspacesEntriesAreKeptAndWrittenBackAsTheyWere) {
  StoreFixture f;
  // Just workspace 3 is asked for, so crm becomes an entry and the two of workspace 9 go to
  // preserved. One of those is an object and the other an array, so both record forms have to
  // survive the rewrite.
  f.put(R"({"version":1,"connections":[
    {"workspaceId":9,"connectionId":"zz","displayName":"Kept","rerariKey":"k","allowedAgents":[4,2]},
    [3,"crm","CRM","k"],
    [9,"aa","Kept too","k2"]]})");
  StoreContents read = read_connection_store(f.path(), {3});
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].connection_id, "crm");
  ASSERT_EQ(read.preserved.size(), 2u);
  // The caller must hand the preserved entries back with its own; the empty-list write in the
  // earlier test shows that the file holds just what is passed in.
  ASSERT_FALSE(write_connection_store(f.path(), read.entries, read.preserved));
  StoreContents again = read_connection_store(f.path(), {3, 9});
  ASSERT_EQ(again.entries.size(), 3u);
  // The file began as zz, crm, aa and reads back as crm, aa, zz, which matches ordering by
  // workspace and then connection ID.
  EXPECT_EQ(again.entries[0].connection_id, "crm");
  EXPECT_EQ(again.entries[1].connection_id, "aa");
  EXPECT_EQ(again.entries[2].allowed_agents, (std::set<AgentId>{2, 4}));
}

TEST(BoundedPaths, AllowFourKibibytesWithoutNulBytes) {
  ConnectionConfig c = new_connection_config(3, "crm", "CRM", "k");
  // The bound is inclusive: 4096 bytes pass and 4097 are refused.
  c.discovery_path = std::string(4096, 'd');
  c.credential_path = "";
  EXPECT_FALSE(validate_bounded_paths(c));
  c.discovery_path = std::string(4097, 'd');
  EXPECT_EQ(validate_bounded_paths(c), "Invalid bounded discovery path");
  // Clearing the overlong discovery path leaves the credential as the one value that can be at
  // fault.
  c.discovery_path.reset();
  // The explicit length of 3 is needed; without it the string would end at the NUL byte and hold
  // just "a".
  c.credential_path = std::string("a\0b", 3);
  EXPECT_EQ(validate_bounded_paths(c), "Invalid bounded credential reference");
}

TEST(RegistrationInputs, ModuleUrlsPercentEncodeEveryOtherByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\a b\\m.mjs", "file:///C:/a%20b/m.mjs"},
      {"\\\\?\\C:\\x\\m.mjs", "file:///C:/x/m.mjs"},
      {"\\\\?\\UNC\\srv\\share\\m.mjs", "file://srv/share/m.mjs"},
      {"/opt/m.mjs", "file:///opt/m.mjs"},
      {"", "file:///"},
      {"/opt/caf\xc3\xa9/m.mjs", "file:///opt/caf%C3%A9/m.mjs"},
      {"/opt/@vantorell/~x_y-z.mjs", "file:///opt/@vantorell/~x_y-z.mjs"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(rerari_module_url(path), url) << path;
}

TEST(RegistrationInputs, AccessAndClientCarryTheDefaults) {
  const ConnectionConfig c = new_connection_config(3, "crm", "CRM", "k");
  const ConnectionAccess a = connection_access_from_config(c);
  EXPECT_TRUE(a.allow_all_workspace_agents);
  EXPECT_TRUE(a.allowed_agents.empty());
  EXPECT_EQ(a.workspace_id, 3u);
  const ClientIdentity id = client_identity_from_config(c);
  EXPECT_EQ(id.client_name, "Corvane Kestrane");
  EXPECT_EQ(id.client_version, "0.1.2");
  ConnectionConfig typed = c;
  typed.requested_capabilities = {"read", "write", "read"};
  // The repeated capability is dropped on the way into the identity: read, write, read becomes
  // read, write.
  EXPECT_EQ(client_identity_from_config(typed).requested_capabilities, (std::vector<std::string>{"read", "write"}));
}

struct LocationCase {
  std::map<std::string, std::string, std::less<>> env;
  std::optional<fs::path> executable;
};

// The map is captured by value because callers pass temporaries, which are gone before a stored
// lookup might be used. The transparent std::less<> lets find take a string_view without building
// a string.
platform::EnvLookup lookup(const std::map<std::string, std::string, std::less<>>& env) {
  return [env](std::string_view n) -> std::optional<std::string> {
    auto it = env.find(n);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

TEST(SidecarLocation, BesideTheProgramOrWhereTheEnvironmentSays) {
  // With no environment override, the last component of the program path is replaced:
  // /apps/tool/kestrane gives /apps/tool/corvane-sidecar.
  const SidecarLocation beside = locate_sidecar(lookup({}), fs::path("/apps/tool/kestrane"));
  EXPECT_EQ(beside.runtime_root, fs::path("/apps/tool/corvane-sidecar"));
  EXPECT_EQ(beside.rerari_module,
            fs::path("/apps/tool/corvane-sidecar/runtime/node_modules/@vantorell/loomwright/node/persistent.mjs"));
  EXPECT_EQ(beside.node_executable, "node");
  const SidecarLocation relative = locate_sidecar(lookup({{"CORVANE_RUNTIME_ROOT", "bundle"}}), fs::path("/apps/k"));
  EXPECT_EQ(check_sidecar_readiness(relative),
            "Packaged application sidecar path must be absolute and independent of the current working directory: "
            "missing-application-connection-sidecar.mjs");
  // With neither an override nor a known program path there is no absolute root to offer, so the
  // check gives the same message as for a relative one.
  EXPECT_EQ(check_sidecar_readiness(locate_sidecar(lookup({}), std::nullopt)), check_sidecar_readiness(relative));
  // A value made of spaces does not count as unset: it does not fall back to the default "node",
  // and the check refuses it.
  const SidecarLocation blank = locate_sidecar(lookup({{"CORVANE_NODE_EXECUTABLE", "  "}}), fs::path("/apps/k"));
  EXPECT_EQ(check_sidecar_readiness(blank), "Configure a valid Node.js executable for the application runtime");
}

// The bundle is built up one piece at a time, so each step must move the error on to the next
// piece: script, module, preflight, then manifest. Swapping two checks in the code would break a
// step here.
TEST(SidecarLocation, TheReadinessCheckNamesTheFirstMissingPiece) {
  kestrane::testing::TempDir dir("kestrane-bundle");
  const fs::path root = dir / "corvane-sidecar";
  const SidecarLocation l = locate_sidecar(lookup({{"CORVANE_RUNTIME_ROOT", root.string()}}), dir / "kestrane");
  const auto missing = [&](std::string_view label, const fs::path& p, std::string_view hint) {
    return "Packaged " + std::string(label) + " is missing at " + p.string() + ". " + std::string(hint);
  };
  constexpr std::string_view reinstall = "Run the Corvane runtime package preflight or reinstall the desktop artifacts.";
  constexpr std::string_view rebuild = "Rebuild the relocatable sidecar bundle before connecting.";
  EXPECT_EQ(check_sidecar_readiness(l), missing("application sidecar", l.sidecar_script, reinstall));
  fs::create_directories(root);
  // An empty file is enough to pass, so the check looks at whether the file is there and not at
  // what it holds.
  write_file(l.sidecar_script, "");
  EXPECT_EQ(check_sidecar_readiness(l), missing("Loomwright module", l.rerari_module, reinstall));
  fs::create_directories(l.rerari_module.parent_path());
  write_file(l.rerari_module, "");
  EXPECT_EQ(check_sidecar_readiness(l), missing("package preflight", root / "preflight.mjs", rebuild));
  write_file(root / "preflight.mjs", "");
  EXPECT_EQ(check_sidecar_readiness(l), missing("artifact manifest", root / "artifact-manifest.json", rebuild));
  write_file(root / "artifact-manifest.json", "{}");
  EXPECT_EQ(check_sidecar_readiness(l), std::nullopt);
}

TEST(OwnerTurnGate, RunsVersionsInOrderWhateverOrderTheyArriveIn) {
  OwnerTurnGate gate;
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> workers;
  // The threads start in the order 3, 1, 2 and may reach the gate in any order. The version is
  // captured by value because the loop variable changes before a thread may read it.
  for (int v : {3, 1, 2}) workers.emplace_back([&, v] {
    gate.run_in_turn(v, [&] {
      std::lock_guard lock(m);
      order.push_back(v);
      return 0;
    });
  });
  // Joining first makes it correct to read order without the lock. A gate that failed to pass the
  // turn on would hang here instead of failing a check.
  for (auto& t : workers) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // The turn is the next version due: it starts at 1 and has moved past 1, 2 and 3.
  EXPECT_EQ(gate.turn(), 4u);
  // A version that never runs gives its turn away without blocking the one who says so.
  gate.skip(5);
  // Version 6 has to wait while the turn is 4. Once 4 has run below, the gate steps over the
  // skipped 5 and lets 6 go, leaving the turn at 7.
  std::thread later([&] { gate.run_in_turn(6, [] { return 0; }); });
  gate.run_in_turn(4, [] { return 0; });
  later.join();
  EXPECT_EQ(gate.turn(), 7u);
}

}  // namespace
}  // namespace kestrane::connections
