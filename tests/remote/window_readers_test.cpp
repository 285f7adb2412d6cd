// The remote window's readers over fake host documents: a card is read or skipped as a
// whole, the colour is premultiplied once, rooms and providers never fail the array, and
// the host's provider names find their choice.
#include <gtest/gtest.h>

#include "json/record.h"
#include "remote/window/readers.h"
#include "remote/window_support.h"

namespace kestrane::remote {
namespace {

using testing::parsed;

// A whole card with one member replaced (a null `replacement` leaves it out).
json::Value card_with(std::string_view key, std::string_view replacement) {
  // Serves as the base of the card tests here: it reads whole, so whatever changes in a result
  // comes from the one member a test replaces. State and role are bare names, and the null
  // terminal stands for no terminal.
  json::Value card = parsed(R"({"agent":3,"bubble":"Idle","color":[85,235,193,255],"id":67,)"
                            R"("model_provider":"gpt-5 · Codex","name":"Reviewer","quota_hit":false,)"
                            R"("role":"Worker","state":"Working","status":"Working","summary":{"model":"gpt-5"},)"
                            R"("terminal":null})");
  // An empty key returns the card as it is. The text "null" is not an empty replacement: it stores
  // a JSON null under the key, while "" erases the member, so a row can test either.
  if (!key.empty()) {
    if (replacement.empty())
      card.erase(std::string(key));
    else
      card[std::string(key)] = parsed(replacement);
  }
  return card;
}

// The rows split the members in two. The colour (four integers from 0 to 255), state, role, id,
// name, status and bubble must read, or the card is skipped; quota_hit, summary and model_provider
// may be wrong or absent. An enum value is a bare name in exact case or an object with that one
// name as its key, so two keys fail.
TEST(RemoteCampusCard, EachMemberReadsOrSkipsTheCard) {
  struct Case {
    std::string_view key;
    std::string_view value;  // empty: the member is left out
    bool kept;
  } const cases[] = {
      {"", "", true},
      {"color", "[255,0,0,128]", true},
      {"color", "[10,20,30,0]", true},
      {"color", "[1,2,3]", false},
      {"color", "[1,2,3,4,5]", false},
      {"color", "[256,0,0,255]", false},
      {"color", "[1.5,0,0,255]", false},
      {"color", "", false},
      {"state", "\"ready\"", false},
      {"state", "{\"Ready\":null}", true},
      {"state", "\"Error\"", true},
      {"state", "{\"Ready\":null,\"Error\":null}", false},
      {"state", "3", false},
      {"role", "{\"GroupManager\":null}", true},
      {"role", "1", false},
      {"quota_hit", "\"true\"", true},
      {"quota_hit", "", true},
      {"summary", "{\"model\":5}", true},
      {"summary", "", true},
      {"model_provider", "null", true},
      {"id", "-1", false},
      {"id", "\"67\"", false},
      {"name", "null", false},
      {"status", "null", false},
      {"bubble", "", false},
  };
  for (const Case& c : cases) {
    const auto card = read_campus_agent(card_with(c.key, c.value));
    // The message carries the key and value because the loop sets no trace; without them a failure
    // would not tell which row broke.
    EXPECT_EQ(card.has_value(), c.kept) << c.key << " = " << c.value;
  }
}

TEST(RemoteCampusCard, WhatAKeptCardCarries) {
  const auto base = read_campus_agent(card_with("", ""));
  ASSERT_TRUE(base);
  // Alpha 255 leaves the channels as they were sent: 85 * 255 / 255 = 85.
  EXPECT_EQ(base->color, (std::array<std::uint8_t, 4>{85, 235, 193, 255}));
  EXPECT_EQ(base->name, "Reviewer");
  EXPECT_EQ(base->id, 67u);
  EXPECT_EQ(base->agent, std::optional<std::uint64_t>(3));
  EXPECT_EQ(base->terminal, std::nullopt);
  EXPECT_EQ(base->state, store::AgentStatus::Working);
  EXPECT_EQ(base->summary.model, "gpt-5");
  EXPECT_EQ(base->model_provider, "gpt-5 · Codex");

  // Half-transparent red, premultiplied: red 128.
  EXPECT_EQ(read_campus_agent(card_with("color", "[255,0,0,128]"))->color,
            (std::array<std::uint8_t, 4>{128, 0, 0, 128}));
  // Alpha 0 takes every channel to 0, so the 10, 20, 30 sent do not survive, yet the card is kept.
  EXPECT_EQ(read_campus_agent(card_with("color", "[10,20,30,0]"))->color, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(read_campus_agent(card_with("state", "{\"Ready\":null}"))->state, store::AgentStatus::Ready);
  EXPECT_EQ(read_campus_agent(card_with("role", "{\"GroupManager\":null}"))->role, store::AgentRole::GroupManager);
  // A string is not the JSON true; the card stays.
  EXPECT_FALSE(read_campus_agent(card_with("quota_hit", "\"true\""))->quota_hit);
  // The contrast to the string above: only with this line is it shown that the flag can be read as
  // set at all.
  EXPECT_TRUE(read_campus_agent(card_with("quota_hit", "true"))->quota_hit);
  // A summary with one wrong member is the empty summary.
  EXPECT_EQ(read_campus_agent(card_with("summary", "{\"model\":5}"))->summary, inspector::AgentSummary{});
  EXPECT_EQ(read_campus_agent(card_with("model_provider", "null"))->model_provider, "Model/provider unavailable");
}

TEST(RemoteCampusCard, TheHostsWriterAndTheViewersReaderAgree) {
  inspector::CampusAgentEntry e;
  e.role = store::AgentRole::GroupManager;
  e.state = store::AgentStatus::Quota;
  // An opaque colour is needed for the entries to compare equal below, since the reader
  // premultiplies: at alpha 128 a red of 255 would come back as 128.
  e.color = {85, 235, 193, 255};
  e.quota_hit = true;
  e.id = 64;
  e.name = "Codex 3";
  e.status = "Account limit";
  // The two escaped bytes are the UTF-8 form of the middle dot that the base card holds literally.
  e.model_provider = "gpt-5 \xC2\xB7 Codex";
  e.summary.model = "gpt-5";
  e.summary.context_percent = 42.5;
  e.agent = 3;
  const auto back = read_campus_agent(parsed(inspector::write_campus_agent_entry(e)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  // Turns the optional members round from the base card: terminal set, agent null, model_provider
  // and summary absent. Empty status and bubble texts are accepted, though a null status or a
  // missing bubble skips the card.
  const auto without = read_campus_agent(
      parsed(R"({"role":"Worker","state":"Ready","color":[1,2,3,255],"quota_hit":false,"id":1,"name":"n","status":"",)"
             R"("bubble":"","agent":null,"terminal":7})"));
  ASSERT_TRUE(without);
  EXPECT_EQ(without->model_provider, inspector::kModelProviderUnavailable);
  EXPECT_EQ(without->terminal, std::optional<std::uint64_t>(7));
  EXPECT_EQ(without->agent, std::nullopt);
}

TEST(RemoteCampusCard, RoomsAreReadInOrderAndABadRoomIsEmpty) {
  json::Value doc = json::Value::object();
  // Three rooms: one with a good card and a card whose colour is too short, one that is an object
  // instead of an array, and one good.
  doc["campus"] = json::Value::array({json::Value::array({card_with("", ""), card_with("color", "[1,2,3]")}),
                                      json::Value::object(), json::Value::array({card_with("name", "\"Builder\"")})});
  const auto rooms = read_campus_array(doc);
  // The unreadable room must keep its place. If it were dropped, "Builder" would move from index 2
  // to index 1 and show in the wrong room.
  ASSERT_EQ(rooms.size(), 3u);
  ASSERT_EQ(rooms[0].size(), 1u);
  EXPECT_EQ(rooms[0][0].name, "Reviewer");
  EXPECT_TRUE(rooms[1].empty());
  ASSERT_EQ(rooms[2].size(), 1u);
  EXPECT_EQ(rooms[2][0].name, "Builder");
  // A campus that is no array, or a document that is no object, gives no rooms rather than an
  // error.
  EXPECT_TRUE(read_campus_array(parsed(R"({"campus":{}})")).empty());
  EXPECT_TRUE(read_campus_array(parsed("[]")).empty());
}

TEST(RemoteProviders, TheHostsNamesFindTheirChoiceAndAdministrationDecidesStarting) {
  const json::Value doc = parsed(
      R"({"providers":[{"name":"Codex","available":true},{"name":"Claude Code","available":true},)"
      R"({"name":"Kiro CLI","available":true},{"name":"Cursor","available":"true"},)"
      R"({"name":"OpenCode","available":false},{"name":"Gemini","available":true},{"name":7,"available":true}]})");
  const std::vector<ProviderOffer> with = read_provider_offers(doc, true);
  // Five of the seven entries remain, in the host's order: "Gemini" matches no choice and the name
  // 7 is not a text. Cursor stays listed but cannot be started, since its "true" is a string.
  EXPECT_EQ(with, (std::vector<ProviderOffer>{{ProviderChoice::Codex, true},
                                              {ProviderChoice::Claude, true},
                                              {ProviderChoice::Kiro, true},
                                              {ProviderChoice::Cursor, false},
                                              {ProviderChoice::OpenCode, false}}));
  for (const ProviderOffer& offer : read_provider_offers(doc, false)) EXPECT_FALSE(offer.startable);
  // Keeps the loop above from passing on an empty list: without administration the same five are
  // still offered, none of them startable.
  EXPECT_EQ(read_provider_offers(doc, false).size(), 5u);
  // The short name finds the choice just as "Kiro CLI" does in the list above, but the match is
  // case-sensitive.
  EXPECT_EQ(provider_choice("Kiro"), ProviderChoice::Kiro);
  EXPECT_EQ(provider_choice("kiro cli"), std::nullopt);
  EXPECT_TRUE(read_provider_offers(parsed(R"({"providers":{}})"), true).empty());
}

TEST(RemoteWorkspaceDocument, AdministrationIsABooleanOrAbsent) {
  // A null pointer is accepted and reads as unknown, the same as a document without the member.
  EXPECT_EQ(read_administration(nullptr), std::nullopt);
  const json::Value on = parsed(R"({"administration":true})");
  const json::Value off = parsed(R"({"administration":false})");
  const json::Value text = parsed(R"({"administration":"true"})");
  const json::Value none = parsed(R"({})");
  EXPECT_EQ(read_administration(&on), std::optional<bool>(true));
  EXPECT_EQ(read_administration(&off), std::optional<bool>(false));
  // A text is neither on nor off. It must read as absent, not as false, so that a caller can tell
  // an unknown switch from one the host has turned off.
  EXPECT_EQ(read_administration(&text), std::nullopt);
  EXPECT_EQ(read_administration(&none), std::nullopt);
}

}  // namespace
}  // namespace kestrane::remote
