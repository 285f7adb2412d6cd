/*
 * Feeds scripted byte streams to the frame reader and checks what it makes of each line. A read
 * ends in a JSON document, an unreadable frame that was skipped, or a failure that ends the
 * stream. Over-long lines go through a scanner that finds out which request or reply was lost, and
 * it is tested directly as well. A shared allowance raises the size limit for one announced reply
 * and is cleared when that reply has passed. The last tests run the loop that sends the reads into
 * a bounded channel.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "frame_source.h"
#include "providers/provider_frames.h"

namespace kestrane::providers {
namespace {

using testing::ScriptedSource;

constexpr std::size_t MiB = 1024 * 1024;

// One read as a short text, so whole streams compare as lists.
std::string summary(const FrameRead& read) {
    if (auto* doc = std::get_if<nlohmann::json>(&read)) return "frame " + doc->dump();
    if (auto* u = std::get_if<UnreadableFrame>(&read))
        return "unreadable " + describe_unreadable_frame(*u, u->not_json);
    // The last alternative is taken with std::get, which throws if the variant holds something
    // else, so a new kind of read would show up as a failing test.
    return "failed " + std::get<FrameFailed>(read).text;
}

// Reads until the first failure and includes it in the list, because a failure is the last thing a
// stream gives. The bound of 100 reads stops a reader that never reports the end. Without an
// allowance the ordinary frame limit applies.
std::vector<std::string> read_all(ScriptedSource& source,
                                  std::shared_ptr<LargeReplyAllowance> allowance = nullptr,
                                  std::size_t buffer = 8192) {
    BufferedInput input(source, buffer);
    ProviderFrameReader reader(std::move(allowance));
    std::vector<std::string> out;
    for (int i = 0; i < 100; ++i) {
        FrameRead r = reader.read_frame(input);
        out.push_back(summary(r));
        if (std::holds_alternative<FrameFailed>(r)) break;
    }
    return out;
}

// Appends an object line whose bytes before the newline number exactly total:
// head, then padding inside a string, then tail.
ScriptedSource& sized_line(ScriptedSource& s, std::string head, std::size_t total,
                           std::string tail = "\"}\n") {
    // The newline is left out of the count, hence the minus one. For {"id":3,"result":" the head
    // is 18 bytes and the default tail 3, so fixed is 20 and a line of 1,048,576 bytes gets
    // 1,048,556 padding bytes. The total has to be at least fixed, or the unsigned subtraction
    // wraps around.
    std::size_t fixed = head.size() + tail.size() - 1;
    s.text(std::move(head)).run('x', total - fixed).text(std::move(tail));
    return s;
}

const std::string kClosed = "failed Provider protocol stream closed";

// Each case writes a stream and lists the reads it must give, in order. The byte counts in the
// messages include the newline where one was read, so a line sized to 2 MiB is reported as 2097153
// bytes.
TEST(FrameReader, ByteStreamTable) {
    struct Case {
        std::string name;
        std::function<void(ScriptedSource&)> stream;
        std::vector<std::string> reads;
    };
    // The text for the line "[1, 2, x", which is 8 bytes and a newline. Its case cuts the final ";
    // " off and adds a marker that the comparison below looks for.
    const std::string junk = "unreadable Provider sent 9 bytes that are not a JSON document; the "
                             "frame was skipped; what it was could not be established, so any "
                             "request or turn it carried is uncertain; the line did not start a "
                             "JSON object; its structure was ambiguous; ";
    std::vector<Case> cases = {
        {"frame then end between lines",
         [](ScriptedSource& s) { s.text("{\"id\":1}\n"); },
         {"frame {\"id\":1}", kClosed}},
        {"closed seven bytes into a line",
         [](ScriptedSource& s) { s.text("{\"id\":1"); },
         {"failed Provider protocol stream closed inside a frame after 7 bytes"}},
        {"white space only lines produce nothing",
         [](ScriptedSource& s) { s.text("\r\n\f\n  \t \n{\"a\":[1,2]}\r\n\n"); },
         {"frame {\"a\":[1,2]}", kClosed}},
        {"any JSON value is a frame",
         [](ScriptedSource& s) { s.text("3\n\"x\"\n[null]\n"); },
         {"frame 3", "frame \"x\"", "frame [null]", kClosed}},
        {"read error between lines",
         [](ScriptedSource& s) { s.text("{}\n").error(EIO); },
         {"frame {}", "failed Provider protocol read failed: " +
                          platform::OsError::from_errno(EIO).text()}},
        {"exactly the frame limit is a frame; one byte more is skipped and reading resumes",
         [](ScriptedSource& s) {
             // The limit does not count the newline, so this line of kFrameLimit bytes is still a
             // frame. Its expected text is left empty and it is compared by size.
             sized_line(s, "{\"id\":3,\"result\":\"", kFrameLimit);
             // One byte over the limit, reported as 1048578 because the newline is counted there.
             // The small frame after it shows that skipping stops exactly at the line's end.
             sized_line(s, "{\"id\":4,\"result\":\"", kFrameLimit + 1);
             s.text("{\"id\":5}\n");
         },
         {"", "unreadable Provider frame of 1048578 bytes exceeds the 1048576 byte frame limit "
              "and was skipped; it was the reply to request 4. Reading continues at the next "
              "frame.",
          "frame {\"id\":5}", kClosed}},
        {"reply of 2 MiB without an allowance",
         [](ScriptedSource& s) { sized_line(s, "{\"id\":7,\"result\":\"", 2 * MiB); },
         {"unreadable Provider frame of 2097153 bytes exceeds the 1048576 byte frame limit and "
          "was skipped; it was the reply to request 7. Reading continues at the next frame.",
          kClosed}},
        {"closed inside an over-long line",
         [](ScriptedSource& s) { s.run('x', 2 * MiB); },
         {"failed Provider protocol stream closed inside an over-long frame after 2097152 bytes"}},
        {"read error while skipping",
         [](ScriptedSource& s) { s.run('x', 2 * MiB).error(EPIPE); },
         {"failed Provider protocol read failed while skipping an over-long frame: " +
          platform::OsError::from_errno(EPIPE).text()}},
        {"more than 64 MiB without a newline",
         [](ScriptedSource& s) { s.run('x', 70 * MiB); },
         // 1,048,577 bytes of the first read, then 64 KiB pieces until past 64 MiB.
         {"failed Provider stream is not newline-framed: no frame boundary in 67108865 bytes"}},
        {"unparseable line starting with a bracket",
         [](ScriptedSource& s) { s.text("[1, 2, x\n"); },
         {junk.substr(0, junk.size() - 2) + "; syntax error", kClosed}},
        {"over-long notification",
         [](ScriptedSource& s) {
             // This head opens a params object as well, so the tail needs two closing braces.
             // Without the second one the line would be incomplete and the scanner could not name
             // the notification.
             sized_line(s, "{\"method\":\"turn/completed\",\"params\":{\"text\":\"", 2 * MiB,
                        "\"}}\n");
         },
         {"unreadable Provider frame of 2097153 bytes exceeds the 1048576 byte frame limit and "
          "was skipped; it was a turn/completed notification. Reading continues at the next "
          "frame.",
          kClosed}},
        {"over-long request with a text id",
         [](ScriptedSource& s) {
             sized_line(s, "{\"id\":\"req-1\",\"method\":\"item/tool/call\",\"params\":\"",
                        2 * MiB);
         },
         {"unreadable Provider frame of 2097153 bytes exceeds the 1048576 byte frame limit and "
          "was skipped; it was a request for item/tool/call with id req-1. Reading continues at "
          "the next frame.",
          kClosed}},
        {"over-long request whose id is negative",
         [](ScriptedSource& s) {
             // The method comes before the id here. A negative id cannot be held, so the message
             // names the method and says that the id could not be read.
             sized_line(s, "{\"method\":\"x\",\"id\":-1,\"params\":\"", 2 * MiB);
         },
         {"unreadable Provider frame of 2097153 bytes exceeds the 1048576 byte frame limit and "
          "was skipped; it was a request for x whose id could not be read. Reading continues at "
          "the next frame.",
          kClosed}},
    };
    // The case with exactly the limit compares its frame by size, not by text.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The length of the case name picks the read size, so the table covers two ways of
        // splitting lines while a given case splits the same way on every run.
        ScriptedSource source(c.name.size() % 2 ? 4096 : 777);
        c.stream(source);
        auto reads = read_all(source);
        // The sizes have to agree before the loop indexes both lists, so a mismatch ends the test
        // here.
        ASSERT_EQ(reads.size(), c.reads.size());
        for (std::size_t i = 0; i < reads.size(); ++i) {
            if (c.reads[i].empty()) {
                EXPECT_EQ(reads[i].rfind("frame {\"id\":3,\"result\":\"xxx", 0), 0u);
                // The line has no white space outside its strings and nothing that needs escaping,
                // so dumping the parsed document gives back as many bytes as were read.
                EXPECT_EQ(reads[i].size(), std::string("frame ").size() + kFrameLimit);
            } else if (c.reads[i].ends_with("; syntax error")) {
                // The parser's own wording is its business; the structure clauses are ours.
                auto head = c.reads[i].substr(0, c.reads[i].size() - 14);
                // The 14 removed above is the length of "; syntax error". Finding the head at
                // position 0 means the message starts with it, and whatever the parser says may
                // follow.
                EXPECT_EQ(reads[i].rfind(head, 0), 0u) << reads[i];
                EXPECT_TRUE(reads[i].ends_with(". Reading continues at the next frame.")) << reads[i];
            } else {
                EXPECT_EQ(reads[i], c.reads[i]);
            }
        }
    }
}

// Sixteen bad lines are reported one by one and the seventeenth turns into the failure, which
// makes 17 reads. The good frame after it is not reached.
TEST(FrameReader, SeventeenUnreadableLinesInARowEndTheStream) {
    ScriptedSource source;
    for (int i = 0; i < 16; ++i) source.text("nope\n");
    source.text("\r\n\f\n");  // blank lines neither count nor reset
    source.text("nope\n{\"after\":1}\n");
    auto reads = read_all(source);
    ASSERT_EQ(reads.size(), 17u);
    EXPECT_EQ(reads.back(),
              "failed 17 provider frames in a row could not be read; the stream is not usable");
}

// There are 32 bad lines with one good frame in the middle. If the count were not reset, the first
// bad line after that frame would be the seventeenth and end the stream.
TEST(FrameReader, AGoodFrameResetsTheUnreadableCount) {
    ScriptedSource source;
    for (int i = 0; i < 16; ++i) source.text("nope\n");
    source.text("{}\n");
    for (int i = 0; i < 16; ++i) source.text("nope\n");
    BufferedInput input(source);
    ProviderFrameReader reader;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(std::holds_alternative<UnreadableFrame>(reader.read_frame(input)));
    EXPECT_EQ(reader.unreadable_in_a_row(), 16u);
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(reader.read_frame(input)));
    EXPECT_EQ(reader.unreadable_in_a_row(), 0u);
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(std::holds_alternative<UnreadableFrame>(reader.read_frame(input)));
    // The second run also stops at sixteen, so the stream ends by closing and not by the limit on
    // unreadable frames.
    EXPECT_EQ(summary(reader.read_frame(input)), kClosed);
}

TEST(FrameReader, LargeReplyAllowance) {
    // The shared value is the request id plus one, so 7 is stored as 8 and 0 is free to mean that
    // no large reply is expected.
    auto allowance = std::make_shared<LargeReplyAllowance>(allowance_for_id(7));
    ScriptedSource source;
    // A 5 MiB notification is not the announced reply: skipped, allowance kept.
    sized_line(source, "{\"method\":\"item/completed\",\"params\":\"", 5 * MiB);
    // The 5 MiB reply to request 7 is read whole and clears the allowance.
    sized_line(source, "{\"id\":7,\"result\":\"", 5 * MiB);
    source.text("{\"id\":8}\n");
    BufferedInput input(source);
    ProviderFrameReader reader(allowance);

    auto first = reader.read_frame(input);
    ASSERT_TRUE(std::holds_alternative<UnreadableFrame>(first)) << summary(first);
    // The ordinary limit is reported although an allowance is set, because the raised limit is
    // meant for the announced reply alone.
    EXPECT_EQ(std::get<UnreadableFrame>(first).limit, kFrameLimit);
    // The line was skipped for its size, which says nothing about whether it is valid JSON.
    EXPECT_FALSE(std::get<UnreadableFrame>(first).not_json);
    EXPECT_EQ(allowance->load(), 8u);

    auto second = reader.read_frame(input);
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(second)) << summary(second);
    EXPECT_EQ(std::get<nlohmann::json>(second)["id"], 7);
    // The 20 bytes are the 18 of the head and the closing quote and brace, so the text arrived
    // without losing a byte.
    EXPECT_EQ(std::get<nlohmann::json>(second)["result"].get_ref<const std::string&>().size(),
              5 * MiB - 20);
    // The allowance is good for one reply. If it stayed set, a later line for the same id could
    // again be read at the raised size.
    EXPECT_EQ(allowance->load(), 0u);
    // Without this, one large reply would keep its megabytes reserved for as long as the reader
    // lives.
    EXPECT_LE(reader.buffer_capacity(), kFrameLimit + 1) << "line buffer shrinks back";

    EXPECT_EQ(summary(reader.read_frame(input)), "frame {\"id\":8}");
}

// The allowance raises the limit to 32 MiB and does not lift it. A reply over that size is skipped
// like any other long line, but it was the announced one, so the allowance is cleared even though
// no frame came out.
TEST(FrameReader, LineOverThirtyTwoMiBUnderTheAllowanceIsSkippedAndClearsIt) {
    auto allowance = std::make_shared<LargeReplyAllowance>(allowance_for_id(7));
    ScriptedSource source(65536);
    sized_line(source, "{\"id\":7,\"result\":\"", 33 * MiB);
    source.text("{\"id\":9}\n");
    auto reads = read_all(source, allowance);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0], fmt::format("unreadable Provider frame of {} bytes exceeds the 33554432 "
                                    "byte frame limit and was skipped; it was the reply to "
                                    "request 7. Reading continues at the next frame.",
                                    33 * MiB + 1));
    EXPECT_EQ(reads[1], "frame {\"id\":9}");
    EXPECT_EQ(allowance->load(), 0u);
}

// The allowance is for request 8 and the long line answers request 7. The ordinary limit applies
// to it, and the stored 9 stays in place for the reply still to come.
TEST(FrameReader, AllowanceForAnotherRequestIsNotCleared) {
    auto allowance = std::make_shared<LargeReplyAllowance>(allowance_for_id(8));
    ScriptedSource source;
    sized_line(source, "{\"id\":7,\"result\":\"", 2 * MiB);
    auto reads = read_all(source, allowance);
    EXPECT_EQ(reads[0].rfind("unreadable Provider frame of 2097153 bytes exceeds the 1048576", 0), 0u);
    EXPECT_EQ(allowance->load(), 9u);
}

TEST(FrameReader, AllowanceForTheLargestId) {
    // Adding one to the largest id would wrap to 0 and read as no allowance, so the value stays at
    // the maximum.
    EXPECT_EQ(allowance_for_id(UINT64_MAX), UINT64_MAX);
    auto allowance = std::make_shared<LargeReplyAllowance>(allowance_for_id(UINT64_MAX));
    ScriptedSource source;
    sized_line(source, "{\"id\":18446744073709551615,\"result\":\"", 2 * MiB);
    auto reads = read_all(source, allowance);
    // The id has to survive as an unsigned 64-bit number. As a signed or floating value it would
    // print differently and not match the allowance.
    EXPECT_EQ(reads[0].rfind("frame {\"id\":18446744073709551615", 0), 0u);
    EXPECT_EQ(allowance->load(), 0u);
}

// Feeds the whole line in one call and returns the findings, without a reader or a size limit in
// between.
UnreadableFrame scan(std::string_view line) {
    FrameScanner s;
    s.feed(line);
    return s.finish();
}

// The identity rests on the members of the outermost object: a method without an id is a
// notification, both together are a request, and an id with a result or error is a reply. A
// "method" inside a result does not count. When the same key comes twice the later one is used, so
// ids 1 and "two" give "two". An ambiguous line has no identity, even if an id was found in it.
TEST(FrameScanner, Findings) {
    struct Case {
        std::string line;
        FrameIdentity identity;
        bool ambiguous;
    };
    std::vector<Case> cases = {
        {"{\"method\":\"turn/completed\",\"params\":{\"a\":[1,{\"id\":3}]}}\n",
         FrameNotification{"turn/completed"}, false},
        {"{\"id\":12,\"result\":{\"method\":\"x\"}}\n", FrameReply{12}, false},
        {"{\"id\":+12,\"error\":{}}\n", FrameReply{12}, false},
        {"{\"id\":12,\"error\":null}", FrameReply{12}, false},
        {"{\"method\":\"x\",\"id\":\"abc\"}\n", FrameRequest{"x", std::string("abc")}, false},
        {"{\"method\":\"x\",\"id\":-1}\n", FrameRequest{"x", FrameIdUnreadable{}}, false},
        {"{\"method\":\"x\",\"id\":18446744073709551616}\n", FrameRequest{"x", FrameIdUnreadable{}}, false},
        {"{\"method\":\"has space\",\"id\":1}\n", FrameRequest{std::nullopt, std::uint64_t{1}}, false},
        {"{\"method\":7}\n", FrameNotification{std::nullopt}, false},
        {"{\"id\":\"abc\",\"result\":1}\n", FrameUnknown{}, false},  // a reply never has a text id
        {"{\"id\":\"a\\\"b\",\"method\":\"m\"}\n", FrameRequest{"m", FrameIdUnreadable{}}, false},
        {"{\"\\u0069d\":5,\"result\":1}\n", FrameReply{5}, false},     // escaped key letter
        {"{\"\\u00e9\":5,\"id\":5,\"result\":1}\n", FrameUnknown{}, true},
        {"{\"id\":5,\"result\":1} x\n", FrameUnknown{}, true},
        {"{\"id\":5,\"result\":[1}\n", FrameUnknown{}, true},  // mismatched bracket
        {"{\"id\":5,\"result\":1\n", FrameUnknown{}, false},    // never closed
        {"[1,2]\n", FrameUnknown{}, true},
        {"{\"id\":1,\"id\":\"two\",\"method\":\"m\"}\n", FrameRequest{"m", std::string("two")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        UnreadableFrame f = scan(c.line);
        // The count covers the fed line to its last byte, with the newline when the case has one.
        EXPECT_EQ(f.bytes, c.line.size());
        EXPECT_EQ(f.ambiguous, c.ambiguous);
        EXPECT_EQ(unreadable_frame_identity(f), c.identity);
    }
}

TEST(FrameScanner, TokensAreBounded) {
    // A 97-byte method is truncated and so unreadable; 64 bytes is the longest readable.
    std::string m64(64, 'm'), m65(65, 'm'), m97(97, 'm');
    EXPECT_EQ(scan("{\"method\":\"" + m64 + "\"}").method, m64);
    EXPECT_EQ(scan("{\"method\":\"" + m65 + "\"}").method, std::nullopt);
    auto f = scan("{\"method\":\"" + m97 + "\"}");
    // A method that is too long is still known to be present, which keeps such a line from being
    // taken for a reply.
    EXPECT_TRUE(f.has_method);
    EXPECT_EQ(f.method, std::nullopt);
    // A 100-byte key is truncated: ambiguous.
    EXPECT_TRUE(scan("{\"" + std::string(100, 'k') + "\":1}").ambiguous);
    // Nesting deeper than 64 brackets is ambiguous but still scanned to the end.
    std::string deep = "{\"params\":" + std::string(70, '[') + std::string(70, ']') + "}";
    // The outer brace and the 70 brackets make 71 levels. The depth beyond 64 cannot be matched
    // up, so the line is not called complete although its brackets do balance.
    auto d = scan(deep);
    EXPECT_TRUE(d.ambiguous);
    EXPECT_FALSE(d.complete);
}

// Both the method and the id could be picked out of this line, but the stray word makes its
// structure ambiguous. The description therefore names neither and calls the outcome uncertain.
TEST(FrameReader, DescriptionOfAnUnreadableNotJsonLine) {
    ScriptedSource source;
    source.text("{\"method\":\"turn/started\",\"id\":4,oops}\n");
    BufferedInput input(source);
    ProviderFrameReader reader;
    auto r = reader.read_frame(input);
    ASSERT_TRUE(std::holds_alternative<UnreadableFrame>(r));
    const auto& u = std::get<UnreadableFrame>(r);
    EXPECT_TRUE(u.not_json);
    EXPECT_EQ(u.bytes, 38u);
    EXPECT_EQ(u.limit, kFrameLimit);
    // Checked with ASSERT because the text is dereferenced below. It goes into the expected
    // message as it is, so the test does not depend on the parser's wording.
    ASSERT_TRUE(u.detail.has_value());
    EXPECT_EQ(describe_unreadable_frame(u, true),
              "Provider sent 38 bytes that are not a JSON document; the frame was skipped; what "
              "it was could not be established, so any request or turn it carried is uncertain; "
              "its structure was ambiguous; " +
                  *u.detail + ". Reading continues at the next frame.");
}

TEST(FrameReaderThread, SendsEveryReadThenEnds) {
    auto source = std::make_unique<ScriptedSource>();
    source->text("{\"a\":1}\nbad\n");
    // The stream gives three reads, which fit into 16 places, so the reader can run on this thread
    // without waiting for a receiver.
    auto frames = FrameChannel::create(16);
    run_frame_reader(std::move(source), frames, nullptr);
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ(summary(*frames->try_recv()), "frame {\"a\":1}");
    EXPECT_TRUE(std::holds_alternative<UnreadableFrame>(*frames->try_recv()));
    // The failure that ends the stream is sent like any other read, so the receiver learns why
    // nothing more will come.
    EXPECT_EQ(summary(*frames->try_recv()), kClosed);
}

TEST(FrameReaderThread, EndsAtItsNextSendOnceTheReceiverIsGone) {
    auto source = std::make_unique<ScriptedSource>();
    for (int i = 0; i < 100; ++i) source->text("{}\n");
    // A hundred frames are waiting for two places, so the reader has to block once the channel is
    // full.
    auto frames = FrameChannel::create(2);
    // The lambda uses the source and the channel by reference, so both have to live until the join
    // below.
    std::thread reader([&] { run_frame_reader(std::move(source), frames, nullptr); });
    while (frames->size() < 2) std::this_thread::yield();
    frames->close();  // what dropping the process record does
    reader.join();    // returns: the blocked send was refused
    SUCCEED();
}

}  // namespace
}  // namespace kestrane::providers
