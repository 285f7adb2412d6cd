// Fuzzes the discovery journal's reader and checks, and the readers of the discovery
// service's replies: a journal that reads and passes its rules must write back to text that
// reads to the same journal and writes the same bytes (or every store would change the
// user's file), and no reply body may crash its reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "discovery/journal.h"
#include "discovery/wire.h"

namespace {

using namespace kestrane::discovery;

[[noreturn]] void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "discovery journal fuzz finding: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

template <class T>
void read_reply(std::string_view text) {
  auto r = kestrane::json::read_json<T>(text);
  (void)r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_reply<Page<DeviceProjection>>(text);
  read_reply<Page<WorkspaceProjection>>(text);
  read_reply<EnrollmentResult>(text);
  read_reply<RegistrationStateResponse>(text);
  read_reply<AvailabilityPolicyResult>(text);
  read_reply<PresenceLease>(text);
  read_reply<ErrorWire>(text);
  read_reply<DeviceIdentityMaterial>(text);

  auto journal = kestrane::json::read_json<DiscoveryJournal>(text);
  if (!journal || !validate_journal(*journal)) return 0;
  auto written = journal_text(*journal);
  if (!written) finding("a valid journal does not write", text);
  auto again = kestrane::json::read_json<DiscoveryJournal>(*written);
  if (!again) finding("a written journal does not read back", again.error().message + "\n" + *written);
  if (!(*again == *journal)) finding("a written journal reads back different", *written);
  if (!validate_journal(*again)) finding("a written journal no longer passes its rules", *written);
  auto rewritten = journal_text(*again);
  if (!rewritten || *rewritten != *written) finding("a written journal writes different bytes", *written);
  return 0;
}
