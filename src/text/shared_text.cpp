/*
 * Manages counted text blocks and copies one before a change when other holders exist. make builds
 * a block with a count of one, release drops a holder and frees the block with the last, and own
 * hands append a block that no other holder uses; clear, resize and shrink_to_fit test the count
 * themselves. A holder that reads a count of 1 may write in place, because a new holder can only
 * come from copying an existing one.
 */
#include "text/shared_text.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

namespace kestrane::text {

namespace {
constexpr std::size_t kMostBytes = std::numeric_limits<std::uint32_t>::max();
}

SharedText::Block* SharedText::make(std::string_view text, std::size_t capacity) {
    capacity = std::max(capacity, text.size());
    if (capacity > kMostBytes) throw std::length_error("text longer than 4 GiB - 1 bytes");
    // The extra byte is for the closing NUL, which capacity does not count.
    void* memory = ::operator new(sizeof(Block) + capacity + 1);
    auto* block = new (memory)
        Block{{1}, static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(capacity)};
    if (!text.empty()) std::memcpy(block->bytes(), text.data(), text.size());
    block->bytes()[text.size()] = '\0';
    return block;
}

void SharedText::release() noexcept {
    if (!block_) return;
    // The release half publishes this holder's finished reads and writes; the acquire half lets
    // the last holder see them all before it frees the block.
    if (block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        ::operator delete(block_);
    }
    block_ = nullptr;
}

SharedText::SharedText(std::string_view text) {
    if (!text.empty()) block_ = make(text, text.size());
}

SharedText::SharedText(const SharedText& other) noexcept : block_(other.block_) {
    // Relaxed is enough: `other` keeps the block alive during the copy, and no data is published
    // through the count.
    if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
    if (block_ == other.block_) return *this;
    if (other.block_) other.block_->holders.fetch_add(1, std::memory_order_relaxed);
    release();
    block_ = other.block_;
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    if (this == &other) return *this;
    release();
    block_ = other.block_;
    other.block_ = nullptr;
    return *this;
}

SharedText& SharedText::operator=(std::string_view text) {
    // The view may point into this text's own bytes: the new block is made first.
    Block* made = text.empty() ? nullptr : make(text, text.size());
    release();
    block_ = made;
    return *this;
}

SharedText::Block& SharedText::own(std::size_t capacity) {
    const bool alone = block_ && block_->holders.load(std::memory_order_acquire) == 1;
    if (alone && block_->capacity >= capacity) return *block_;
    // Appends grow the room geometrically, as a std::string does.
    if (capacity > kMostBytes) throw std::length_error("text longer than 4 GiB - 1 bytes");
    // A sole holder with room for 10 bytes that needs 12 gets 20; a shared text gets exactly 12,
    // since its copy has no history of appends.
    const std::size_t room =
        alone ? std::min(std::max(capacity, std::size_t{block_->capacity} * 2), kMostBytes) : capacity;
    // A failed allocation throws here, while the old block is still held, so the text stays as it
    // was.
    Block* made = make(view(), room);
    release();
    block_ = made;
    return *block_;
}

SharedText& SharedText::append(std::string_view more) {
    if (more.empty()) return *this;
    const std::size_t have = size();
    // `more` may point into this text: it is copied before the old block can go.
    const std::less<const char*> before;
    // std::less orders even unrelated pointers, which a plain < does not promise. The recursion
    // ends after one step, as the copy lies outside this block.
    if (block_ && !before(more.data(), block_->bytes()) && before(more.data(), block_->bytes() + block_->size)) {
        const std::string copy(more);
        return append(copy);
    }
    Block& block = own(have + more.size());
    std::memcpy(block.bytes() + have, more.data(), more.size());
    block.size = static_cast<std::uint32_t>(have + more.size());
    block.bytes()[block.size] = '\0';
    return *this;
}

void SharedText::clear() noexcept {
    if (!block_) return;
    if (block_->holders.load(std::memory_order_acquire) == 1) {
        // A sole holder keeps its block, so later appends reuse the room.
        block_->size = 0;
        block_->bytes()[0] = '\0';
    } else {
        release();
    }
}

void SharedText::resize(std::size_t count) {
    if (count >= size()) return;
    if (count == 0) {
        clear();
        return;
    }
    if (block_->holders.load(std::memory_order_acquire) != 1) {
        Block* made = make(view().substr(0, count), count);
        release();
        block_ = made;
        return;
    }
    block_->size = static_cast<std::uint32_t>(count);
    block_->bytes()[count] = '\0';
}

void SharedText::shrink_to_fit() {
    if (!block_ || block_->holders.load(std::memory_order_acquire) != 1 || block_->capacity == block_->size) return;
    // A cleared text that kept its room drops the block altogether.
    Block* made = block_->size == 0 ? nullptr : make(view(), block_->size);
    release();
    block_ = made;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

}  // namespace kestrane::text
