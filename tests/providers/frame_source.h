// A scripted byte stream for frame reader tests: literal pieces, long runs of one byte
// produced lazily (so 64 MiB lines cost no memory), and injected read errors.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "providers/provider_frames.h"

namespace kestrane::providers::testing {

class ScriptedSource final : public ByteSource {
public:
    // Delivers at most chunk bytes per read, so reads split lines at odd places.
    explicit ScriptedSource(std::size_t chunk = 4096) : chunk_(chunk) {}

    ScriptedSource& text(std::string s) {
        parts_.push_back({Kind::Text, std::move(s), 0, 0});
        return *this;
    }
    ScriptedSource& run(char byte, std::size_t count) {
        parts_.push_back({Kind::Run, {}, byte, count});
        return *this;
    }
    ScriptedSource& error(int code) {
        parts_.push_back({Kind::Error, {}, 0, static_cast<std::size_t>(code)});
        return *this;
    }

    std::expected<std::size_t, platform::OsError> read(char* out, std::size_t max) override {
        while (index_ < parts_.size()) {
            Part& p = parts_[index_];
            if (p.kind == Kind::Error) {
                ++index_;
                return std::unexpected(platform::OsError::from_errno(static_cast<int>(p.count)));
            }
            std::size_t size = p.kind == Kind::Text ? p.bytes.size() : p.count;
            if (offset_ == size) {
                ++index_;
                offset_ = 0;
                continue;
            }
            std::size_t n = std::min({max, chunk_, size - offset_});
            if (p.kind == Kind::Text)
                std::memcpy(out, p.bytes.data() + offset_, n);
            else
                std::memset(out, p.byte, n);
            offset_ += n;
            return n;
        }
        return 0;
    }

private:
    enum class Kind { Text, Run, Error };
    struct Part {
        Kind kind;
        std::string bytes;
        char byte;
        std::size_t count;
    };
    std::vector<Part> parts_;
    std::size_t index_ = 0;
    std::size_t offset_ = 0;
    std::size_t chunk_;
};

}  // namespace kestrane::providers::testing
