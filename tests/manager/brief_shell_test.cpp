// The bridge question line run by the system shell: whatever the reviewer's name, the
// command hands the tool client exactly the JSON it shows and runs nothing of the name.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "manager/engine/brief.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kestrane::manager {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The command of a bridge question line: from "printf" up to the closing " . ".
std::string command_of(const std::string& line) {
  const auto start = line.find("printf '%s'");
  const auto end = line.find(" . Use a new request ID");
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  return line.substr(start, end - start);
}

TEST(AssignmentLines, ReviewerNameIsDataToTheShell) {
  kestrane::testing::TempDir dir("kestrane-brief");
  const fs::path recorder = dir / "record";
  {
    std::ofstream script(recorder);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "args").string() << "\"\ncat > \""
           << (dir / "stdin").string() << "\"\n";
  }
  fs::permissions(recorder, fs::perms::owner_all);

  for (const std::string& name : {std::string("x'$(touch pwned)'"), std::string("a\"b'; touch pwned; '\\")}) {
    SCOPED_TRACE(name);
    fs::remove(dir / "stdin");
    const std::string command = command_of(assignment_question_line(ToolWording::Bridge, name));
    platform::SpawnOptions options;
    options.argv = {"/bin/sh", "-c", command};
    options.env = {"VANTORELL_KESTRANE_EXE=" + recorder.string(), "PATH=/usr/bin:/bin"};
    options.cwd = dir.path();
    options.pipe_stdin = false;
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    auto child = platform::spawn(options);
    ASSERT_TRUE(child) << child.error().text();
    auto status = child->job().wait_for(std::chrono::seconds(20));
    ASSERT_TRUE(status && *status);
    EXPECT_TRUE((*status)->success());

    // The JSON string body of the name: quotes and backslashes escaped, nothing else.
    std::string body;
    for (char c : name) {
      if (c == '"' || c == '\\') body.push_back('\\');
      body.push_back(c);
    }
    EXPECT_EQ(read_text(dir / "stdin"), "{\"agent\":\"" + body + "\",\"text\":\"your message\"}");
    EXPECT_EQ(read_text(dir / "args"), "--kestrane-tool\nkestrane_message\n-\nreport-1\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
  }
}

}  // namespace
}  // namespace kestrane::manager
