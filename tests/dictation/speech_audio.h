// Spoken test audio: a sentence from espeak-ng, converted by sox to raw 32-bit float mono
// at the rate asked for.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrane::dictation::testing_audio {

inline std::vector<float> spoken(const std::filesystem::path& folder, const std::string& sentence, unsigned rate) {
    const auto wav = folder / "speech.wav";
    const auto raw = folder / ("speech-" + std::to_string(rate) + ".f32");
    const std::string make = "espeak-ng -v en-us -s 150 -w '" + wav.string() + "' '" + sentence + "' && sox '" +
                             wav.string() + "' -r " + std::to_string(rate) + " -c 1 -b 32 -e floating-point -t raw '" +
                             raw.string() + "'";
    if (std::system(make.c_str()) != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) samples.push_back(v);
    return samples;
}

}  // namespace kestrane::dictation::testing_audio
