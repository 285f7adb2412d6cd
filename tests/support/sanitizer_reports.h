// The sanitizers' reports of a program's run: found in its standard error by their own first
// line, and gathered from every process of the run into a folder of the run's own, where the
// sanitizers write them (log_path), so that a report of a child whose output the program
// reads itself (a helper started with piped output) is seen too.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrane::testing {

namespace sanitizer_reports_detail {

// "==1234==" at the start of `line`, as the sanitizers begin their lines: its length, or 0.
inline std::size_t pid_prefix(std::string_view line) {
  if (!line.starts_with("==")) return 0;
  std::size_t at = 2;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  return at > 2 && line.substr(at).starts_with("==") ? at + 2 : 0;
}

// A word ending in "Sanitizer" at the start of `text` (AddressSanitizer, LeakSanitizer...):
// its length, or 0.
inline std::size_t sanitizer_name(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
  return at > 9 && text.substr(0, at).ends_with("Sanitizer") ? at : 0;
}

// UndefinedBehaviorSanitizer's location before ": runtime error: ": "file:line" or
// "file:line:column" (the file without spaces), "<unknown>", or "(module+0xoffset)".
inline bool undefined_behaviour_location(std::string_view where) {
  if (where == "<unknown>") return true;
  if (where.empty() || std::any_of(where.begin(), where.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
    return false;
  if (where.front() == '(' && where.back() == ')') return where.find("+0x") != std::string_view::npos;
  const auto number_at_end = [](std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[text.size() - 1 - digits]))) ++digits;
    return digits > 0 && digits < text.size() && text[text.size() - 1 - digits] == ':' ? digits + 1 : 0;
  };
  const std::size_t line = number_at_end(where);
  if (line == 0) return false;
  where.remove_suffix(line);
  if (const std::size_t column_and_line = number_at_end(where)) where.remove_suffix(column_and_line);
  return !where.empty();
}

}  // namespace sanitizer_reports_detail

// Whether `line` is the first line of a sanitizer's report (AddressSanitizer's,
// LeakSanitizer's, UndefinedBehaviorSanitizer's, ThreadSanitizer's, MemorySanitizer's, and a
// sanitizer's own failed check), as the sanitizer writes it, from the line's start:
// "==42==ERROR: AddressSanitizer: ...", "AddressSanitizer:DEADLYSIGNAL",
// "src/app/app.cpp:12:5: runtime error: ...", "WARNING: ThreadSanitizer: ...",
// "==42==WARNING: MemorySanitizer: ...", "AddressSanitizer: CHECK failed: ...". A line that
// quotes one after text of its own (a trace line showing a terminal's screen or an agent's
// message) is none.
inline bool starts_sanitizer_report(std::string_view line) {
  namespace detail = sanitizer_reports_detail;
  if (const auto at = line.find(": runtime error: "); at != std::string_view::npos)
    if (detail::undefined_behaviour_location(line.substr(0, at))) return true;
  line.remove_prefix(detail::pid_prefix(line));
  for (std::string_view kind : {"ERROR: ", "WARNING: "})
    if (line.starts_with(kind)) {
      const std::string_view rest = line.substr(kind.size());
      const std::size_t name = detail::sanitizer_name(rest);
      // A warning is a report only for the sanitizers that report by warnings; the others
      // warn of what is no fault ("WARNING: AddressSanitizer failed to allocate ...").
      return name > 0 && (kind == "ERROR: " || rest.starts_with("ThreadSanitizer:") || rest.starts_with("MemorySanitizer:"));
    }
  const std::size_t name = detail::sanitizer_name(line);
  if (name == 0) return false;
  const std::string_view rest = line.substr(name);
  return rest.starts_with(":DEADLYSIGNAL") || rest.starts_with(": CHECK failed: ") || rest.starts_with(" CHECK failed: ");
}

// The first sanitizer report in `text`, from its first line on, at most `max_lines` lines;
// nullopt when there is none.
inline std::optional<std::string> sanitizer_report(std::string_view text, std::size_t max_lines = 200) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (starts_sanitizer_report(text.substr(start, end - start))) {
      std::size_t last = start;
      for (std::size_t lines = 0; lines < max_lines && last < text.size(); ++lines) {
        const std::size_t next = text.find('\n', last);
        last = next == std::string_view::npos ? text.size() : next + 1;
      }
      return std::string(text.substr(start, last - start));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The variables through which the sanitizers take their options.
inline constexpr std::string_view kSanitizerOptionVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// A folder of its own for one run's sanitizer reports: every process of the run that
// inherits the environment `direct` gives writes its reports there, each into a file of its
// own ("report.<pid>"), instead of its standard error. Removed at the end unless kept.
class SanitizerLogFolder {
 public:
  explicit SanitizerLogFolder(std::string_view prefix = "kestrane-sanitizer") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~SanitizerLogFolder() {
    std::error_code ec;
    if (!kept_ && !path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  SanitizerLogFolder(const SanitizerLogFolder&) = delete;
  SanitizerLogFolder& operator=(const SanitizerLogFolder&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

  // `env` (NAME=VALUE entries) with each sanitizer's options sending its reports here: the
  // options it already gives kept, log_path added last (so it wins over one they name).
  std::vector<std::string> direct(std::vector<std::string> env) const {
    if (path_.empty()) return env;
    const std::string log_path = "log_path=" + (path_ / "report").string();
    for (std::string_view name : kSanitizerOptionVariables) {
      const std::string prefix = std::string(name) + "=";
      auto entry = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
      if (entry == env.end()) {
        env.push_back(prefix + log_path);
      } else if (entry->size() == prefix.size()) {
        *entry += log_path;
      } else {
        *entry += ":" + log_path;
      }
    }
    return env;
  }

  struct Report {
    std::string pid;   // of the process that wrote it
    std::string text;  // from its first line on
  };
  // The first report a process of the run wrote here, at most `max_lines` lines; nullopt
  // when there is none (a file holding only a warning counts for none).
  std::optional<Report> first_report(std::size_t max_lines = 200) const {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      if (auto report = sanitizer_report(text.str(), max_lines)) {
        const std::string name = file.filename().string();
        return Report{name.substr(name.rfind('.') + 1), std::move(*report)};
      }
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace kestrane::testing
