// Shared libraries opened at run time (dlopen), for libraries that only one feature needs
// and that the program maps only once that feature is first used.
#pragma once

#include <expected>
#include <string>

namespace kestrane::platform {

class SharedLibrary {
 public:
  // Opens the library at `path` with every symbol bound at once, its symbols kept to
  // itself; the error is the loader's own text.
  static std::expected<SharedLibrary, std::string> open(const std::string& path);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Closes the library: nothing resolved from it may be called afterwards.
  ~SharedLibrary();

  // The address of `name`, or the loader's text when the library has no such symbol.
  std::expected<void*, std::string> symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace kestrane::platform
