/*
 * Builds one small object per pending event, in the order given, choosing the whole or the cut
 * summary by the size of the event's own JSON.
 */
#include "manager/formats/event_entries.h"

#include "json/record.h"
#include "manager/records/records_json.h"
#include "text/utf8.h"

namespace kestrane::manager {

json::Value pending_event_entries(std::span<const PendingManagerEvent> events) {
  json::Value entries = json::Value::array();
  for (const PendingManagerEvent& event : events) {
    const auto written = json::write_json(event);
    // Other fields count too, so a summary under 160 characters can stay whole yet be marked
    // truncated.
    const bool fits = written && written->size() <= kEventEntryBudget;
    json::Value entry = json::Value::object();
    entry["id"] = event.id;
    entry["summary"] = fits ? event.summary : std::string(text::first_characters(event.summary, kTruncatedSummaryChars));
    entry["truncated"] = !fits;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace kestrane::manager
