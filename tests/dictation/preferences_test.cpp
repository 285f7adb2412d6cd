/*
 * Pins the JSON form of the voice preferences and the two steps applied to a record after reading:
 * migration of the engine defaults and validation. Text goes through the reader, which checks
 * syntax and types and fills in absent fields; migration then looks at the revision that was read,
 * and validation checks the values themselves. Reading and validating are separate, so a record
 * can parse and still be refused later. Tables hold the accepted and refused inputs side by side,
 * with the limits tested on both sides.
 */
#include "dictation/preferences.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::dictation {
namespace {

// The exact output for the default record: twelve members, no spaces, in the order that the array
// form in ReadingTable also follows. Reordering the fields changes these bytes and the meaning of
// every position in an array.
constexpr const char* kDefaultBytes =
    "{\"enabled\":true,\"auto_send\":true,\"allow_remote\":true,\"model\":\"base\",\"engine\":\"whisper\","
    "\"engine_defaults_revision\":1,\"language\":\"\",\"device\":\"\",\"push_key\":\"F8\",\"ctrl\":false,"
    "\"shift\":false,\"alt\":false}";

TEST(VoicePreferences, DefaultsAreWrittenCompactInDeclaredOrder) {
    auto text = write_voice_preferences_json(default_voice_preferences());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, kDefaultBytes);
    Preferences p = default_voice_preferences();
    // A quote and a newline must both be escaped on writing and come back unchanged on reading, so
    // the whole record is compared after the round trip.
    p.device = "USB \"Mic\"\n";
    auto escaped = write_voice_preferences_json(p);
    ASSERT_TRUE(escaped);
    EXPECT_NE(escaped->find("\"device\":\"USB \\\"Mic\\\"\\n\""), std::string::npos) << *escaped;
    auto back = read_voice_preferences_json(*escaped);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
}

TEST(VoicePreferences, ReadingTable) {
    // The last four fields are compared only when ok is true; refused rows carry fillers there.
    struct Case {
        const char* text;
        bool ok;
        const char* engine;
        const char* model;
        int revision;
        bool enabled;
    };
    // An absent field takes its default, except the revision, which reads as 0 although a default
    // record is written with 1. An array fills fields by position: [false,false,false] turns
    // enabled off and leaves engine and model at their defaults, while a thirteenth element is
    // refused. Unknown members are skipped, but a repeated member, a null or a wrong type is an
    // error. The revision must be an integer from 0 to 255, so 256, -1 and 1.0 all fail.
    const Case cases[] = {
        {"{}", true, "whisper", "base", 0, true},
        {"  {\"engine\":\"streaming-en\",\"model\":\"small\",\"engine_defaults_revision\":1}  \n", true,
         "streaming-en", "small", 1, true},
        {"{\"future\":{\"a\":[1,2]},\"enabled\":false}", true, "whisper", "base", 0, false},
        {"[false,false,false]", true, "whisper", "base", 0, false},
        {"[true,true,true,\"small\",\"whisper\",1,\"\",\"\",\"F8\",false,false,false]", true, "whisper", "small", 1,
         true},
        {"[true,true,true,\"small\",\"whisper\",1,\"\",\"\",\"F8\",false,false,false,true]", false, "", "", 0, false},
        {"{\"enabled\":true,\"enabled\":false}", false, "", "", 0, false},
        {"{\"model\":null}", false, "", "", 0, false},
        {"{\"enabled\":1}", false, "", "", 0, false},
        {"{\"engine_defaults_revision\":256}", false, "", "", 0, false},
        {"{\"engine_defaults_revision\":-1}", false, "", "", 0, false},
        {"{\"engine_defaults_revision\":1.0}", false, "", "", 0, false},
        {"{\"engine_defaults_revision\":255}", true, "whisper", "base", 255, true},
        {"{} x", false, "", "", 0, false},
        {"\"struct\"", false, "", "", 0, false},
    };
    for (const Case& c : cases) {
        auto read = read_voice_preferences_json(c.text);
        ASSERT_EQ(read.has_value(), c.ok) << c.text << (read ? "" : ": " + read.error().text());
        // A refused row holds no value, so the comparisons below must not dereference it.
        if (!c.ok) continue;
        EXPECT_EQ(read->engine, c.engine) << c.text;
        EXPECT_EQ(read->model, c.model) << c.text;
        EXPECT_EQ(read->engine_defaults_revision, c.revision) << c.text;
        EXPECT_EQ(read->enabled, c.enabled) << c.text;
    }
}

TEST(VoicePreferences, MigrationReplacesOnlyTheEngineDefaults) {
    // With no revision in the text the record reads as revision 0, which is what makes migration
    // replace engine and model. The language is not an engine default and stays "de".
    auto old = read_voice_preferences_json("{\"engine\":\"streaming-en\",\"model\":\"small\",\"language\":\"de\"}");
    ASSERT_TRUE(old);
    const Preferences migrated = migrate_engine_defaults(*old);
    EXPECT_EQ(migrated.engine, "whisper");
    EXPECT_EQ(migrated.model, "base");
    EXPECT_EQ(migrated.engine_defaults_revision, 1);
    EXPECT_EQ(migrated.language, "de");
    // An empty object differs from the defaults only in its revision, 0 instead of 1, so migrating
    // it gives exactly the default record.
    auto empty = read_voice_preferences_json("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(migrate_engine_defaults(*empty), default_voice_preferences());
    // A default record already has revision 1, so an engine chosen afterwards must survive
    // migration.
    Preferences current = default_voice_preferences();
    current.engine = "streaming-en";
    EXPECT_EQ(migrate_engine_defaults(current), current);
}

TEST(VoicePreferences, ValidationTable) {
    struct Case {
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*edit)(Preferences&);
        const char* error;  // empty: valid
    };
    // Engine names and keys are case-sensitive. A language is limited to 16 characters, with
    // lower-case letters and hyphens accepted and capitals, digits and underscores refused; a
    // device name may have 512 characters but not 513. F5 and F11 fail as push keys while F10 with
    // ctrl passes.
    const Case cases[] = {
        {[](Preferences&) {}, ""},
        {[](Preferences& p) { p.engine = "Whisper"; }, "Unknown speech engine"},
        {[](Preferences& p) { p.engine = "streaming-en"; p.model = "tiny"; }, "Choose multilingual base or small"},
        {[](Preferences& p) { p.model = "small"; }, ""},
        {[](Preferences& p) { p.language = "pt-br"; }, ""},
        {[](Preferences& p) { p.language = "pt-BR"; }, kLanguageHint.data()},
        {[](Preferences& p) { p.language = "EN"; }, kLanguageHint.data()},
        {[](Preferences& p) { p.language = "zh_cn"; }, kLanguageHint.data()},
        {[](Preferences& p) { p.language = "e1"; }, kLanguageHint.data()},
        {[](Preferences& p) { p.language = std::string(16, 'a'); }, ""},
        {[](Preferences& p) { p.language = std::string(17, 'a'); }, kLanguageHint.data()},
        {[](Preferences& p) { p.push_key = "F5"; }, "Invalid microphone/shortcut preference"},
        {[](Preferences& p) { p.push_key = "F11"; }, "Invalid microphone/shortcut preference"},
        {[](Preferences& p) { p.push_key = "f8"; }, "Invalid microphone/shortcut preference"},
        {[](Preferences& p) { p.push_key = "F10"; p.ctrl = true; }, ""},
        {[](Preferences& p) { p.device = std::string(512, 'd'); }, ""},
        {[](Preferences& p) { p.device = std::string(513, 'd'); }, "Invalid microphone/shortcut preference"},
    };
    for (const Case& c : cases) {
        // Each row edits a fresh default record, so one row's change cannot hide or cause another
        // row's error.
        Preferences p = default_voice_preferences();
        c.edit(p);
        auto valid = validate_voice_preferences(p);
        if (*c.error == '\0') {
            EXPECT_TRUE(valid) << valid.error();
        } else {
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace kestrane::dictation
