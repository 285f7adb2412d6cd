#include "remote/trace/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace kestrane::remote {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<unsigned char> bytes_of(std::initializer_list<int> values, std::size_t pad_to = 0) {
  std::vector<unsigned char> out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  while (out.size() < pad_to) out.push_back(0);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

TEST(TraceFingerprint, IsTheFirstEightBytesOfTheSha256InLowerHex) {
  EXPECT_EQ(trace_fingerprint("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(trace_fingerprint(""), "e3b0c44298fc1c14");
}

TEST(ConnectionTrace, NumbersFollowEachOtherAndLinesCarryPidNumberAndElapsedTime) {
  auto first = new_connection_trace();
  auto second = new_connection_trace();
  EXPECT_EQ(second->id, first->id + 1);
  auto line = trace_event_line(*first, "gateway_connect_start", first->started + milliseconds(1234));
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "Workspace trace pid=" + std::to_string(::getpid()) + " peer=" + std::to_string(first->id) +
                       " +1234ms gateway_connect_start\n");
}

TEST(ConnectionTrace, WritesFiveHundredTwelveEventsThenOneNoticeThenNothing) {
  auto trace = new_connection_trace();
  const auto now = trace->started;
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(trace_event_line(*trace, "e", now)) << i;
  auto notice = trace_event_line(*trace, "e", now);
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, "Workspace trace pid=" + std::to_string(::getpid()) + " peer=" + std::to_string(trace->id) +
                         " event_limit=512; counters continue\n");
  EXPECT_FALSE(trace_event_line(*trace, "e", now));
  EXPECT_FALSE(trace_event_line(*trace, "e", now));
  // The datagram counters keep counting past the limit.
  const auto a = *platform::parse_socket_address("127.0.0.1:1"), b = *platform::parse_socket_address("127.0.0.1:2");
  trace_datagram(*trace, DatagramDirection::tx, a, b, {}, now);
  trace_datagram(*trace, DatagramDirection::rx, a, b, {}, now);
  EXPECT_EQ(trace->tx.load(), 1u);
  EXPECT_EQ(trace->rx.load(), 1u);
}

TEST(ConnectionTrace, ConcurrentWritersShareExactlyOneNotice) {
  auto trace = new_connection_trace();
  std::atomic<int> written{0}, notices{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto line = trace_event_line(*trace, "x", trace->started);
        if (!line) continue;
        (line->find("event_limit") != std::string::npos ? notices : written)++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(written.load(), 512);
  EXPECT_EQ(notices.load(), 1);
}

TEST(ClassifyDatagram, TellsStunDtlsAndOtherApart) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::string_view kind;
  };
  const std::vector<Case> cases = {
      {bytes_of({0x00, 0x01}, 19), "other"},
      {bytes_of({0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}, 20), "stun_binding_request"},
      {bytes_of({0x01, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}, 20), "stun_binding_success"},
      {bytes_of({0x01, 0x11, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}, 20), "stun_binding_error"},
      {bytes_of({0x00, 0x03, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}, 20), "stun_other"},
      {bytes_of({64, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}, 20), "other"},
      {bytes_of({23}, 30), "dtls"},
      {bytes_of({20}), "dtls"},
      {bytes_of({63}), "dtls"},
      {bytes_of({19}), "other"},
      {bytes_of({64}), "other"},
      {{}, "other"},
  };
  for (const auto& c : cases) {
    auto cls = classify_datagram(c.bytes);
    EXPECT_EQ(cls.kind, c.kind) << c.bytes.size();
    if (cls.kind.starts_with("stun")) {
      EXPECT_EQ(cls.transaction,
                trace_fingerprint(std::string_view(reinterpret_cast<const char*>(c.bytes.data() + 8), 12)));
    } else {
      EXPECT_EQ(cls.transaction, "-");
    }
  }
}

TEST(TraceDatagram, WritesWithinFortyFiveSecondsAndOnlyCountsAfter) {
  auto trace = new_connection_trace();
  const auto local = *platform::parse_socket_address("127.0.0.1:5000");
  const auto remote = *platform::parse_socket_address("[::1]:6000");
  const auto dtls = bytes_of({23}, 100);
  testing::internal::CaptureStderr();
  trace_datagram(*trace, DatagramDirection::tx, local, remote, dtls, trace->started + seconds(45));
  trace_datagram(*trace, DatagramDirection::rx, local, remote, dtls, trace->started + seconds(46));
  const std::string err = testing::internal::GetCapturedStderr();
  auto lines = lines_of(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_NE(lines[0].find(" udp_tx local=" + trace_fingerprint("127.0.0.1:5000") + " remote=" +
                          trace_fingerprint("[::1]:6000") + " family=v6 kind=dtls transaction=- bytes=100"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(trace->tx.load(), 1u);
  EXPECT_EQ(trace->rx.load(), 1u);
}

TEST(TraceSdpCandidates, TracesUsableLinesWithKindProtocolAndClass) {
  auto trace = new_connection_trace();
  const std::string sdp =
      "v=0\r\n"
      "a=candidate:1 1 UDP 2013266431 10.0.0.5 50000 typ host\r\n"
      "a=candidate:2 1 TCP 1015021823 172.32.0.1 9 typ srflx raddr 0.0.0.0 rport 0\r\n"
      "a=candidate:3 1 udp 5 192.168.1.2 7 typ relay\n"
      "a=candidate:4 1 udp 5 127.0.0.1 7 typ prflx\n"
      "a=candidate:5 1 udp 5 169.254.3.4 7 typ weird\n"
      "a=candidate:6 1 udp 5 fe80::1 7 typ host\n"
      "a=candidate:7 1 udp 5 fd00::2 7 typ host\n"
      "a=candidate:8 1 udp 5 ::1 7 typ host\n"
      "a=candidate:9 1 udp 5 2001:db8::1 7 typ host\n"
      "a=candidate:10 1 udp 5 10.0.0.5 typ host x\n"        // "typ" sixth: skipped
      "a=candidate:11 1 udp 5 host.local 7 typ host\n"      // not an address: skipped
      "a=candidate:12 1 udp 5 10.0.0.5 70000 typ host\n"    // not a port: skipped
      "a=candidate:13 1 udp 5 10.0.0.5 7 typ\n";            // seven tokens: skipped
  testing::internal::CaptureStderr();
  trace_sdp_candidates(*trace, "local", sdp);
  auto lines = lines_of(testing::internal::GetCapturedStderr());
  const std::vector<std::string> expected = {
      "candidate side=local endpoint=" + trace_fingerprint("10.0.0.5:50000") + " kind=host protocol=udp class=private",
      "candidate side=local endpoint=" + trace_fingerprint("172.32.0.1:9") +
          " kind=reflexive protocol=tcp class=other",
      "candidate side=local endpoint=" + trace_fingerprint("192.168.1.2:7") + " kind=relay protocol=udp class=private",
      "candidate side=local endpoint=" + trace_fingerprint("127.0.0.1:7") +
          " kind=peer_reflexive protocol=udp class=loopback",
      "candidate side=local endpoint=" + trace_fingerprint("169.254.3.4:7") +
          " kind=unknown protocol=udp class=link_local",
      "candidate side=local endpoint=" + trace_fingerprint("[fe80::1]:7") + " kind=host protocol=udp class=link_local",
      "candidate side=local endpoint=" + trace_fingerprint("[fd00::2]:7") + " kind=host protocol=udp class=private",
      "candidate side=local endpoint=" + trace_fingerprint("[::1]:7") + " kind=host protocol=udp class=loopback",
      "candidate side=local endpoint=" + trace_fingerprint("[2001:db8::1]:7") + " kind=host protocol=udp class=other",
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  }
}

TEST(TraceSdpCandidates, LooksAtTheFirstHundredTwentyEightCandidateLinesOnly) {
  auto trace = new_connection_trace();
  std::string sdp = "a=candidate:x 1 udp 5 10.0.0.1 1\n";  // counted, not traced
  for (int i = 0; i < 199; ++i) sdp += "a=candidate:" + std::to_string(i) + " 1 udp 5 10.0.0.1 9 typ host\n";
  testing::internal::CaptureStderr();
  trace_sdp_candidates(*trace, "remote", sdp);
  EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()).size(), 127u);
}

TEST(MaskAddresses, ReplacesAddressesAndEndpointsButKeepsOtherNumbers) {
  const std::string v4 = "addr:" + trace_fingerprint("192.0.2.7:3478");
  EXPECT_EQ(mask_addresses("Failed to connect to 192.0.2.7:3478."), "Failed to connect to " + v4 + ".");
  EXPECT_EQ(mask_addresses("local 10.1.2.3 and [fe80::1]"),
            "local addr:" + trace_fingerprint("10.1.2.3") + " and [addr:" + trace_fingerprint("fe80::1") + "]");
  EXPECT_EQ(mask_addresses("0:00:01.234567890 version 1.22.0 AB:CD:EF at 12:34:56"),
            "0:00:01.234567890 version 1.22.0 AB:CD:EF at 12:34:56");
  EXPECT_EQ(mask_addresses("v1.2.3.4 stays, x10.0.0.1 too"), "v1.2.3.4 stays, x10.0.0.1 too");
  EXPECT_EQ(mask_addresses("10.0.0.1g stays"), "10.0.0.1g stays");
  // An address at the very end, with the sentence's full stop after it.
  EXPECT_EQ(mask_addresses("from 10.0.0.1."), "from addr:" + trace_fingerprint("10.0.0.1") + ".");
  EXPECT_EQ(mask_addresses("at fe80::1:"), "at addr:" + trace_fingerprint("fe80::1") + ":");
}

TEST(MaskCredentials, MasksTurnUserInfoAndIceCredentialsAndKeepsTheRest) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // TURN and TURNS URIs: the user-info, whatever it holds.
      {"adding turn server turn://kestrane:relay%3Apass%40word@127.0.0.1:3478?transport=udp",
       "adding turn server turn://***@127.0.0.1:3478?transport=udp"},
      {"uri 'turns:u:p@relay.example:5349'", "uri 'turns:***@relay.example:5349'"},
      {"TURN:User:Secret@host", "TURN:***@host"},
      {"turn:127.0.0.1:3478?transport=udp", "turn:127.0.0.1:3478?transport=udp"},
      {"turn://relay.example", "turn://relay.example"},
      {"return:a@b stays", "return:a@b stays"},
      // ICE credentials in descriptions, candidates and the stack's own lines.
      {"a=ice-ufrag:Ab1+\r\na=ice-pwd:0123456789abcdefghij/+\r\n", "a=ice-ufrag:***\r\na=ice-pwd:***\r\n"},
      {"candidate:1 1 UDP 2015363327 10.0.0.1 4567 typ host ufrag Zx9/ network-cost 50",
       "candidate:1 1 UDP 2015363327 10.0.0.1 4567 typ host ufrag *** network-cost 50"},
      {"Setting remote ICE credentials on stream 1 ufrag:abcd pwd:efgh", "Setting remote ICE credentials on stream 1 ufrag:*** pwd:***"},
      {"password=\"hunter2\", user", "password=\"***\", user"},
      {"username 'rfrag:lfrag' ok", "username '***' ok"},
      {"added relay server [1.2.3.4]:3478 of type 0 to s/c 1/1 with user/pass : kestrane -- relay:pass@word\nnext",
       "added relay server [1.2.3.4]:3478 of type 0 to s/c 1/1 with user/pass : ***\nnext"},
      // Words that only look like keys, and keys without a value.
      {"passive mode, pwdx:1, ufrags:2, bypass:3", "passive mode, pwdx:1, ufrags:2, bypass:3"},
      {"no pwd", "no pwd"},
      {"pwd:", "pwd:"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_credentials(in), out) << in;
}

// A remembered credential is masked by its value wherever it stands, each byte written out
// or escaped; a value holding '%' is found both ways. Where two remembered values begin at
// one place, the longer match is masked.
TEST(MaskCredentials, RememberedValuesAreMaskedWrittenOutOrEscaped) {
  remember_trace_credential("");
  EXPECT_EQ(mask_credentials("nothing remembered yet"), "nothing remembered yet");
  remember_trace_credential("50%off");
  remember_trace_credential("50%");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a 50%off sale", "a *** sale"},
      {"a 50%25off sale", "a *** sale"},
      {"a 50%25o%66f sale", "a *** sale"},
      {"only 50% here", "only *** here"},
      {"no 5O%off here", "no 5O%off here"},
      {"%", "%"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_credentials(in), out) << in;
}

}  // namespace
}  // namespace kestrane::remote
