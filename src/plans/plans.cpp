/*
 * Lists, reads, writes, appends to and deletes the Markdown files of a workspace's plans folder.
 * An operation opens the folder through resolve_plans_folder, finds the file with plan_path, and
 * from then on works relative to the open folder, so swapping the folder's path meanwhile does not
 * redirect it. Nothing is remembered between calls: a plan's revision is a hash of its bytes,
 * computed anew, and write_plan and append_plan compare it with the caller's before they replace a
 * file. Failures travel up as texts in an Outcome.
 */
#include "plans/plans.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "plans/text.h"
#include "store/settings_file.h"
#include "text/case.h"
#include "text/refusal.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::plans {
namespace {

namespace fs = std::filesystem;
using platform::EntryStat;
using platform::OsError;

using text::refusal;

std::string show(const fs::path& path) { return store::path_display_text(path); }

std::string os_text(const std::error_code& ec) { return OsError::from_errno(ec.value()).message; }

std::string kib_limit() { return std::to_string(kMaxPlanBytes / 1024); }

// Lower case is enough, because both callers of device_name compare a name that has already been
// reduced to lower case.
constexpr std::array<std::string_view, 22> kDeviceNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

// Matches the whole name only: "con" is found, "con-1" is not.
bool device_name(std::string_view name) {
  return std::find(kDeviceNames.begin(), kDeviceNames.end(), name) != kDeviceNames.end();
}

// Fixed ASCII ranges, so the answer does not change with the locale as isalnum's can. Bytes of
// multi-byte characters fall outside both ranges.
bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Takes off one suffix at most. "a.md.md" becomes "a.md", which validate_plan_name then refuses
// for its dot, and ".md" becomes empty, which it refuses too.
std::string_view strip_md(std::string_view name) {
  if (name.size() >= 3 && name.ends_with(".md")) name.remove_suffix(3);
  return name;
}

std::string link_folder_text(const fs::path& path) {
  return show(path) +
         " is a link, not a real folder; Kestrane does not follow a redirected plans folder";
}

// One plan file of an open folder, as `plan_path` found it.
struct PlanPath {
  std::string name;  // validated, without ".md"
  std::string file;  // "<name>.md"
  fs::path path;     // folder joined with file, for messages
  bool exists = false;
  // Filled in only when exists is true.
  EntryStat stat;
};

// Validates the name and inspects the entry without opening it. Links, folders and special files
// are refused here for every caller, before any of them reads, replaces or removes something.
Outcome<PlanPath> plan_path(const FoundPlansFolder& folder, std::string_view name) {
  auto valid = validate_plan_name(name);
  if (!valid) return refusal(valid.error());
  PlanPath p;
  p.name = std::move(*valid);
  p.file = p.name + ".md";
  p.path = folder.path / p.file;
  auto st = folder.dir.stat_entry(p.file);
  if (!st) {
    // A missing file is not a failure: the result has exists false, which lets write_plan create
    // it. Callers that need the file must check exists or let the opening fail.
    if (st.error().code == ENOENT) return p;
    return refusal("Could not inspect " + show(p.path) + ": " + st.error().message);
  }
  switch (st->type) {
    case EntryStat::Type::SymbolicLink:
      return refusal(show(p.path) +
                    " is a link; Kestrane only reads and writes regular files in the plans folder");
    case EntryStat::Type::Directory:
    case EntryStat::Type::Other:
      // A FIFO or device would block or feed a reader without end; only regular files
      // are plans.
      return refusal(show(p.path) + " is not a regular file");
    case EntryStat::Type::Regular: break;
  }
  // The name has no separator and every later step opens it relative to the checked
  // folder without following a link, so the entry cannot resolve outside the folder.
  p.exists = true;
  p.stat = *st;
  return p;
}

std::string limit_text(const PlanPath& p) {
  return p.file + " exceeds the " + kib_limit() + " KiB plan limit; edit it with normal file tools";
}

// The whole file, refused before reading when its size is over the limit and after
// reading when it grew past it meanwhile.
Outcome<std::string> read_plan_bytes(const FoundPlansFolder& folder, const PlanPath& p) {
  // The entry may have changed since plan_path inspected it, so the kind of file is settled again
  // on opening, with the same texts.
  auto file = folder.dir.open_regular(p.file);
  if (!file) {
    using Kind = platform::ReadFileError::Kind;
    if (file.error().kind == Kind::SymbolicLink)
      return refusal(show(p.path) +
                    " is a link; Kestrane only reads and writes regular files in the plans folder");
    if (file.error().kind == Kind::NotRegularFile) return refusal(show(p.path) + " is not a regular file");
    return refusal(file.error().os.message);
  }
  if (file->stat.size > kMaxPlanBytes) return refusal(limit_text(p));
  // Asks for one byte more than allowed, so that growth shows: with a limit of 262144 bytes,
  // getting 262145 means the file is too large, while exactly 262144 is still a whole plan.
  auto bytes = platform::read_up_to(*file, kMaxPlanBytes + 1);
  if (!bytes) return refusal(bytes.error().message);
  if (bytes->size() > kMaxPlanBytes) return refusal(limit_text(p));
  return std::move(*bytes);
}

// For operations that need a plan to be there already, a missing folder is a failure. Listings,
// stat_plan and plan_revision_if_present call resolve_plans_folder directly, since to them it only
// means that there is nothing.
Outcome<FoundPlansFolder> resolve_existing(std::string_view workspace_dir) {
  auto folder = resolve_plans_folder(workspace_dir, false);
  if (!folder) return refusal(folder.error());
  if (std::holds_alternative<PlansFolderMissing>(*folder))
    return refusal("This workspace has no plans folder yet");
  return std::move(std::get<FoundPlansFolder>(*folder));
}

struct ReadFile {
  PlanPath path;
  std::string bytes;
};

// Steps 1 to 4 of a whole read: name, folder, path, bytes, UTF-8.
Outcome<ReadFile> read_valid_text(std::string_view workspace_dir, std::string_view name) {
  // The name is checked first, so a malformed one is refused without touching the disk.
  auto valid = validate_plan_name(name);
  if (!valid) return refusal(valid.error());
  auto folder = resolve_existing(workspace_dir);
  if (!folder) return refusal(folder.error());
  auto p = plan_path(*folder, *valid);
  if (!p) return refusal(p.error());
  // A missing file is not caught before this: the opening fails and its error text is returned.
  auto bytes = read_plan_bytes(*folder, *p);
  if (!bytes) return refusal(bytes.error());
  // The whole file is checked, which lets read_plan_page find character boundaries by looking at
  // continuation bytes alone.
  if (!text::valid_utf8(*bytes)) return refusal(p->name + ".md is not valid UTF-8 text");
  return ReadFile{std::move(*p), std::move(*bytes)};
}

std::string write_failure(const OsError& error) {
  return "failed to persist temporary file: " + error.message;
}

// write_plan uses this both when its check finds the file and when the file appears between check
// and creation, so the caller sees one text for both.
std::string exists_text(std::string_view name) {
  return "A plan named " + std::string(name) +
         " already exists; supply its expected_revision to replace it";
}

}  // namespace

// --- names, content and titles ------------------------------------------------------

Outcome<std::string> validate_plan_name(std::string_view given) {
  // The suffix is optional on input and absent from the result; callers add ".md" themselves. The
  // length limit applies to the name without it.
  const std::string_view name = strip_md(given);
  // The test for empty must stay first, as front() on an empty view is undefined.
  bool ok = !name.empty() && name.size() <= kMaxPlanNameBytes && lower_or_digit(name.front());
  // Starts at 1 because the first character was tested above under the stricter rule: "a-" is
  // valid, "-a" is not.
  for (std::size_t i = 1; ok && i < name.size(); ++i) ok = lower_or_digit(name[i]) || name[i] == '-';
  if (!ok)
    return refusal("Plan names use lowercase letters, digits and hyphens, start with a letter or "
                  "digit, and are at most " +
                  std::to_string(kMaxPlanNameBytes) + " characters: got " + quote_text(given));
  if (device_name(name)) return refusal(std::string(name) + " is a reserved device name on Windows");
  return std::string(name);
}

// Keeps ASCII letters and digits in lower case and turns each run of anything else into one
// hyphen. "Q3: Road map!" becomes "q3-road-map-" in the loop and "q3-road-map" once the ends are
// trimmed. Different titles can give the same name; write_plan then refuses to create the second
// file.
Outcome<std::string> plan_file_name_from_title(std::string_view title) {
  const std::string_view trimmed = text::trim_white_space(title);
  if (trimmed.empty()) return refusal("Enter a plan title");
  if (trimmed.size() > kMaxTitleInputBytes)
    return refusal("Keep the plan title within " + std::to_string(kMaxTitleInputBytes) + " bytes");
  std::string name;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (c < 0x80) {
      const char lower = text::ascii_lower(static_cast<char>(c));
      if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) name.push_back(lower);
      else if (name.empty() || name.back() != '-') name.push_back('-');
      ++i;
      continue;
    }
    // Any other character, whatever its length in bytes, becomes at most one hyphen.
    if (name.empty() || name.back() != '-') name.push_back('-');
    // Steps over the lead byte before looking for continuation bytes, so the loop moves on even if
    // the text has a stray one.
    ++i;
    while (i < trimmed.size() && text::is_utf8_continuation(static_cast<unsigned char>(trimmed[i]))) ++i;
  }
  // Cut before the hyphens are trimmed, so a hyphen left at the cut goes as well. The name is pure
  // ASCII by now, and no character can be split.
  if (name.size() > kMaxPlanNameBytes) name.resize(kMaxPlanNameBytes);
  // The name holds at least one character here, because the trimmed title was not empty. A title
  // such as "!!!" has become a single hyphen and is refused.
  const auto first = name.find_first_not_of('-');
  if (first == std::string::npos) return refusal("The title contains no letters or digits to name a file with");
  name = name.substr(first, name.find_last_not_of('-') - first + 1);
  // Tested on the finished name, since "CON!" turns into "con" only after trimming.
  if (device_name(name)) return refusal(name + " is a reserved device name on Windows; choose another title");
  return name;
}

// A 64-bit FNV-1a hash of the bytes, written as 16 lower-case hex digits. Task links and metadata
// store these texts and compare them later, so any change to the constants or the format would
// make every stored revision look outdated. Empty content gives the start value itself,
// "cbf29ce484222325".
std::string plan_revision(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 up could be sign-extended where char is signed, and the
    // revision would then depend on the platform.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit backwards, lowest four bits first, so the text reads with the
  // highest digit first and keeps its leading zeros.
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = hex[hash & 0xF];
    hash >>= 4;
  }
  return out;
}

// Tests the form only, and takes upper-case digits too, although plan_revision writes lower case.
bool is_content_revision(std::string_view text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Returns the first non-empty "# " heading within the first kTitleSearchBytes bytes, else the
// fallback. "## Steps" does not count, because its second character is not a space.
std::string plan_title(std::string_view bytes, std::string_view fallback) {
  // The cut may fall inside a character, which the lossy decoding tolerates. The bytes may also be
  // invalid elsewhere, as summarize_plan does not check them first.
  const std::string text = text::decode_utf8_lossy(bytes.substr(0, std::min(bytes.size(), kTitleSearchBytes)));
  std::string_view rest = text;
  while (true) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("# ")) {
      const std::string_view heading = text::trim_white_space(line.substr(2));
      if (!heading.empty()) return std::string(text::utf8_prefix(heading, kMaxTitleBytes));
    }
    // Tested after the line itself, so a heading on a last line without a newline is still found.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::string(fallback);
}

// --- the folder ---------------------------------------------------------------------

bool is_direct_child(const fs::path& parent, const fs::path& child, std::string_view file_name) {
  // Compares whole components, so "/w2/plans" is not taken for a child of "/w" as a text prefix
  // might suggest. Empty components are dropped and a trailing slash makes no difference. "/w"
  // gives two parts and "/w/plans" three, which is the one extra part required.
  std::vector<std::string> p, c;
  for (const auto& part : parent)
    if (!part.empty()) p.push_back(part.native());
  for (const auto& part : child)
    if (!part.empty()) c.push_back(part.native());
  if (c.size() != p.size() + 1) return false;
  if (!std::equal(p.begin(), p.end(), c.begin())) return false;
  const std::string& last = c.back();
  return last != "." && last != ".." && last != "/" && last == file_name;
}

std::string plans_folder_display_path(std::string_view workspace_dir) {
  return show(fs::path(std::string(workspace_dir)) / std::string(kPlansFolderName));
}

// Has three results: an open folder, PlansFolderMissing when there is none and create is false, or
// a refusal. Only an entry that is really a folder directly inside the workspace is opened.
Outcome<PlansFolder> resolve_plans_folder(std::string_view workspace_dir, bool create) {
  const fs::path workspace{std::string(workspace_dir)};
  std::error_code ec;
  if (workspace_dir.empty() || !fs::is_directory(workspace, ec))
    return refusal("The workspace folder " + std::string(workspace_dir) + " is not an existing directory");
  // Links on the way to the workspace are resolved here and allowed; it is only the plans folder
  // itself that may not be a link. The comparison at the end needs this canonical form.
  const fs::path canonical = fs::canonical(workspace, ec);
  if (ec) return refusal("Could not resolve " + std::string(workspace_dir) + ": " + os_text(ec));
  const fs::path candidate = canonical / std::string(kPlansFolderName);

  // Looks at the entry itself without following a link, which the plain status call would do.
  const fs::file_status status = fs::symlink_status(candidate, ec);
  // For a missing entry the error code may be set as well, so not_found is let through to the
  // switch.
  if (ec && status.type() != fs::file_type::not_found)
    return refusal("Could not inspect " + show(candidate) + ": " + os_text(ec));
  switch (status.type()) {
    case fs::file_type::not_found:
      if (!create) return PlansFolder{PlansFolderMissing{}};
      // The parent is the canonical workspace folder, which exists; another program may
      // create the folder at the same moment, which the open below then checks.
      if (!fs::create_directory(candidate, ec) && ec)
        return refusal("Could not create " + show(candidate) + ": " + os_text(ec));
      break;
    case fs::file_type::symlink: return refusal(link_folder_text(candidate));
    case fs::file_type::directory: break;
    default: return refusal(show(candidate) + " is not a folder");
  }

  // Decide on the open folder: a link swapped in after the inspection fails to open, and
  // the final path is what the handle really is.
  auto dir = platform::Directory::open(candidate, false);
  if (!dir) {
    // These two repeat the refusals of the switch for an entry that changed after it was
    // inspected.
    if (dir.error().code == ELOOP) return refusal(link_folder_text(candidate));
    if (dir.error().code == ENOTDIR) return refusal(show(candidate) + " is not a folder");
    return refusal("Could not resolve " + show(candidate) + ": " + dir.error().message);
  }
  auto final_path = dir->final_path();
  if (!final_path) {
    // Without /proc the kernel's name of the handle is unknown: take the canonical path
    // and accept it only when it names the very folder that is open.
    std::error_code cec;
    fs::path resolved = fs::canonical(candidate, cec);
    if (cec) return refusal("Could not resolve " + show(candidate) + ": " + os_text(cec));
    if (!dir->is(resolved)) return refusal("Could not resolve " + show(candidate) + ": " + final_path.error().message);
    final_path = std::move(resolved);
  }
  // Even an open folder is accepted only if its real path is the canonical workspace plus the
  // folder name, compared component by component.
  if (!is_direct_child(canonical, *final_path, kPlansFolderName))
    return refusal(show(candidate) + " resolves to " + show(*final_path) +
                  ", which is outside the workspace folder");
  return PlansFolder{FoundPlansFolder{std::move(*final_path), std::move(*dir)}};
}

// Gathers valid names first, then sorts and cuts. Files that do not fit the rules are skipped
// without a message, so one odd file does not spoil the listing.
Outcome<PlanNames> scan_plan_names(const FoundPlansFolder& folder) {
  PlanNames out;
  auto walked = folder.dir.each_entry([&](std::string_view raw) {
    const std::string name = text::decode_utf8_lossy(raw);
    if (name.size() < 3 || !name.ends_with(".md")) return true;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 3);
    auto valid = validate_plan_name(stem);
    // Validation drops a ".md" of its own, so "a.md.md" has the stem "a.md" and validates as "a".
    // The comparison skips such a file, which would otherwise be listed under another file's name.
    if (!valid || *valid != stem) return true;
    auto st = folder.dir.stat_entry(raw);
    if (!st || st->type != EntryStat::Type::Regular) return true;
    // Tested only once a further valid plan is at hand, so a folder with exactly kMaxGatheredNames
    // plans is not marked as truncated. Returning false ends the walk.
    if (out.names.size() >= kMaxGatheredNames) {
      out.truncated = true;
      return false;
    }
    out.names.emplace_back(stem);
    return true;
  });
  if (!walked) {
    if (walked.error().opening)
      return refusal("Could not list " + show(folder.path) + ": " + walked.error().os.message);
    return refusal(walked.error().os.message);
  }
  // Sorting comes before the cut, so the names kept are the first in byte order and not whichever
  // the folder happened to yield first.
  std::stable_sort(out.names.begin(), out.names.end());
  if (out.names.size() > kMaxListedPlans) {
    out.names.resize(kMaxListedPlans);
    out.truncated = true;
  }
  return out;
}

std::optional<PlanSummary> summarize_plan(const FoundPlansFolder& folder, std::string_view name) {
  auto p = plan_path(folder, name);
  // Refused entries and missing files both give nothing, so a plan deleted since the scan just
  // drops out of the listing.
  if (!p || !p->exists) return std::nullopt;
  PlanSummary s;
  s.name = p->name;
  s.bytes = p->stat.size;
  s.updated = p->stat.modified;
  if (auto bytes = read_plan_bytes(folder, *p)) {
    s.title = plan_title(*bytes, p->name);
    s.revision = plan_revision(*bytes);
  } else {
    // A plan that cannot be read, for example one over the size limit, stays in the list under its
    // name and without a revision.
    s.title = p->name;
  }
  return s;
}

// --- operations on a workspace -------------------------------------------------------

namespace {

// Lists the plans folder of a workspace (a missing folder lists nothing), handing each plan
// name to add; the listing notes a scan cut short at its bound.
template <typename Listing, typename Add>
Outcome<Listing> list_plans_with(std::string_view workspace_dir, Add add) {
  auto folder = resolve_plans_folder(workspace_dir, false);
  if (!folder) return refusal(folder.error());
  Listing listing;
  // A missing folder gives an empty listing, not an error.
  if (std::holds_alternative<PlansFolderMissing>(*folder)) return listing;
  const auto& found = std::get<FoundPlansFolder>(*folder);
  auto names = scan_plan_names(found);
  if (!names) return refusal(names.error());
  listing.truncated = names->truncated;
  for (const auto& name : names->names) add(found, name, listing);
  return listing;
}

}  // namespace

Outcome<PlanListing> list_plans(std::string_view workspace_dir) {
  return list_plans_with<PlanListing>(
      workspace_dir, [](const FoundPlansFolder& found, const std::string& name, PlanListing& listing) {
        // Reads every plan whole to get title and revision, so the cost grows with the size of the
        // folder; list_plan_files is the cheap way.
        if (auto s = summarize_plan(found, name)) listing.plans.push_back(std::move(*s));
      });
}

Outcome<PlanFileListing> list_plan_files(std::string_view workspace_dir) {
  return list_plans_with<PlanFileListing>(
      workspace_dir, [](const FoundPlansFolder& found, const std::string& name, PlanFileListing& listing) {
        auto st = found.dir.stat_entry(name + ".md");
        // Checked again because the file may have been replaced or removed since the scan.
        if (!st || st->type != EntryStat::Type::Regular) return;
        listing.entries.push_back(PlanFileEntry{name, st->size, st->modified});
      });
}

Outcome<PlanNames> list_plan_names(std::string_view workspace_dir) {
  auto folder = resolve_plans_folder(workspace_dir, false);
  if (!folder) return refusal(folder.error());
  if (std::holds_alternative<PlansFolderMissing>(*folder)) return PlanNames{};
  return scan_plan_names(std::get<FoundPlansFolder>(*folder));
}

Outcome<PlanDocument> read_plan(std::string_view workspace_dir, std::string_view name) {
  auto read = read_valid_text(workspace_dir, name);
  if (!read) return refusal(read.error());
  PlanDocument doc;
  doc.name = read->path.name;
  doc.title = plan_title(read->bytes, doc.name);
  doc.revision = plan_revision(read->bytes);
  // Moved last, since title and revision are computed from these bytes.
  doc.content = std::move(read->bytes);
  return doc;
}

// Reads and hashes the whole file for each page. The revision is therefore that of the complete
// plan, and a caller that sees it change between pages knows that its parts do not belong
// together.
Outcome<PlanPage> read_plan_page(std::string_view workspace_dir, std::string_view name,
                                 std::uint64_t offset, std::uint64_t limit) {
  auto read = read_valid_text(workspace_dir, name);
  if (!read) return refusal(read.error());
  const std::string& bytes = read->bytes;
  const std::uint64_t total = bytes.size();
  // An offset equal to the size is allowed and gives an empty page with eof set.
  if (offset > total)
    return refusal("Offset " + std::to_string(offset) + " is past the end of " + read->path.name +
                  ".md (" + std::to_string(total) + " bytes)");
  const auto continuation = [&](std::uint64_t at) {
    return text::is_utf8_continuation(static_cast<unsigned char>(bytes[static_cast<std::size_t>(at)]));
  };
  // The offset is compared with total before the byte is looked at, because there is no byte at
  // total.
  if (offset != 0 && offset != total && continuation(offset))
    return refusal("Offset " + std::to_string(offset) +
                  " is inside a multi-byte character; use next_offset from the previous read or "
                  "start at 0");
  // A limit outside the range is adjusted, not refused: 0 becomes kMinPageBytes. The page reports
  // the value used.
  const std::uint64_t effective = std::clamp<std::uint64_t>(limit, kMinPageBytes, kMaxPageBytes);
  std::uint64_t end = offset > UINT64_MAX - effective ? UINT64_MAX : offset + effective;
  // After the cut to the file's size, the end moves back to the start of a character. If a
  // two-byte character sits at bytes 99 and 100 and the page would end at 100, it ends at 99 and
  // the next page starts with that character whole.
  end = std::min(end, total);
  while (end < total && end > offset && continuation(end)) --end;
  PlanPage page;
  page.name = read->path.name;
  page.title = plan_title(bytes, page.name);
  page.revision = plan_revision(bytes);
  page.content = bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset));
  page.bytes = total;
  page.offset = offset;
  page.next_offset = end;
  page.effective_limit = effective;
  page.eof = end >= total;
  return page;
}

// Reads only the head of the file, and applies neither the size limit nor the UTF-8 check, so a
// plan too large for read_plan still has a title. For one that read_plan accepts the title is the
// same, as plan_title looks no further than this head.
Outcome<std::string> read_plan_title(std::string_view workspace_dir, std::string_view name) {
  auto valid = validate_plan_name(name);
  if (!valid) return refusal(valid.error());
  auto folder = resolve_existing(workspace_dir);
  if (!folder) return refusal(folder.error());
  auto p = plan_path(*folder, *valid);
  if (!p) return refusal(p.error());
  auto file = folder->dir.open_regular(p->file);
  if (!file) {
    if (file.error().kind == platform::ReadFileError::Kind::Os) return refusal(file.error().os.message);
    return refusal(show(p->path) + " is not a regular file");
  }
  auto head = platform::read_up_to(*file, kTitleSearchBytes);
  if (!head) return refusal(head.error().message);
  return plan_title(*head, p->name);
}

Outcome<std::optional<PlanFileStat>> stat_plan(std::string_view workspace_dir, std::string_view name) {
  auto folder = resolve_plans_folder(workspace_dir, false);
  if (!folder) return refusal(folder.error());
  // An empty optional means no folder or no file; a refusal means that the question could not be
  // answered, for instance because the entry is a link.
  if (std::holds_alternative<PlansFolderMissing>(*folder)) return std::optional<PlanFileStat>{};
  auto p = plan_path(std::get<FoundPlansFolder>(*folder), name);
  if (!p) return refusal(p.error());
  if (!p->exists) return std::optional<PlanFileStat>{};
  return std::optional<PlanFileStat>{PlanFileStat{p->stat.size, p->stat.modified}};
}

// Unlike stat_plan, this also gives an empty result for an invalid name or a link, because
// summarize_plan turns those refusals into nothing. A summary without a revision means the file is
// there but could not be read.
Outcome<std::optional<PlanSummary>> plan_revision_if_present(std::string_view workspace_dir,
                                                            std::string_view name) {
  auto folder = resolve_plans_folder(workspace_dir, false);
  if (!folder) return refusal(folder.error());
  if (std::holds_alternative<PlansFolderMissing>(*folder)) return std::optional<PlanSummary>{};
  return summarize_plan(std::get<FoundPlansFolder>(*folder), name);
}

Outcome<PlanWriteOutcome> write_plan(std::string_view workspace_dir, std::string_view name,
                                     std::string_view content,
                                     const std::optional<std::string>& expected_revision) {
  auto valid = validate_plan_name(name);
  if (!valid) return refusal(valid.error());
  // Checked before the folder is resolved, so oversized content does not leave a new, empty plans
  // folder behind.
  if (content.size() > kMaxPlanBytes)
    return refusal("A plan holds at most " + kib_limit() + " KiB; this content is " +
                  std::to_string(content.size() / 1024) + " KiB");
  auto resolved = resolve_plans_folder(workspace_dir, true);
  if (!resolved) return refusal(resolved.error());
  if (std::holds_alternative<PlansFolderMissing>(*resolved)) return refusal("Could not open the plans folder");
  const auto& folder = std::get<FoundPlansFolder>(*resolved);
  auto p = plan_path(folder, *valid);
  if (!p) return refusal(p.error());
  std::optional<std::string> current;
  if (p->exists) {
    // An existing file that cannot be read, or is over the limit, stops the write here, since its
    // revision could not be compared.
    auto bytes = read_plan_bytes(folder, *p);
    if (!bytes) return refusal(bytes.error());
    current = std::move(*bytes);
  }
  // An empty revision means the same as none: create, and never replace.
  if (!expected_revision || expected_revision->empty()) {
    if (current) return refusal(exists_text(p->name));
    // Created without replacing: a file that appeared since the check is never overwritten.
    if (auto made = folder.dir.create(p->file, content); !made) {
      if (made.error().code == EEXIST) return refusal(exists_text(p->name));
      return refusal(write_failure(made.error()));
    }
    return PlanWriteOutcome{PlanCreated{plan_revision(content)}};
  }
  if (!current)
    return refusal("No plan named " + p->name + " exists; omit expected_revision to create it");
  const std::string current_revision = plan_revision(*current);
  // A conflict is a result, not a failure. The flag compares the full bytes and tells a caller
  // whose earlier write went unconfirmed that the file already holds this content.
  if (current_revision != *expected_revision)
    return PlanWriteOutcome{PlanConflict{current_revision, *current == content}};
  if (auto replaced = folder.dir.replace(p->file, content); !replaced)
    return refusal(write_failure(replaced.error()));
  return PlanWriteOutcome{PlanReplaced{plan_revision(content)}};
}

Outcome<PlanAppendOutcome> append_plan(std::string_view workspace_dir, std::string_view name,
                                       std::string_view text, std::string_view expected_revision) {
  auto valid = validate_plan_name(name);
  if (!valid) return refusal(valid.error());
  // Refusing blank text also guarantees that next is not empty below, so its back() is valid.
  if (text::trim_white_space(text).empty()) return refusal("Provide text to append");
  if (expected_revision.empty()) return refusal("Append requires expected_revision; read the plan first");
  auto folder = resolve_existing(workspace_dir);
  if (!folder) return refusal(folder.error());
  auto p = plan_path(*folder, *valid);
  if (!p) return refusal(p.error());
  if (!p->exists) return refusal("No plan named " + p->name + " exists");
  auto current = read_plan_bytes(*folder, *p);
  if (!current) return refusal(current.error());
  const std::string current_revision = plan_revision(*current);
  // An append that landed has changed the revision, so sending the same request again stops here
  // and does not add the block twice.
  if (current_revision != expected_revision) return PlanAppendOutcome{PlanAppendConflict{current_revision}};
  std::string next = std::move(*current);
  // Each block starts on its own line and ends with a newline: "a" plus "b" gives "a\nb\n", and so
  // does "a\n" plus "b\n".
  if (!next.empty() && next.back() != '\n') next.push_back('\n');
  next.append(text);
  if (next.back() != '\n') next.push_back('\n');
  // Measured after the newlines are added, since they count towards the limit as well.
  if (next.size() > kMaxPlanBytes)
    return refusal("Appending would exceed the " + kib_limit() + " KiB plan limit");
  if (auto replaced = folder->dir.replace(p->file, next); !replaced)
    return refusal(write_failure(replaced.error()));
  // The revision of the joined text, which the caller can use for its next append without reading
  // the plan again.
  return PlanAppendOutcome{PlanAppended{plan_revision(next)}};
}

// Takes no expected revision, so it removes whatever content the plan has now. A missing file is
// reported as a failure by remove, and plan_path has already refused links and folders.
Outcome<void> delete_plan(std::string_view workspace_dir, std::string_view name) {
  auto valid = validate_plan_name(name);
  if (!valid) return refusal(valid.error());
  auto folder = resolve_existing(workspace_dir);
  if (!folder) return refusal(folder.error());
  auto p = plan_path(*folder, *valid);
  if (!p) return refusal(p.error());
  if (auto removed = folder->dir.remove(p->file); !removed)
    return refusal("Could not delete " + p->name + ".md: " + removed.error().message);
  return {};
}

}  // namespace kestrane::plans
