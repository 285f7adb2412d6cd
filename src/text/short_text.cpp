/*
 * Builds and frees the storage behind ShortText. assign_fresh chooses the inline or heap form by
 * length, while assignment from a view and append complete the new value before move assignment
 * releases the old one, so a failed allocation leaves the text unchanged.
 */
#include "text/short_text.h"

#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace kestrane::text {

void ShortText::assign_fresh(std::string_view text) {
    if (text.size() <= kInline) {
        if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
        set_inline(text.size());
        return;
    }
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("text longer than 4 GiB - 1 bytes");
    // Allocation comes before any write to bytes_, so a throw leaves no half-made heap form.
    char* at = static_cast<char*>(::operator new(text.size() + 1));
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    const auto size = static_cast<std::uint32_t>(text.size());
    std::memcpy(bytes_, &at, sizeof at);
    std::memcpy(bytes_ + 8, &size, sizeof size);
    bytes_[kInline] = static_cast<char>(kHeap);
}

void ShortText::release() noexcept {
    if (on_heap()) ::operator delete(const_cast<char*>(heap_bytes()));
}

ShortText& ShortText::operator=(std::string_view text) {
    // The view may point into this text's own bytes: the new value is made first.
    ShortText made(text);
    return *this = std::move(made);
}

ShortText& ShortText::append(std::string_view more) {
    if (more.empty()) return *this;
    // Joining in a separate string also lets `more` point into this text.
    std::string whole;
    whole.reserve(size() + more.size());
    whole.append(view());
    whole.append(more);
    return *this = std::string_view(whole);
}

std::ostream& operator<<(std::ostream& out, const ShortText& text) { return out << text.view(); }

}  // namespace kestrane::text
