/*
 * Checks the path from microphone bytes to the samples a speech decoder reads, and the separate
 * path of audio uploaded in chunks. Device bytes in several formats are mixed to mono, resampled
 * to 16 kHz and queued in a buffer that hands out windows or blocks until the recording ends.
 * Uploaded chunks are instead placed by byte offset and then converted from 16-bit samples. Each
 * stage is tested alone with synthetic data, mostly at its limits, so no sound device is needed.
 */
#include "dictation/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dictation/capture.h"

namespace kestrane::dictation {
namespace {

// Both ends of the range are accepted, and the first value outside each end is refused, as is
// zero.
TEST(Resampler, RatesAndCounts) {
    EXPECT_TRUE(Resampler::create(8'000));
    EXPECT_TRUE(Resampler::create(192'000));
    for (std::uint64_t bad : {7'999ull, 192'001ull, 0ull}) {
        auto r = Resampler::create(bad);
        ASSERT_FALSE(r);
        // The literal is split because a hex escape takes as many hex digits as follow it:
        // unsplit, the digits of 192 would become part of the last byte's escape.
        EXPECT_EQ(r.error(), "Unsupported microphone sample rate (8\xE2\x80\x93" "192 kHz supported)");
    }
    struct Case {
        std::uint64_t rate;
        std::size_t in, out;
    };
    // The output count is in * 16'000 / rate, so 1'200 samples at 192 kHz give 100 and 500 at 8
    // kHz give 1'000. The 44.1 kHz row covers a ratio that is not a whole number. The counts are
    // exact: no samples are held back at the end.
    for (const Case& c : {Case{48'000, 48'000, 16'000}, Case{16'000, 1'000, 1'000}, Case{8'000, 500, 1'000},
                          Case{44'100, 44'100, 16'000}, Case{192'000, 1'200, 100}}) {
        auto r = Resampler::create(c.rate);
        std::vector<float> in(c.in, 0.25f), out;
        ASSERT_TRUE(r->process(in, out));
        EXPECT_EQ(out.size(), c.out) << c.rate;
    }
}

TEST(Resampler, UnityGainEqualPairsAndBadSamples) {
    auto r = Resampler::create(16'000);
    // Filter taps that sum to 1 leave a constant signal at its own level, so resampling does not
    // change the loudness.
    float sum = 0;
    for (float t : r->taps()) sum += t;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    std::vector<float> ones(200, 1.0f), out;
    ASSERT_TRUE(r->process(ones, out));
    // Only the last output is compared, by which point the filter has had 200 equal samples.
    EXPECT_FLOAT_EQ(out.back(), 1.0f);

    // Going from 8 to 16 kHz gives two outputs for each input, and both hold the same value. A
    // ramp is used because a constant signal would make the pairs equal whatever the method.
    auto eight = Resampler::create(8'000);
    std::vector<float> ramp(100), doubled;
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 100.0f;
    ASSERT_TRUE(eight->process(ramp, doubled));
    for (std::size_t i = 0; i < doubled.size(); i += 2) EXPECT_EQ(doubled[i], doubled[i + 1]);

    // The sample before the NaN has already been written when the call fails. A caller therefore
    // has to look at the result, not at whether the output is empty.
    std::vector<float> bad{0.1f, NAN, 0.1f}, partial;
    auto refused = Resampler::create(16'000)->process(bad, partial);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid microphone sample");
    EXPECT_EQ(partial.size(), 1u);
}

TEST(LiveAudioBuffer, LimitsAndEnd) {
    LiveAudioBuffer buffer;
    // One below the limit, so that the next push lands exactly on it and is accepted, and the one
    // after is refused.
    std::vector<float> big(kMaxPendingSamples - 1, 0.1f);
    ASSERT_TRUE(buffer.push_samples(big));
    ASSERT_TRUE(buffer.push_samples(std::vector<float>{0.1f}));
    auto over = buffer.push_samples(std::vector<float>{0.1f});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Speech decoder cannot keep up with incoming audio");
    // Discarding exactly the limit leaves nothing, which shows that the refused push added no
    // sample.
    buffer.discard_front(kMaxPendingSamples);
    EXPECT_EQ(buffer.pending(), 0u);
    buffer.finish_recording(std::nullopt);
    // The buffer has room again, so this refusal comes from the end of the recording and not from
    // the limit.
    auto late = buffer.push_samples(std::vector<float>{0.1f});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Recording already ended");
}

TEST(LiveAudioBuffer, WindowsAndBlocks) {
    LiveAudioBuffer buffer;
    ASSERT_TRUE(buffer.push_samples(std::vector<float>(7'999, 0.1f)));
    // The result has two layers: the outer one carries an error, the inner one is empty while no
    // window is due. 7'999 samples are one short of the 8'000, half a second at 16 kHz, that a
    // first window needs.
    EXPECT_EQ(*buffer.take_window(0), std::nullopt);
    ASSERT_TRUE(buffer.push_samples(std::vector<float>(1, 0.1f)));
    auto w = buffer.take_window(0);
    ASSERT_TRUE(w && *w);
    EXPECT_EQ((*w)->samples.values.size(), 8'000u);
    EXPECT_FALSE((*w)->final);
    // Nothing was pushed since the last window, so passing 8'000 gives no window where passing 0
    // gave one.
    EXPECT_EQ(*buffer.take_window(8'000), std::nullopt);
    ASSERT_TRUE(buffer.push_samples(std::vector<float>(200'000, 0.1f)));
    auto full = buffer.take_window(8'000);
    EXPECT_EQ((*full)->samples.values.size(), kWindowSamples);

    // A recording that ends without audio still yields one window, empty and marked final, so a
    // reader learns of the end.
    LiveAudioBuffer ended;
    ended.finish_recording(std::nullopt);
    auto empty = ended.take_window(0);
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->samples.values.empty());
    EXPECT_TRUE((*empty)->final);

    LiveAudioBuffer blocks;
    ASSERT_TRUE(blocks.push_samples(std::vector<float>(1'000, 0.2f)));
    blocks.finish_recording(std::nullopt);
    auto b = blocks.take_block();
    EXPECT_EQ(b->samples.values.size(), 1'000u);
    EXPECT_TRUE(b->final);

    // 9'000 samples would be enough for a window, but a recording that ended with an error reports
    // that error in place of its audio.
    LiveAudioBuffer failed;
    ASSERT_TRUE(failed.push_samples(std::vector<float>(9'000, 0.2f)));
    failed.finish_recording("Microphone stopped delivering audio. Check the device and retry");
    EXPECT_EQ(failed.take_window(0).error(), "Microphone stopped delivering audio. Check the device and retry");
    EXPECT_FALSE(failed.take_block());
}

TEST(MonoMix, FormatsAndChannels) {
    const InputConfiguration stereo{2, 48'000, SampleFormat::F32};
    // The frames average to (0.5 - 0.5) / 2 = 0 and (0.25 + 0.75) / 2 = 0.5, and the lone 0.9 is
    // dropped.
    const float lr[] = {0.5f, -0.5f, 0.25f, 0.75f, 0.9f};  // a trailing half frame
    std::vector<float> got;
    mix_to_mono(std::as_bytes(std::span(lr)), stereo, [&](std::vector<float>&& b) {
        got.insert(got.end(), b.begin(), b.end());
        return true;
    });
    EXPECT_EQ(got, (std::vector<float>{0.0f, 0.5f}));
    struct Case {
        SampleFormat format;
        std::vector<std::byte> bytes;
        float value;
    };
    auto bytes_of = [](auto v) {
        std::vector<std::byte> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    // Signed formats are divided by their full scale: -32768 / 32768 = -1 and 1073741824 /
    // 2147483648 = 0.5. U16 is centred on 32768 first, so 0 becomes -1 and 32768 becomes silence.
    const Case cases[] = {{SampleFormat::I16, bytes_of(std::int16_t{-32768}), -1.0f},
                          {SampleFormat::U16, bytes_of(std::uint16_t{0}), -1.0f},
                          {SampleFormat::U16, bytes_of(std::uint16_t{32768}), 0.0f},
                          {SampleFormat::I32, bytes_of(std::int32_t{1073741824}), 0.5f},
                          {SampleFormat::F64, bytes_of(0.25), 0.25f}};
    for (const Case& c : cases) {
        std::vector<float> one;
        mix_to_mono(c.bytes, InputConfiguration{1, 16'000, c.format}, [&](std::vector<float>&& b) {
            one = b;
            return true;
        });
        ASSERT_EQ(one.size(), 1u);
        EXPECT_FLOAT_EQ(one[0], c.value);
    }
    // 40'000 values over 8 channels are 5'000 frames, delivered as mono blocks of at most 2'048:
    // 2'048 + 2'048 + 904.
    std::vector<float> many(5'000 * 8, 0.1f);
    std::vector<std::size_t> sizes;
    mix_to_mono(std::as_bytes(std::span(many)), InputConfiguration{8, 48'000, SampleFormat::F32},
                [&](std::vector<float>&& b) {
                    sizes.push_back(b.size());
                    return true;
                });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2048, 2048, 904}));
}

TEST(UploadedAudio, ChunksArePlacedAtTheirOffsets) {
    using Bytes = std::vector<unsigned char>;
    const Bytes a(8192, 1), b(8192, 2);
    // The rows run in order against one growing upload, so each depends on the rows before it.
    // Refused rows must leave the length as it was.
    struct Case {
        std::uint64_t offset;
        Bytes chunk;
        std::string error;  // empty: accepted
        std::size_t length;
    } cases[] = {
        {0, a, "", 8192},
        {0, Bytes(8193, 1), "Invalid audio bounds", 8192},
        {8192, Bytes(3, 1), "Invalid audio bounds", 8192},
        {8193, Bytes(2, 1), "Invalid audio bounds", 8192},
        {8192, Bytes{}, "Invalid audio bounds", 8192},
        {8192, b, "", 16384},
        {8192, b, "", 16384},  // an exact resend
        {4096, Bytes(4096, 9), "Conflicting duplicate audio chunk", 16384},
        {12288, Bytes(8192, 2), "Conflicting duplicate audio chunk", 16384},  // runs past the end
        {24576, b, "Missing audio chunk; retry the recording", 16384},
    };
    Bytes audio;
    for (const Case& c : cases) {
        auto placed = place_audio_chunk(audio, c.offset, c.chunk);
        EXPECT_EQ(placed ? std::string() : placed.error(), c.error) << c.offset << " " << c.chunk.size();
        EXPECT_EQ(audio.size(), c.length) << c.offset;
    }
    // The 60-second cap: a chunk that ends exactly there is accepted, one beyond it is not.
    Bytes full(kMaxUploadBytes - 2, 0);
    // The refused chunk must not change the upload, because the next call appends at its old end.
    EXPECT_FALSE(place_audio_chunk(full, full.size(), Bytes(4, 0)));
    EXPECT_TRUE(place_audio_chunk(full, full.size(), Bytes(2, 0)));
    EXPECT_EQ(full.size(), kMaxUploadBytes);
    // Samples are little-endian: 0x00 0x80 is -32768 and gives exactly -1. Dividing by 32768 keeps
    // the largest value, 32767, just below 1.
    EXPECT_EQ(pcm_samples(Bytes{0x00, 0x80, 0xff, 0x7f, 0x01, 0x00}),
              (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 1.0f / 32768.0f}));
}

}  // namespace
}  // namespace kestrane::dictation
