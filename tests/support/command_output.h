// What a shell command prints on its standard output, without its trailing newlines;
// empty when it cannot start. For tests that ask system tools (gdbus, openssl) for facts.
#pragma once

#include <stdio.h>

#include <string>

namespace kestrane::testing {

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace kestrane::testing
