// The plans folder of a workspace and its Markdown plan files: "plans" directly inside the
// workspace folder, one "<name>.md" per plan, at most 256 KiB each. Names, titles and
// content revisions (64-bit FNV-1a of the bytes) are computed here; plans are listed, read
// whole or a page at a time, written atomically against an expected revision, appended to
// and deleted.
//
// Plan names and paths come from agents and other programs, so nothing here follows a
// link out of the folder: the folder is refused when it is a link or resolves elsewhere,
// it is then used through an open handle (a later swap of the folder cannot redirect a
// read or write), and an entry that is a link, a folder or anything but a regular file is
// refused. Every read is bounded before it starts.
//
// All operations are stateless and blocking (any thread may call them); each resolves the
// folder afresh. Failures are one sentence each, shown or passed on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/directory.h"

namespace kestrane::plans {

inline constexpr std::string_view kPlansFolderName = "plans";
inline constexpr std::size_t kMaxPlanNameBytes = 64;
inline constexpr std::size_t kMaxPlanBytes = 262144;
inline constexpr std::size_t kMaxTitleInputBytes = 200;
inline constexpr std::size_t kTitleSearchBytes = 4096;
inline constexpr std::size_t kMaxTitleBytes = 120;
inline constexpr std::size_t kMinPageBytes = 4;
inline constexpr std::size_t kMaxPageBytes = 32768;
inline constexpr std::size_t kMaxGatheredNames = 10000;
inline constexpr std::size_t kMaxListedPlans = 200;

template <class T>
using Outcome = std::expected<T, std::string>;

struct PlanSummary {
  std::string name;
  std::string title;
  std::optional<std::string> revision;  // absent when the file could not be read in bounds
  std::uint64_t bytes = 0;
  std::uint64_t updated = 0;  // seconds since 1970-01-01 UTC, 0 before it
  bool operator==(const PlanSummary&) const = default;
};

struct PlanListing {
  std::vector<PlanSummary> plans;  // by name
  bool truncated = false;
};

struct PlanFileEntry {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t updated = 0;
  bool operator==(const PlanFileEntry&) const = default;
};

struct PlanFileListing {
  std::vector<PlanFileEntry> entries;  // by name
  bool truncated = false;
};

struct PlanNames {
  std::vector<std::string> names;  // ascending byte order
  bool truncated = false;
};

struct PlanFileStat {
  std::uint64_t bytes = 0;
  std::uint64_t updated = 0;
  bool operator==(const PlanFileStat&) const = default;
};

struct PlanDocument {
  std::string name;
  std::string title;
  std::string revision;
  std::string content;
  bool operator==(const PlanDocument&) const = default;
};

struct PlanPage {
  std::string name;
  std::string title;
  std::string revision;  // of the whole file
  std::string content;   // the page
  std::uint64_t bytes = 0;
  std::uint64_t offset = 0;
  std::uint64_t next_offset = 0;
  std::uint64_t effective_limit = 0;
  bool eof = false;
};

struct PlanCreated {
  std::string revision;
};
struct PlanReplaced {
  std::string revision;
};
struct PlanConflict {
  std::string current_revision;
  bool content_matches = false;  // the file already holds exactly the bytes to be written
};
using PlanWriteOutcome = std::variant<PlanCreated, PlanReplaced, PlanConflict>;

struct PlanAppended {
  std::string revision;
};
struct PlanAppendConflict {
  std::string current_revision;
};
using PlanAppendOutcome = std::variant<PlanAppended, PlanAppendConflict>;

// A resolved plans folder: its canonical path and the folder held open, through which
// every later step of the same operation goes.
struct FoundPlansFolder {
  std::filesystem::path path;
  platform::Directory dir;
};
struct PlansFolderMissing {};
using PlansFolder = std::variant<PlansFolderMissing, FoundPlansFolder>;

// --- names, content and titles ------------------------------------------------------

// The name without one trailing ".md", or why it is not a plan name.
Outcome<std::string> validate_plan_name(std::string_view name);
// A valid plan name derived from a title, or why none can be.
Outcome<std::string> plan_file_name_from_title(std::string_view title);
// The content revision: FNV-1a 64 of the bytes as 16 lower-case hexadecimal digits.
std::string plan_revision(std::string_view bytes);
// The first "# " heading within the first 4,096 bytes (at most 120 bytes), else fallback.
std::string plan_title(std::string_view bytes, std::string_view fallback);
// Exactly 16 ASCII hexadecimal digits, either case.
bool is_content_revision(std::string_view text);

// --- the folder ---------------------------------------------------------------------

// Missing (no folder and none to create) or the open folder; a failure otherwise.
Outcome<PlansFolder> resolve_plans_folder(std::string_view workspace_dir, bool create);
// Whether child is parent plus exactly one component equal to file_name, byte for byte.
bool is_direct_child(const std::filesystem::path& parent, const std::filesystem::path& child,
                     std::string_view file_name);
// workspace_dir joined with "plans", for display only.
std::string plans_folder_display_path(std::string_view workspace_dir);

// The names of the plan files of an open folder (at most 10,000 gathered, 200 kept).
Outcome<PlanNames> scan_plan_names(const FoundPlansFolder& folder);
// A plan of an open folder summarised (title, revision, size, time), or nothing when it
// is not a usable plan file.
std::optional<PlanSummary> summarize_plan(const FoundPlansFolder& folder, std::string_view name);

// --- operations on a workspace -------------------------------------------------------

Outcome<PlanListing> list_plans(std::string_view workspace_dir);
Outcome<PlanFileListing> list_plan_files(std::string_view workspace_dir);
Outcome<PlanNames> list_plan_names(std::string_view workspace_dir);
Outcome<PlanDocument> read_plan(std::string_view workspace_dir, std::string_view name);
Outcome<PlanPage> read_plan_page(std::string_view workspace_dir, std::string_view name,
                                 std::uint64_t offset, std::uint64_t limit);
Outcome<std::string> read_plan_title(std::string_view workspace_dir, std::string_view name);
Outcome<std::optional<PlanFileStat>> stat_plan(std::string_view workspace_dir, std::string_view name);
Outcome<std::optional<PlanSummary>> plan_revision_if_present(std::string_view workspace_dir,
                                                            std::string_view name);
// Creates the plans folder when needed. Without an expected revision the plan must not
// exist yet (also at the moment of the final rename); with one, a different current
// revision is a Conflict and nothing is written.
Outcome<PlanWriteOutcome> write_plan(std::string_view workspace_dir, std::string_view name,
                                     std::string_view content,
                                     const std::optional<std::string>& expected_revision);
Outcome<PlanAppendOutcome> append_plan(std::string_view workspace_dir, std::string_view name,
                                       std::string_view text, std::string_view expected_revision);
Outcome<void> delete_plan(std::string_view workspace_dir, std::string_view name);

}  // namespace kestrane::plans
