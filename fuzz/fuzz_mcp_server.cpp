// Fuzzes the MCP server mode with whatever an agent might write on its standard input.
// The bridge it forwards to refuses every connection (a closed loopback port), so each
// call ends as the agent would see a vanished window. Every line the server writes must
// be one JSON-RPC 2.0 response object with exactly one of result or error and never a null
// id (only an error for a frame whose id could not be read goes without one), and it
// answers at most once per frame it read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "json/record.h"
#include "tools/mcp_server.h"

namespace {

namespace json = kestrane::json;
namespace tools = kestrane::tools;

[[noreturn]] void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "mcp server fuzz finding: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

std::optional<std::string> fuzz_env(std::string_view name) {
  if (name == "VANTORELL_KESTRANE_ENDPOINT") return std::string("127.0.0.1:1");
  if (name == "VANTORELL_KESTRANE_TOKEN") return std::string("fuzz-token");
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream in(input);
  std::ostringstream out;
  (void)tools::run_mcp_server(fuzz_env, in, out);

  std::size_t frames = 0;
  for (const char c : input) frames += c == '\n';
  ++frames;  // a last line without its line feed
  std::size_t answers = 0;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    ++answers;
    auto parsed = json::read_json_value(line);
    if (!parsed) finding("a response is not JSON", line);
    if (!parsed->is_object()) finding("a response is not an object", line);
    const auto rpc = parsed->find("jsonrpc");
    if (rpc == parsed->end() || *rpc != "2.0") finding("a response lacks jsonrpc 2.0", line);
    if (parsed->contains("result") == parsed->contains("error")) finding("not exactly one of result and error", line);
    const auto id = parsed->find("id");
    if (id == parsed->end() && !parsed->contains("error")) finding("a result has no id", line);
    if (id != parsed->end() && id->is_null()) finding("a response has a null id", line);
  }
  if (answers > frames) finding("more answers than frames", out.str());
  return 0;
}
