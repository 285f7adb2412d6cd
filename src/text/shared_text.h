// SharedText: a text that its copies share until one of them changes. A copy costs a count,
// not the bytes; every change of a shared text copies it first, so no holder ever sees
// another's change. Reads look like a std::string's. One allocation holds the count, the
// size and the bytes; the empty text holds none. A text is capped at 4 GiB - 1 bytes.
//
// The count is atomic: holders may live on different threads, though each holder is used
// by one thread at a time, like a std::string.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "text/text_reads.h"

namespace kestrane::text {

class SharedText : public TextReads<SharedText> {
public:

    SharedText() noexcept = default;
    SharedText(std::string_view text);
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const char* text) : SharedText(std::string_view(text)) {}
    SharedText(const SharedText& other) noexcept;
    SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    SharedText& operator=(const SharedText& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;
    SharedText& operator=(std::string_view text);
    SharedText& operator=(const std::string& text) { return *this = std::string_view(text); }
    SharedText& operator=(const char* text) { return *this = std::string_view(text); }
    ~SharedText() { release(); }

    std::size_t size() const noexcept { return block_ ? block_->size : 0; }
    std::size_t capacity() const noexcept { return block_ ? block_->capacity : 0; }
    const char* data() const noexcept { return block_ ? block_->bytes() : ""; }

    // Changes: a shared text is copied first.
    SharedText& append(std::string_view more);
    SharedText& operator+=(std::string_view more) { return append(more); }
    void clear() noexcept;
    // Cuts the text to `count` bytes (a text is never lengthened here).
    void resize(std::size_t count);
    // Gives back the room reserved ahead by appends; a shared text has none to give.
    void shrink_to_fit();

    // Whether both hold the same bytes in one allocation.
    bool shares_with(const SharedText& other) const noexcept { return block_ && block_ == other.block_; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.block_ == b.block_ || a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }

private:
    // 12 bytes ahead of the text: a text is capped at 4 GiB - 1 (std::length_error beyond).
    struct Block {
        std::atomic<std::uint32_t> holders;
        std::uint32_t size;
        std::uint32_t capacity;
        char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
        const char* bytes() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    };
    static Block* make(std::string_view text, std::size_t capacity);
    void release() noexcept;
    // The block to change in place, holding at least `capacity` bytes of room.
    Block& own(std::size_t capacity);

    Block* block_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

}  // namespace kestrane::text
