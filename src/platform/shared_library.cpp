/*
 * Owns one dlopen handle: a move empties its source, so a single object closes the library.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace kestrane::platform {
namespace {

std::string loader_error(const std::string& fallback) {
  // dlerror clears its message as it returns it, so the text is fetched once and kept; the
  // fallback covers null.
  const char* text = ::dlerror();
  return text ? std::string(text) : fallback;
}

}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::string& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(loader_error("cannot open " + path));
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  // Without this test a self-move would close the library and then keep the dead handle.
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

std::expected<void*, std::string> SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  // Clearing the loader's error beforehand means that an error found afterwards belongs to this
  // lookup.
  void* address = ::dlsym(handle_, name);
  // A symbol may be null legitimately; only the loader's error says it is missing.
  if (const char* text = ::dlerror()) return std::unexpected(std::string(text));
  return address;
}

}  // namespace kestrane::platform
