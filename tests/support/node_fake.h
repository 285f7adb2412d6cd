// A loopback fake service written for Node.js under tests/fixtures: it prints "PORT n" as
// its first line and stops when its standard input closes (when this object goes away).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "platform/process.h"

namespace kestrane::testing {

class NodeFake {
 public:
  // args follow the script on the command line.
  explicit NodeFake(const std::string& script, const std::vector<std::string>& args = {}) {
    platform::SpawnOptions options;
    const auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
    const auto node = platform::find_executable("node", path);
    options.argv = {node ? node->string() : "/usr/bin/node", script};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = platform::current_environment();
    auto child = platform::spawn(options);
    if (!child) {
      ADD_FAILURE() << child.error().text();
      return;
    }
    child_ = std::move(*child);
    std::string line;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
      pollfd pfd{child_.stdout_fd().get(), POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char buf[256];
      const auto n = ::read(child_.stdout_fd().get(), buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
    else ADD_FAILURE() << script << " did not start: " << line;
  }
  int port() const { return port_; }

 private:
  platform::Child child_;
  int port_ = 0;
};

}  // namespace kestrane::testing
