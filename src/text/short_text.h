// ShortText: a text of its own (not shared) in 16 bytes, for the many short names, ids and
// labels held per record. Up to 15 bytes live inside the value; a longer text allocates
// exactly its size. Reads look like a std::string's. A text is capped at 4 GiB - 1
// (std::length_error beyond).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "text/text_reads.h"

namespace kestrane::text {

// The last of the 16 bytes tells how to read the others: 0 to 15 marks inline text, kHeap a
// pointer and a size, and kAbsent the missing value of an OptionalShortText. A heap allocation has
// one owner, so copying duplicates it and moving hands it over. There is no spare capacity: each
// append of a non-empty piece builds the text anew.
class ShortText : public TextReads<ShortText> {
public:
    static constexpr std::size_t kInline = 15;

    ShortText() noexcept { set_inline(0); }
    ShortText(std::string_view text) { assign_fresh(text); }
    ShortText(const std::string& text) : ShortText(std::string_view(text)) {}
    ShortText(const char* text) : ShortText(std::string_view(text)) {}
    ShortText(const ShortText& other) { assign_fresh(other.view()); }
    ShortText(ShortText&& other) noexcept {
        // The raw copy carries any form across, the absent one included, which OptionalShortText
        // relies on. Emptying `other` then keeps two values from freeing the same allocation.
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.set_inline(0);
    }
    ShortText& operator=(const ShortText& other) {
        if (this != &other) *this = other.view();
        return *this;
    }
    ShortText& operator=(ShortText&& other) noexcept {
        if (this == &other) return *this;
        // This must precede the copy, which overwrites the only pointer to the old allocation.
        release();
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.set_inline(0);
        return *this;
    }
    ShortText& operator=(std::string_view text);
    ShortText& operator=(const std::string& text) { return *this = std::string_view(text); }
    ShortText& operator=(const char* text) { return *this = std::string_view(text); }
    ~ShortText() { release(); }

    std::size_t size() const noexcept {
        if (on_heap()) {
            std::uint32_t size = 0;
            std::memcpy(&size, bytes_ + 8, sizeof size);
            return size;
        }
        // A text of 5 bytes stores 10, and 15 - 10 gives 5 back. An absent value must not be
        // measured here: 15 - 0xFE would wrap round to a huge size.
        return kInline - static_cast<unsigned char>(bytes_[kInline]);
    }
    // For inline text this points into the object itself, so the pointer does not follow a move,
    // while a heap text keeps its address when moved.
    const char* data() const noexcept { return on_heap() ? heap_bytes() : bytes_; }

    void clear() noexcept {
        release();
        set_inline(0);
    }
    ShortText& append(std::string_view more);
    ShortText& operator+=(std::string_view more) { return append(more); }

    friend bool operator==(const ShortText& a, const ShortText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const ShortText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const ShortText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const ShortText& a, const char* b) noexcept { return a.view() == b; }
    // Bytes compare as unsigned values, so "Z" sorts before "a" and ASCII before any byte from
    // 0x80 up.
    friend std::strong_ordering operator<=>(const ShortText& a, const ShortText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const ShortText& a, std::string_view b) noexcept { return a.view() <=> b; }

private:
    // Inline: the bytes, then a NUL, and in the last byte 15 minus the size (so a text of
    // 15 bytes ends in that NUL). On the heap: the pointer, the size, and kHeap last.
    static constexpr unsigned char kHeap = 0xFF;
    // Inline tags stop at 15, so 0xFF cannot be one of them. Without the cast, a signed char would
    // read as -1 and never equal kHeap.
    bool on_heap() const noexcept { return static_cast<unsigned char>(bytes_[kInline]) == kHeap; }
    const char* heap_bytes() const noexcept {
        const char* at = nullptr;
        std::memcpy(&at, bytes_, sizeof at);
        return at;
    }
    // Needs a size of at most 15 and frees nothing, so a heap text must be released or handed over
    // first. For "abc" the NUL goes to byte 3 and 12 to byte 15.
    void set_inline(std::size_t size) noexcept {
        bytes_[size] = '\0';
        bytes_[kInline] = static_cast<char>(kInline - size);
    }
    // Sets the text, the value holding nothing before.
    void assign_fresh(std::string_view text);
    // Leaves the tag and pointer in place, so a caller that keeps the value must overwrite them at
    // once, or the destructor would free the allocation again.
    void release() noexcept;

    // The absent state of an OptionalShortText: neither inline nor on the heap.
    static constexpr unsigned char kAbsent = 0xFE;
    friend class OptionalShortText;
    bool absent() const noexcept { return static_cast<unsigned char>(bytes_[kInline]) == kAbsent; }
    // Marking twice does no harm, as an absent value owns no allocation to release.
    void mark_absent() noexcept {
        release();
        bytes_[0] = '\0';
        bytes_[kInline] = static_cast<char>(kAbsent);
    }

    alignas(8) char bytes_[16];
};

// A ShortText that may be absent, in the same 16 bytes. Reads as a
// std::optional<ShortText>; reading an absent value gives the empty text.
class OptionalShortText {
public:
    // value_ starts as the empty text, so the release inside mark_absent reads a valid tag.
    OptionalShortText() noexcept { value_.mark_absent(); }
    OptionalShortText(std::nullopt_t) noexcept : OptionalShortText() {}
    OptionalShortText(std::string_view text) : value_(text) {}
    OptionalShortText(const std::string& text) : value_(text) {}
    OptionalShortText(const char* text) : value_(text) {}
    OptionalShortText(const ShortText& text) : value_(text) {}
    OptionalShortText(ShortText&& text) noexcept : value_(std::move(text)) {}
    OptionalShortText(const std::optional<std::string>& text) : OptionalShortText() {
        // A present but empty string stays present; only a missing one leaves the value absent.
        if (text) value_ = *text;
    }
    OptionalShortText(const OptionalShortText& other) : OptionalShortText() {
        // The test comes first because copying reads the source's view, which an absent value
        // cannot give.
        if (other) value_ = other.value_;
    }
    // Moving leaves the source's ShortText empty, which would still count as present; reset makes
    // it absent.
    OptionalShortText(OptionalShortText&& other) noexcept : value_(std::move(other.value_)) { other.reset(); }
    OptionalShortText& operator=(const OptionalShortText& other) {
        if (this == &other) return *this;
        if (other) value_ = other.value_;
        else reset();
        return *this;
    }
    OptionalShortText& operator=(OptionalShortText&& other) noexcept {
        if (this == &other) return *this;
        // No test is needed here: an absent source passes its tag along with the raw bytes.
        value_ = std::move(other.value_);
        other.reset();
        return *this;
    }
    OptionalShortText& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }

    bool has_value() const noexcept { return !value_.absent(); }
    explicit operator bool() const noexcept { return has_value(); }
    // Callers never see the absent bytes themselves, whose size would be meaningless, but one
    // shared empty text.
    const ShortText& operator*() const noexcept { return has_value() ? value_ : empty(); }
    const ShortText* operator->() const noexcept { return &**this; }
    const ShortText& value() const noexcept { return **this; }
    std::string value_or(std::string_view fallback) const { return std::string(has_value() ? value_.view() : fallback); }
    void reset() noexcept { value_.mark_absent(); }
    operator std::optional<std::string>() const {
        return has_value() ? std::optional<std::string>(value_.str()) : std::nullopt;
    }

    friend bool operator==(const OptionalShortText& a, const OptionalShortText& b) noexcept {
        // Absent and empty differ, although both read as the empty text through operator*.
        return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
    }
    friend bool operator==(const OptionalShortText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalShortText& a, std::string_view b) noexcept { return a.has_value() && a.value_ == b; }
    friend bool operator==(const OptionalShortText& a, const std::string& b) noexcept { return a.has_value() && a.value_ == b; }
    friend bool operator==(const OptionalShortText& a, const char* b) noexcept { return a.has_value() && a.value_ == b; }
    friend bool operator==(const OptionalShortText& a, const std::optional<std::string>& b) noexcept {
        // `*b` is reached only when both sides hold a value, so an empty optional is not
        // dereferenced.
        return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == *b);
    }
    friend bool operator!=(const OptionalShortText& a, const std::optional<std::string>& b) noexcept { return !(a == b); }
    friend bool operator==(const std::optional<std::string>& b, const OptionalShortText& a) noexcept { return a == b; }
    friend bool operator!=(const std::optional<std::string>& b, const OptionalShortText& a) noexcept { return !(a == b); }

private:
    static const ShortText& empty() noexcept {
        static const ShortText none;
        return none;
    }
    ShortText value_;
};

std::ostream& operator<<(std::ostream& out, const ShortText& text);

}  // namespace kestrane::text

template <>
struct std::hash<kestrane::text::ShortText> {
    // Hashes the text rather than the 16 bytes, which may hold a pointer or leftovers after a
    // short text; equal texts therefore hash alike, as unordered containers require.
    std::size_t operator()(const kestrane::text::ShortText& text) const noexcept {
        return std::hash<std::string_view>{}(text.view());
    }
};
