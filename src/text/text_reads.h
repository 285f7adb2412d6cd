// The std::string-like reads of the program's own text types, written once: a text type
// derives from TextReads<itself> and gives data() and size().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::text {

// Gives a text type read access in the style of std::string without virtual calls: the base casts
// itself to the derived type and builds each read on that type's data() and size(). The searches
// and comparisons go through view(), which borrows the characters, so a view lasts only as long as
// the storage behind it. substr(), str() and the + operators return a std::string of their own
// instead.
template <class Text>
class TextReads {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    std::size_t length() const noexcept { return self().size(); }
    bool empty() const noexcept { return self().size() == 0; }
    // Hands out data() as it is and adds no terminator, so it works as a C string only if the
    // derived type keeps a zero after its last character.
    const char* c_str() const noexcept { return self().data(); }
    std::string_view view() const noexcept { return {self().data(), self().size()}; }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }
    const char* begin() const noexcept { return self().data(); }
    const char* end() const noexcept { return self().data() + self().size(); }
    // No bounds check here: i must be below size().
    char operator[](std::size_t i) const noexcept { return self().data()[i]; }
    char front() const noexcept { return self().data()[0]; }
    // The text must not be empty, since size() - 1 would wrap round to the largest index.
    char back() const noexcept { return self().data()[self().size() - 1]; }

    std::size_t find(std::string_view what, std::size_t from = 0) const noexcept { return view().find(what, from); }
    std::size_t find(char what, std::size_t from = 0) const noexcept { return view().find(what, from); }
    bool starts_with(std::string_view what) const noexcept { return view().starts_with(what); }
    bool ends_with(std::string_view what) const noexcept { return view().ends_with(what); }
    // Throws std::out_of_range when from is past size(), which is why it is not noexcept; a count
    // that is too large is cut at the end.
    std::string substr(std::size_t from = 0, std::size_t count = npos) const {
        return std::string(view().substr(from, count));
    }
    int compare(std::string_view other) const noexcept { return view().compare(other); }

    // Joined with other text, a std::string.
    friend std::string operator+(const Text& a, std::string_view b) { return join(a.view(), b); }
    friend std::string operator+(std::string_view a, const Text& b) { return join(a, b.view()); }
    friend std::string operator+(const Text& a, const std::string& b) { return join(a.view(), b); }
    friend std::string operator+(const std::string& a, const Text& b) { return join(a, b.view()); }
    friend std::string operator+(const Text& a, const char* b) { return join(a.view(), b); }
    friend std::string operator+(const char* a, const Text& b) { return join(a, b.view()); }
    // Appends into the left operand's own buffer, so a chain of + does not copy the text gathered
    // so far at each step.
    friend std::string operator+(std::string&& a, const Text& b) { return std::move(a.append(b.view())); }

protected:
    // Protected, so that the class is created only as a base.
    TextReads() = default;

private:
    static std::string join(std::string_view a, std::string_view b) {
        std::string out;
        out.reserve(a.size() + b.size());
        out.append(a);
        out.append(b);
        return out;
    }
    // The cast is valid only when the object really is a Text, that is, when Text derives from
    // TextReads<Text>.
    const Text& self() const noexcept { return static_cast<const Text&>(*this); }
};

}  // namespace kestrane::text
