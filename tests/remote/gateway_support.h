// The fake signalling gateway (tests/fixtures/remote/fake_gateway) as a test drives it:
// started with a throw-away certificate, two enrolled devices and their tokens; its
// request log read line by line; failures injected per request.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "json/digest.h"
#include "json/ed25519.h"
#include "platform/dirs.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "remote/signaling/binding.h"
#include "remote/signaling/client.h"
#include "support/eventually.h"
#include "support/loopback_tls.h"
#include "support/temp_dir.h"

namespace kestrane::remote::testing {

// A sign-in that says what the test tells it.
class FakeSignIn final : public SignInHandle {
public:
  explicit FakeSignIn(std::string token, std::string subject = "user-7")
      : token_(std::move(token)), subject_(std::move(subject)) {}
  bool signed_in() const override { return signed_in_.load(); }
  std::string subject() const override { return subject_; }
  std::expected<platform::SecretBytes, ConnectionFailure> with_access_token(std::uint64_t,
                                                                             const TokenUse& use) const override {
    if (!signed_in_) return std::unexpected(ConnectionFailure::of(ConnectionFailure::Kind::Unauthorized));
    return use(token_);
  }
  void sign_out() { signed_in_ = false; }

private:
  std::string token_, subject_;
  std::atomic<bool> signed_in_{true};
};

struct Device {
  std::string id;
  std::string pkcs8;
  json::Ed25519PublicKey public_key{};
};

inline Device make_device(std::string id, unsigned char seed_byte) {
  Device d;
  d.id = std::move(id);
  std::array<unsigned char, 32> seed{};
  seed.fill(seed_byte);
  d.public_key = *json::ed25519_from_seed(seed, d.pkcs8);
  return d;
}

// The service's clock as the discovery worker would anchor it: the wall clock now.
inline std::function<std::optional<ServerTime>()> wall_server_clock() {
  return [] {
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return std::optional<ServerTime>(ServerTime{static_cast<std::uint64_t>(wall), std::chrono::steady_clock::now()});
  };
}

inline std::shared_ptr<HostBinding> binding_for(const Device& device, std::shared_ptr<FakeSignIn> sign_in) {
  auto b = std::make_shared<HostBinding>();
  b->device_id = device.id;
  b->device_key = platform::SecretBytes(device.pkcs8);
  b->public_key.assign(device.public_key.begin(), device.public_key.end());
  b->host_incarnation = "inc-1";
  b->served_workspaces = {{1, "ws-1"}};
  b->sign_in = std::move(sign_in);
  b->server_clock = wall_server_clock();
  return b;
}

#ifdef FAKE_GATEWAY
// The account service whose sign-ins and discovery registrations a gateway follows, in
// place of its fixed tables, and the key pair it serves with (one the programs trust).
struct GatewayDirectory {
  std::string origin;  // "https://127.0.0.1:n"
  std::filesystem::path ca, cert, key;
};

class FakeGateway {
public:
  explicit FakeGateway(std::uint64_t grant_lifetime_ms = 60000)
      : host(make_device("dev-host", 1)), viewer(make_device("dev-viewer", 2)) {
    cert_ = kestrane::testing::make_loopback_certificate(dir_.path());
    EXPECT_TRUE(cert_.ok);
    const std::string config = (dir_ / "gateway.json").string();
    std::ofstream(config) << R"({"cert":")" << cert_.cert.string() << R"(","key":")" << cert_.key.string()
                          << R"(","devices":{"dev-host":")" << json::base64url(host.public_key)
                          << R"(","dev-viewer":")" << json::base64url(viewer.public_key)
                          << R"("},"tokens":{"token-h":"user-7","token-v":"user-7","token-x":"user-8"},)"
                          << R"("workspaces":{"ws-1":{"host":"dev-host","incarnation":"inc-1"}},)"
                          << R"("grant_lifetime_ms":)" << grant_lifetime_ms << "}";
    start(config);
  }
  // A gateway for real programs signed in to `directory`'s account service.
  explicit FakeGateway(const GatewayDirectory& directory) {
    cert_ = {directory.key, directory.cert, true};
    const std::string config = (dir_ / "gateway.json").string();
    std::ofstream(config) << R"({"cert":")" << directory.cert.string() << R"(","key":")" << directory.key.string()
                          << R"(","directory":{"origin":")" << directory.origin << R"(","ca":")"
                          << directory.ca.string() << R"("}})";
    start(config);
  }

private:
  void start(const std::string& config) {
    platform::SpawnOptions options;
    options.argv = {FAKE_GATEWAY, config};
    options.env = platform::current_environment();
    options.pipe_stderr = false;
    auto child = platform::spawn(options);
    EXPECT_TRUE(child.has_value());
    if (!child) return;
    child_ = std::move(*child);
    reader_ = std::thread([this, out = std::move(child_.stdout_fd())]() mutable {
      std::string pending;
      char buffer[4096];
      for (;;) {
        auto n = platform::read_some(out.get(), std::span(buffer));
        if (!n || *n == 0) break;
        pending.append(buffer, *n);
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          std::lock_guard lock(mutex_);
          lines_.push_back(pending.substr(0, nl));
          pending.erase(0, nl + 1);
          changed_.notify_all();
        }
      }
    });
    EXPECT_TRUE(wait_line([&](const std::string& l) {
      if (!l.starts_with("PORT ")) return false;
      port_ = std::stoi(l.substr(5));
      return true;
    }));
  }

public:
  ~FakeGateway() {
    child_.stdin_fd() = platform::UniqueFd();  // the gateway ends with its input
    (void)child_.terminate(std::chrono::seconds(5));
    if (reader_.joinable()) reader_.join();
    pool_.join();
  }

  std::string address() const { return "wss://127.0.0.1:" + std::to_string(port_) + "/v1/workspace-ws"; }
  std::filesystem::path ca() const { return cert_.cert; }

  SignalingSettings settings(RemoteTimings timings = {}) {
    return SignalingSettings{address(), ca(), timings, pool_.get_executor()};
  }

  // Sends a command and waits for its "OK".
  void command(const std::string& line) {
    std::size_t oks = count([](const std::string& l) { return l == "OK"; });
    const std::string text = line + "\n";
    ASSERT_TRUE(platform::write_all(child_.stdin_fd().get(), text).has_value());
    ASSERT_TRUE(wait_until([&] { return count([](const std::string& l) { return l == "OK"; }) > oks; }));
  }

  // The request lines so far: "REQUEST <ms> <device> <action> <id> <status>". The gateway
  // writes a request's line before its reply, but this side reads its output on a thread
  // of its own, so the line of a reply the client already holds may not be read yet: a
  // command's "OK", written after every line before it, is waited for first.
  std::vector<std::string> requests() {
    command("settle");
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.starts_with("REQUEST ")) out.push_back(l);
    return out;
  }
  // The connections made so far (settled as `requests` is): the gateway takes every
  // connection waiting to be accepted before it answers a command, so the OK follows the
  // CONNECT of one a client made and gave up on before it.
  std::size_t connections() {
    command("settle");
    return count([](const std::string& l) { return l == "CONNECT"; });
  }

  template <class Match>
  std::size_t count(Match match) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += match(l) ? 1 : 0;
    return n;
  }
  template <class Match>
  bool wait_line(Match match) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kestrane::testing::kPatience, [&] {
      for (const auto& l : lines_)
        if (match(l)) return true;
      return false;
    });
  }
  template <class Done>
  bool wait_until(Done done) {
    return kestrane::testing::eventually(done);
  }

  Device host, viewer;

private:
  kestrane::testing::TempDir dir_{"kestrane-gateway"};
  kestrane::testing::LoopbackCertificate cert_;
  platform::Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  int port_ = 0;
  boost::asio::thread_pool pool_{2};
};
#endif

}  // namespace kestrane::remote::testing
