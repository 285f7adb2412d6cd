// Throughput of the record layer on documents of nested records: typed reading
// from text, reading into a parsed value, and compact and indented writing.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/ed25519.h"
#include "json/record.h"

namespace {

// Times the record layer on generated JSON: a board of tasks is built, rendered as text once for
// each size and then read or written repeatedly. The Enum and Record specialisations tie the plain
// structs to kj, so they stand before the first read or write that needs them. make_board feeds
// document, whose cached text the reading benchmarks parse directly and the writing ones turn back
// into a Board before their timed loops. Ed25519 signing is timed too, but shares no data with the
// rest.
enum class State { todo, running, done, failed };

struct Step {
  std::string label;
  State state = State::todo;
  std::optional<std::uint64_t> changed_at_ms;
};

struct Task {
  std::uint64_t id = 0;
  std::uint32_t revision = 0;
  std::string title;
  std::string description;
  State state = State::todo;
  bool require_review = false;
  double progress = 0;
  std::vector<std::uint64_t> dependencies;
  std::vector<Step> steps;
  std::map<std::string, std::string> labels;
  std::optional<std::string> result;
};

struct Board {
  std::uint32_t version = 1;
  std::vector<Task> tasks;
};

}  // namespace

namespace kj = kestrane::json;

template <>
struct kj::Enum<State> {
  // The names follow the enumerators' order, and nothing else here links a name to its value, so a
  // change to one list needs the same change in the other.
  static constexpr std::array<std::string_view, 4> names{"todo", "running", "done", "failed"};
};
template <>
struct kj::Record<Step> {
  static constexpr std::string_view name = "Step";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&Step::label>("label"), field<&Step::state>("state"),
                 field<&Step::changed_at_ms>("changed_at_ms", optional_defaulted)};
};
template <>
struct kj::Record<Task> {
  static constexpr std::string_view name = "Task";
  // Step and Board refuse unknown keys where Task skips them. The documents are written from these
  // same records, so no run meets an unknown key.
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&Task::id>("id"),
      field<&Task::revision>("revision"),
      field<&Task::title>("title"),
      field<&Task::description>("description", defaulted),
      field<&Task::state>("state"),
      field<&Task::require_review>("require_review", defaulted),
      field<&Task::progress>("progress", defaulted),
      field<&Task::dependencies>("dependencies", defaulted),
      field<&Task::steps>("steps", defaulted),
      field<&Task::labels>("labels", defaulted),
      field<&Task::result>("result", optional)};
};
template <>
struct kj::Record<Board> {
  static constexpr std::string_view name = "Board";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&Board::version>("version"), field<&Board::tasks>("tasks")};
};

namespace {

// The target counts each task's own text in the writer's default style, without the board around
// it. The loop stops after the task that reaches the target, so the sum can pass it by part of one
// task; a target of 0 gives no tasks.
Board make_board(std::size_t target_bytes) {
  Board b;
  std::size_t bytes = 0;
  for (std::uint64_t i = 0; bytes < target_bytes; ++i) {
    Task t;
    t.id = 1000000 + i * 7;
    t.revision = static_cast<std::uint32_t>(i % 97);
    t.title = "Implement the record reader for workspace " + std::to_string(i);
    // The quotes and the line break have to be escaped in JSON, so each description exercises
    // escaping as well as plain text.
    t.description =
        "Read every workspace of the settings document with its rooms, desks and "
        "collaboration graph; refuse \"unknown\" keys where the layout says so.\n";
    t.state = static_cast<State>(i % 4);
    t.require_review = i % 3 == 0;
    // Mostly long fractions, such as 1/7 for task 1, with a whole number now and then: task 14
    // gets 2.0. The largest is 99/7, about 14.14.
    t.progress = static_cast<double>(i % 100) / 7.0;
    t.dependencies = {i, i + 1, i + 2};
    for (int s = 0; s < 3; ++s) {
      t.steps.push_back(Step{"Step " + std::to_string(s) + " of the plan", static_cast<State>(s),
                             s == 1 ? std::optional<std::uint64_t>() : 1700000000000 + i});
    }
    t.labels = {{"area", "store"}, {"owner", "agent-" + std::to_string(i % 13)}};
    if (i % 2) t.result = "Finished with " + std::to_string(i) + " checks";
    // Measured before the move below, which leaves t without its contents.
    bytes += kj::write_json(t)->size();
    b.tasks.push_back(std::move(t));
  }
  return b;
}

// An empty string marks a size not yet built. References into a std::map survive later insertions,
// so a caller may keep the result while other sizes are added.
const std::string& document(std::size_t mib) {
  static std::map<std::size_t, std::string> docs;
  auto& d = docs[mib];
  // The shift turns MiB into bytes: 8 becomes 8388608.
  if (d.empty()) d = *kj::write_json(make_board(mib << 20), kj::Style::indented);
  return d;
}

void ReadTyped(benchmark::State& state) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto board = kj::read_json<Board>(text);
    if (!board) state.SkipWithError(board.error().text().c_str());
    benchmark::DoNotOptimize(board);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ReadValue(benchmark::State& state) {
  const std::string& text = document(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = kj::read_json_value(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Writes into one reused buffer: a fresh multi-megabyte buffer per iteration
// measures the kernel's page faults (and glibc's adaptive mmap threshold, which
// depends on what ran before) more than the writer.
void Write(benchmark::State& state, kj::Style style) {
  // Parsed ahead of the loop, so neither building the document nor reading it is timed.
  const Board board = *kj::read_json<Board>(document(static_cast<std::size_t>(state.range(0))));
  std::string out;
  kj::Error error;
  for (auto _ : state) {
    out.clear();
    if (!kj::write_json_to(out, board, style, error)) state.SkipWithError(error.message.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  // Every iteration writes the same board, so the last size holds for all. The rate counts bytes
  // written, not those of the indented source text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// The whole-document writer as callers use it: a new buffer each time.
void WriteCompactFresh(benchmark::State& state) {
  const Board board = *kj::read_json<Board>(document(static_cast<std::size_t>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = kj::write_json(board);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void WriteCompact(benchmark::State& state) { Write(state, kj::Style::compact); }
void WriteIndented(benchmark::State& state) { Write(state, kj::Style::indented); }

}  // namespace

// One signed request's signature under the device key, as its document is stored.
void SignWithDeviceKey(benchmark::State& state) {
  std::array<unsigned char, 32> seed{};
  // A fixed pattern from 1 to 218 (31 * 7 + 1), which fits a byte and gives the same key on every
  // run.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
  std::string pkcs8;
  if (!kestrane::json::ed25519_from_seed(seed, pkcs8)) {
    state.SkipWithError("no key");
    return;
  }
  const std::string message(200, 'm');
  for (auto _ : state) benchmark::DoNotOptimize(kestrane::json::ed25519_sign(pkcs8, message));
}
BENCHMARK(SignWithDeviceKey)->Unit(benchmark::kMicrosecond);

// The argument is the size in MiB handed to document; benchmarks with the same argument share one
// cached text.
BENCHMARK(ReadTyped)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadValue)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteCompact)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteIndented)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteCompactFresh)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
