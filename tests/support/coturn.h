// A real TURN server (coturn) for relay tests: bound to 127.0.0.1 for listening and
// relaying, a throw-away long-term credential, loopback peers allowed, no TLS. It runs
// under timeout(1) so it can never outlive a crashed test, and is stopped by the PID of
// its pidfile.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dirs.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace kestrane::testing {

class Coturn {
public:
  static constexpr const char* kUser = "kestrane";
  static constexpr const char* kPassword = "relay:pass@word";

  explicit Coturn(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~Coturn() { stop(); }

  bool start() {
    port_ = free_udp_port();
    if (!port_) return false;
    platform::SpawnOptions options;
    options.argv = {"timeout", "300", "turnserver", "-n",
                    "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                    "--listening-port=" + std::to_string(port_), "--lt-cred-mech",
                    std::string("--user=") + kUser + ":" + kPassword, "--realm=kestrane.test",
                    "--allow-loopback-peers", "--no-tls", "--no-dtls", "--no-cli", "--no-multicast-peers",
                    "--relay-threads=1", "--pidfile=" + (folder_ / "turn.pid").string(),
                    "--log-file=" + (folder_ / "turn.log").string(), "--simple-log", "--verbose",
                    "--userdb=" + (folder_ / "turndb").string()};
    options.env = platform::current_environment();
    options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = false;
    auto child = platform::spawn(options);
    if (!child) return false;
    child_ = std::move(*child);
    const std::string listening = "UDP listener opened on: 127.0.0.1:" + std::to_string(port_);
    return eventually([&] { return log().find(listening) != std::string::npos && pid() > 0; });
  }

  // Stops the server by the PID it wrote; waits until it is gone.
  void stop() {
    if (!child_.pid()) return;
    if (pid_t p = pid(); p > 0) ::kill(p, SIGTERM);
    (void)child_.terminate(std::chrono::seconds(5));
    child_ = platform::Child();
  }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }
  // The server list as CORVANE_WORKSPACE_ICE_SERVERS_JSON takes it (the password holds
  // ':' and '@', which the stack's server URI must carry escaped).
  std::string ice_servers_json() const {
    return std::string(R"([{"urls":[")") + url() + R"("],"username":")" + kUser + R"(","credential":")" + kPassword +
           R"("}])";
  }

  std::string log() const {
    std::ifstream in(folder_ / "turn.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  pid_t pid() const {
    std::ifstream in(folder_ / "turn.pid");
    pid_t p = 0;
    in >> p;
    return p;
  }

private:
  static std::uint16_t free_udp_port() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }

  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  platform::Child child_;
};

}  // namespace kestrane::testing
