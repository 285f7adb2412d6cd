// The transfer form of a console: `ConsoleDocument` and `ConsoleRow`, declared once with
// the record layer, which drives their readers (object and array forms) and writers, and
// the spellings of Author, Panel and Severity. A document is built on demand from the live
// console for a remote viewer or for storage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "console/console.h"
#include "json/record.h"

namespace kestrane::console {

// One row as plain values. The defaults describe a neutral, inactive local text row, and
// console_row overwrites them all. A new member needs a line in console_row and an entry in the
// field list below, or it keeps its default and is not listed for transfer.
struct ConsoleRow {
    std::string id;
    // Epoch, anchor, tier and sequence by position, as console_row fills them. Tuples compare from
    // the left: {2, 7, 0, 5} sorts before {2, 7, 1, 3}, because tier decides before sequence is
    // looked at.
    std::tuple<std::uint64_t, std::uint64_t, std::uint8_t, std::uint64_t> key;
    Author author = Author::Local;
    Panel panel = Panel::Text;
    std::string name;
    std::string title;
    std::optional<std::string> status;
    Severity severity = Severity::Neutral;
    std::string output;
    bool active = false;
    std::uint64_t epoch = 0;
    std::optional<std::uint64_t> turn;
    std::optional<std::uint64_t> at_ms;
    bool start_missing = false;
    bool placement_fixed = false;
    std::optional<std::string> command;
    std::optional<std::string> cwd;
    // Empty means that no exit code is recorded, which is different from an exit code of 0.
    std::optional<std::int64_t> exit_code;
    std::optional<std::uint64_t> duration_ms;
    bool late_output = false;
    // Compares member by member, the whole output text included; a member added later takes part
    // without a change here.
    bool operator==(const ConsoleRow&) const = default;
};

struct ConsoleDocument {
    std::string display_name;
    std::string provider;
    bool trimmed = false;
    std::vector<ConsoleRow> rows;
    bool operator==(const ConsoleDocument&) const = default;
};

ConsoleRow console_row(const ConsoleEntry& entry);
ConsoleDocument build_console_document(const ConversationConsole& console);

}  // namespace kestrane::console

// The array holds spellings alone, with no enumerator values beside them, so their order matters.
// A fourth name needs the size raised to 4: too many initializers do not compile, while too few
// leave empty views at the end.
template <>
struct kestrane::json::Enum<kestrane::console::Author> {
    static constexpr std::array<std::string_view, 3> names{"Agent", "User", "Local"};
};
template <>
struct kestrane::json::Enum<kestrane::console::Panel> {
    static constexpr std::array<std::string_view, 3> names{"Text", "Tool", "Command"};
};
template <>
struct kestrane::json::Enum<kestrane::console::Severity> {
    static constexpr std::array<std::string_view, 4> names{"Neutral", "Ok", "Warn", "Bad"};
};

template <>
struct kestrane::json::Record<kestrane::console::ConsoleRow> {
    using R = kestrane::console::ConsoleRow;
    static constexpr std::string_view name = "ConsoleRow";
    static constexpr Unknown unknown = Unknown::skip;
    // Pairs each member with its transfer name, so renaming a C++ member leaves the spelling as it
    // is. The optional mark stands on exactly the members that are std::optional; keep the two in
    // step.
    static constexpr auto fields = Fields{
        field<&R::id>("id"),
        field<&R::key>("key"),
        field<&R::author>("author"),
        field<&R::panel>("panel"),
        field<&R::name>("name"),
        field<&R::title>("title"),
        field<&R::status>("status", optional),
        field<&R::severity>("severity"),
        field<&R::output>("output"),
        field<&R::active>("active"),
        field<&R::epoch>("epoch"),
        field<&R::turn>("turn", optional),
        field<&R::at_ms>("at_ms", optional),
        field<&R::start_missing>("start_missing"),
        field<&R::placement_fixed>("placement_fixed"),
        field<&R::command>("command", optional),
        field<&R::cwd>("cwd", optional),
        field<&R::exit_code>("exit_code", optional),
        field<&R::duration_ms>("duration_ms", optional),
        field<&R::late_output>("late_output")};
};

// Stands after the ConsoleRow specialization because rows holds that type, and a specialization
// must be declared before the first use that would instantiate the template for it.
template <>
struct kestrane::json::Record<kestrane::console::ConsoleDocument> {
    using R = kestrane::console::ConsoleDocument;
    static constexpr std::string_view name = "ConsoleDocument";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr auto fields = Fields{field<&R::display_name>("display_name"), field<&R::provider>("provider"),
                                              field<&R::trimmed>("trimmed"), field<&R::rows>("rows")};
};
