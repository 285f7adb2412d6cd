// Speech models on real files and over real HTTPS on loopback: verification before a
// load, and downloads that put a file in place only once its size and digest are right.
#include "dictation/model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "dictation/test_files.h"
#include "json/digest.h"
#include "support/loopback_tls.h"
#include "support/node_fake.h"
#include "support/temp_dir.h"

namespace kestrane::dictation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test_files::names;
using test_files::read;
using test_files::write;

// The fixed seed makes the bytes the same on each run, and another seed gives different bytes of
// the same length. Casting keeps the low eight bits of each generator output.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}
// Each call to job() returns a new job on the shared test clock, so a message or cancellation left
// on one job can't reach the next.
struct ModelTest : ::testing::Test {
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    JobPtr job() { return std::make_shared<DictationJob>(clock, "installing", std::chrono::seconds(1800)); }
};

TEST_F(ModelTest, VerificationTable) {
    testing::TempDir dir;
    const std::string model = random_bytes(200'000, 1);
    // The expected size and digest come from the same bytes that the valid case writes, so that
    // case must pass and the others differ from it in one respect.
    const ModelFile entry{"ggml-base.bin", json::sha256_hex(model), model.size()};
    write(dir / "valid.bin", model);
    std::string changed = model;
    // Flipping one bit keeps the length at 200,000 bytes, so the size still matches and the digest
    // alone can tell the file apart.
    changed[1234] ^= 1;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* error;  // empty: passes
    };
    // The expected texts fall into three groups: nothing at the path, something that isn't a
    // regular file of the right size, and a right-sized file with the wrong digest. The link is
    // refused even though the file it points to would verify.
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, "Model not installed. Open Voice settings and install base or small"},
        {"empty", [&](const fs::path& p) { write(p, ""); }, "Model is incomplete. Reinstall it from Voice settings"},
        {"truncated", [&](const fs::path& p) { write(p, model.substr(0, 100'000)); },
         "Model is incomplete. Reinstall it from Voice settings"},
        {"same-size garbage", [&](const fs::path& p) { write(p, random_bytes(model.size(), 2)); },
         "Model integrity check failed; the file was not activated"},
        {"one changed byte", [&](const fs::path& p) { write(p, changed); },
         "Model integrity check failed; the file was not activated"},
        {"a link to a valid model", [&](const fs::path& p) { fs::create_symlink(dir / "valid.bin", p); },
         "Model is incomplete. Reinstall it from Voice settings"},
        {"a folder", [&](const fs::path& p) { fs::create_directory(p); }, "Model is incomplete. Reinstall it from Voice settings"},
        {"valid", [&](const fs::path& p) { write(p, model); }, ""},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / "ggml-base.bin";
        // The previous case may have left a file, a link or a folder here, and remove_all handles
        // all three. For a link it removes the link itself, so valid.bin survives for later use.
        fs::remove_all(path);
        c.make(path);
        auto j = job();
        auto got = verify_model_file(path, entry, *j);
        if (*c.error == '\0') {
            EXPECT_TRUE(got) << c.what << ": " << got.error();
            // The two escaped bytes are a middle dot in UTF-8. The space after them also ends the
            // hex escape, which would otherwise take in the digits of 100.
            EXPECT_EQ(job_status(*j).message, "Verifying speech model \xC2\xB7 100%");
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), c.error) << c.what;
        }
    }
    // The last case left a valid model at this path, so cancellation is the one reason this call
    // can fail.
    auto cancelled = job();
    cancel_dictation(*cancelled);
    EXPECT_EQ(verify_model_file(dir / "ggml-base.bin", entry, *cancelled).error(), "Cancelled");
}

TEST(ModelCatalogue, PublishedSizesMatchTheirLabels) {
    const ModelSources sources = default_model_sources();
    // Adding half a million before the integer division rounds to the nearest decimal megabyte:
    // 1,499,999 bytes gives 1 MB and 1,500,000 gives 2 MB.
    auto mb = [](std::uint64_t bytes) { return std::to_string((bytes + 500'000) / 1'000'000) + " MB"; };
    EXPECT_NE(kBaseLabel.find(mb(whisper_model_file(sources, "base")->size)), std::string_view::npos);
    EXPECT_NE(kSmallLabel.find(mb(whisper_model_file(sources, "small")->size)), std::string_view::npos);
    // The streaming files are summed in bytes and rounded once, since rounding each file first
    // could drift from the published total. The opening bracket in the search stops 12 MB from
    // matching inside 112 MB.
    std::uint64_t streaming = 0;
    for (const ModelFile& f : sources.streaming.files) streaming += f.size;
    EXPECT_NE(kStreamingNote.find("(" + mb(streaming) + ")"), std::string_view::npos);
    // This has to stop the test on a mismatch, because the loop below indexes four entries. The
    // order of the files must match kStreamingFileNames too, not just the set of names.
    ASSERT_EQ(sources.streaming.files.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sources.streaming.files[i].name, kStreamingFileNames[i]);
    // Names are matched exactly: a capital letter is enough for a refusal.
    for (const char* bad : {"tiny", "Base", ""})
        EXPECT_EQ(whisper_model_file(sources, bad).error(), "Unsupported multilingual model");
}

TEST(ModelCatalogue, ReplacementSourcesNeedHttpsSizesAndDigests) {
    const std::string hex(64, 'a');
    // Builds one source object by hand, with a comma before every entry except the first. All
    // entries share one well-formed digest of 64 hex digits and a size of 5, so a refusal can't
    // come from those fields.
    auto source = [&](const std::string& base, const std::vector<std::string>& files) {
        std::string s = "{\"base\":\"" + base + "\",\"revision\":\"r1\",\"files\":[";
        for (std::size_t i = 0; i < files.size(); ++i)
            s += (i ? "," : "") + std::string("{\"name\":\"") + files[i] + "\",\"sha256\":\"" + hex + "\",\"size\":5}";
        return s + "]}";
    };
    const std::vector<std::string> whisper{"ggml-base.bin", "ggml-small.bin"};
    const std::vector<std::string> streaming(kStreamingFileNames.begin(), kStreamingFileNames.end());
    // The streaming file list stays complete here, so a test can vary the two addresses and the
    // whisper files and know which of them caused the error.
    auto text = [&](const std::string& wb, const std::string& sb, std::vector<std::string> wf) {
        return "{\"whisper\":" + source(wb, wf) + ",\"streaming\":" + source(sb, streaming) + "}";
    };
    auto ok = parse_model_sources(text("https://127.0.0.1:1/a", "https://127.0.0.1:1/b", whisper));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->streaming.files.size(), 4u);
    // Just the whisper address uses plain http; the streaming one is https, so one bad address is
    // enough to refuse the whole text.
    EXPECT_EQ(parse_model_sources(text("http://example.test/a", "https://x/b", whisper)).error(),
              "Speech model sources must use https addresses");
    EXPECT_EQ(parse_model_sources(text("https://x/a", "https://x/b", {"ggml-base.bin"})).error(),
              "Speech model sources lack ggml-small.bin");
    EXPECT_FALSE(parse_model_sources("{\"whisper\":{}}"));
}

// The loopback model host with one file of each size class.
struct DownloadTest : ModelTest {
    // Members are initialised in declaration order, so dir must stay first: the paths and the
    // certificate below are built from it. Destruction runs in reverse, so host goes before the
    // folder it serves from.
    testing::TempDir dir;
    fs::path served = dir / "served";
    fs::path log = dir / "requests.log";
    fs::path folder = dir / "dictation";
    testing::LoopbackCertificate cert = testing::make_loopback_certificate(dir.path());
    std::unique_ptr<testing::NodeFake> host;
    std::string small = random_bytes(300'000, 3);
    // This is 4,195,081 bytes, 777 more than one range of 4,194,304 holds, so a download needs a
    // second, short range. The small file fits in one.
    std::string large = random_bytes(4'194'304 + 777, 4);

    void SetUp() override {
        ASSERT_TRUE(cert.ok) << "openssl could not make a certificate";
        fs::create_directories(served);
        fs::create_directories(folder);
        write(served / "ggml-base.bin", small);
        write(served / "ggml-small.bin", large);
        // The script takes its arguments by position: key, certificate, served folder, request
        // log. The served files are written before it starts.
        host = std::make_unique<testing::NodeFake>(
            std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/dictation/model_host.js",
            std::vector<std::string>{cert.key.string(), cert.cert.string(), served.string(), log.string()});
        ASSERT_NE(host->port(), 0);
    }
    // The mode becomes the first part of the URL path, as in /ok/resolve/rev1/ggml-small.bin, so
    // one running host can behave differently for each request. It needs the host's port, so it
    // can't be called before SetUp has finished.
    ModelSources sources(const std::string& mode) {
        ModelSources s;
        s.whisper = {"https://127.0.0.1:" + std::to_string(host->port()) + "/" + mode, "rev1",
                     {{"ggml-base.bin", json::sha256_hex(small), small.size()},
                      {"ggml-small.bin", json::sha256_hex(large), large.size()}}};
        // The certificate was made for this test, so the client has to be given it as its
        // authority for the https connection to be accepted.
        s.ca_file = cert.cert;
        // A short timeout keeps the stalled download in the fault table from holding up the run.
        s.http.request_timeout = 3s;
        return s;
    }
    // Returns one entry per logged request, the path followed by the byte range. The log grows
    // through a test, so counts taken later include the earlier downloads.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        std::istringstream lines(read(log));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }
};

TEST_F(DownloadTest, RangesOrAWholeSmallFileAreInstalled) {
    auto j = job();
    ASSERT_TRUE(install_whisper_model(folder, "small", *j, sources("ok")));
    EXPECT_EQ(read(folder / "ggml-small.bin"), large);
    // Range ends are inclusive: the first request covers 4,194,304 bytes and the second ends at
    // 4195080, one less than the file size.
    EXPECT_EQ(requests(), (std::vector<std::string>{"/ok/resolve/rev1/ggml-small.bin bytes=0-4194303",
                                                     "/ok/resolve/rev1/ggml-small.bin bytes=4194304-4195080"}));
    EXPECT_EQ(job_status(*j).message, "Downloading speech model \xC2\xB7 100%");
    // A host that sends the whole file instead of a range is accepted here because the model fits
    // in one range. The fault table below shows the same mode refused for the larger model.
    auto whole = job();
    ASSERT_TRUE(install_whisper_model(folder, "base", *whole, sources("whole")));
    EXPECT_EQ(read(folder / "ggml-base.bin"), small);
    // Seven hops are accepted and eight are refused in the fault table, so the two tests together
    // pin the limit.
    auto seven = job();
    EXPECT_TRUE(install_whisper_model(folder, "base", *seven, sources("hops7")));
    EXPECT_EQ(names(folder), (std::vector<std::string>{"ggml-base.bin", "ggml-small.bin"}));
}

TEST_F(DownloadTest, EveryFaultOfTheHostIsRefusedAndLeavesTheOldModel) {
    // This text would fail verification itself, which shows that a failed install leaves the
    // target as it was, whatever it holds.
    const std::string old = "an older model";
    struct Case {
        const char* mode;
        const char* model;
        const char* error;
    };
    // The whole mode is paired with the small model because that file spans two ranges; with base
    // it would succeed.
    const Case cases[] = {
        {"whole", "small", "Model server did not honor the verified byte range; installation stopped safely"},
        {"badrange", "base", "Model server did not honor the verified byte range; installation stopped safely"},
        {"spaced", "base", "Model server did not honor the verified byte range; installation stopped safely"},
        {"extra", "base", "Model chunk exceeded its byte range"},
        {"short", "base", "Model download was incomplete; retry installation"},
        {"changed", "base", "Downloaded model failed integrity verification"},
        {"http", "base", "Model download failed or timed out; retry installation"},
        {"hops8", "base", "Model download failed or timed out; retry installation"},
        {"gone", "base", "Model server did not honor the verified byte range; installation stopped safely"},
        {"stall", "base", "Model download failed or timed out; retry installation"},
    };
    for (const Case& c : cases) {
        const fs::path target = folder / ("ggml-" + std::string(c.model) + ".bin");
        write(target, old);
        auto j = job();
        auto got = install_whisper_model(folder, c.model, *j, sources(c.mode));
        ASSERT_FALSE(got) << c.mode;
        EXPECT_EQ(got.error(), c.error) << c.mode;
        EXPECT_EQ(read(target), old) << c.mode;
        // A refused download must also clean up after itself, so no temporary file may remain
        // beside the old model.
        for (const std::string& name : names(folder)) EXPECT_FALSE(name.ends_with(".part")) << c.mode << ": " << name;
    }
}

TEST_F(DownloadTest, CancellingMidBodyRemovesThePartialFile) {
    write(folder / "ggml-base.bin", "old");
    // A stale partial file from another run has to disappear as well: the folder is expected to
    // hold just the old model at the end.
    write(folder / "download-abc123.part", "left by an earlier run");
    auto j = job();
    // The cancel comes after half a second, well inside the three-second request timeout, so the
    // result is a cancellation and not a timeout.
    std::thread canceller([&] {
        std::this_thread::sleep_for(500ms);
        cancel_dictation(*j);
    });
    auto got = install_whisper_model(folder, "base", *j, sources("stall"));
    // The join comes before the assertions because a failed ASSERT returns at once, and destroying
    // a thread that is still joinable ends the program.
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Cancelled");
    EXPECT_EQ(job_status(*j).state, "cancelled");
    EXPECT_EQ(names(folder), std::vector<std::string>{"ggml-base.bin"});
    EXPECT_EQ(read(folder / "ggml-base.bin"), "old");
}

TEST_F(DownloadTest, StreamingFilesAreDownloadedOnlyWhenMissingUnlessVerified) {
    ModelSources s = sources("ok");
    s.streaming.base = s.whisper.base;
    s.streaming.revision = "rev2";
    // Sizes run from 1000 to 1003 and seeds from 10 to 13, so no two files share content and a
    // mix-up between them would fail verification.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string content = random_bytes(1000 + i, static_cast<unsigned>(10 + i));
        write(served / std::string(kStreamingFileNames[i]), content);
        s.streaming.files.push_back({std::string(kStreamingFileNames[i]), json::sha256_hex(content), content.size()});
    }
    write(folder / std::string(kStreamingFileNames[1]), "damaged");
    auto quick = job();
    // Without verification a file counts as present whatever its content, so the damaged one is
    // kept and three of the four are requested.
    ASSERT_TRUE(ensure_streaming_model(folder, *quick, false, s));
    EXPECT_EQ(requests().size(), 3u) << "the present file is left as it is";
    EXPECT_EQ(read(folder / std::string(kStreamingFileNames[1])), "damaged");
    auto thorough = job();
    // With verification the damaged file is found and replaced. The log still holds the three
    // earlier requests, so a total of four means one new download.
    ASSERT_TRUE(ensure_streaming_model(folder, *thorough, true, s));
    EXPECT_EQ(requests().size(), 4u) << "only the damaged file is fetched again";
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(verify_model_file(folder / s.streaming.files[i].name, s.streaming.files[i], *thorough));
}

}  // namespace
}  // namespace kestrane::dictation
