// Fuzzes the settings document reader and the load-and-save path behind it: a document
// that loads (reads and passes the load-time repair) must write back, indented and
// compact, to text that reads again and writes to the same bytes; and what a save writes
// must load again, repair to itself and validate, or the next start would refuse or
// rewrite the user's file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/normalize.h"
#include "store/settings_json.h"
#include "store/validation.h"

namespace {

namespace store = kestrane::store;

[[noreturn]] void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "settings fuzz finding: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Writes the document indented and compact; both must read back to a document that
// writes the same bytes again.
void check_round_trip(const store::Settings& settings) {
  const std::string indented = store::settings_to_json_text(settings);
  const std::string compact = store::settings_to_compact_json_text(settings);
  for (const std::string* text : {&indented, &compact}) {
    auto again = store::settings_from_json_text(*text);
    if (!again) finding("written document does not read back", again.error().text() + "\n" + *text);
    const std::string rewritten = text == &indented ? store::settings_to_json_text(*again)
                                                    : store::settings_to_compact_json_text(*again);
    if (rewritten != *text) finding("written document reads back different", *text + "\n" + rewritten);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = store::settings_from_json_text(text);
  if (!read) return 0;

  // The load: repair (which validates the result), then the legacy import for a document
  // without a history. The round trip is checked only from here: the writer puts null for
  // a number that is not finite (a float read out of range), which the repair's
  // validation refuses, so such a document is never saved.
  store::Settings settings = std::move(*read);
  if (!store::normalize_settings(settings)) return 0;
  if (!store::settings_text_has_session_history(text)) store::import_legacy_sessions(settings);
  check_round_trip(settings);
  if (!store::validate_settings(settings)) return 0;

  // What a save writes, loaded again as the next start would.
  const std::string saved = store::settings_to_json_text(settings);
  auto reloaded = store::settings_from_json_text(saved);
  if (!reloaded) finding("saved document does not read back", reloaded.error().text());
  auto repaired = store::normalize_settings(*reloaded);
  if (!repaired) finding("saved document fails the load-time repair", repaired.error() + "\n" + saved);
  if (*repaired) finding("saved document is repaired again on load", saved);
  if (auto valid = store::validate_settings(*reloaded); !valid)
    finding("saved document no longer validates", valid.error() + "\n" + saved);
  if (store::settings_to_json_text(*reloaded) != saved)
    finding("saved document loads as a different document", saved);
  return 0;
}
