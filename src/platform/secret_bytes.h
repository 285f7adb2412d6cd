// SecretBytes: bytes of a secret (a key, a token, a stored credential blob) that are
// overwritten with zeros whenever their memory is released: on destruction, on assignment
// and when a move leaves the source empty. The buffer never grows in place, so no
// reallocation leaves a copy behind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/thread.h"

namespace kestrane::platform {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::string_view bytes) { assign(bytes); }
    SecretBytes(const SecretBytes& other) { assign(other.view()); }
    SecretBytes(SecretBytes&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            clear();
            data_ = std::move(other.data_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~SecretBytes() { clear(); }

    // Replaces the content; the old buffer is wiped first.
    void assign(std::string_view bytes) {
        clear();
        if (bytes.empty()) return;
        data_ = std::make_unique<char[]>(bytes.size());
        bytes.copy(data_.get(), bytes.size());
        size_ = bytes.size();
    }
    // Appends by copying into a new buffer and wiping the old one.
    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        auto grown = std::make_unique<char[]>(size_ + bytes.size());
        if (size_) std::copy(data_.get(), data_.get() + size_, grown.get());
        bytes.copy(grown.get() + size_, bytes.size());
        std::size_t n = size_ + bytes.size();
        clear();
        data_ = std::move(grown);
        size_ = n;
    }
    void clear() {
        if (data_) wipe_bytes(data_.get(), size_);
        data_.reset();
        size_ = 0;
    }

    std::string_view view() const { return {data_.get(), size_}; }
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.view() == b.view(); }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

}  // namespace kestrane::platform
