// One environment variable of this process set (or unset) for a scope, and put back as it
// was found (set to its old value, or unset) when the scope ends, also when an assertion
// ends it: the environment outlives each test of a program that runs them all in one
// process.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace kestrane::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  // Unset for the scope instead.
  explicit ScopedEnv(std::string name) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kestrane::testing
