// How a failed expectation shows a host command's result: its kind and its text.
#pragma once

#include <ostream>

#include "app/host_commands.h"

namespace kestrane::app {

inline void PrintTo(const DispatchResult& r, std::ostream* os) {
  static constexpr const char* kinds[] = {"Refused", "Uncertain", "Applied"};
  *os << kinds[static_cast<int>(r.kind)] << " \"" << r.text << "\"";
}

}  // namespace kestrane::app
