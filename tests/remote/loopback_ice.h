// The peers of a remote test program use no outside STUN or TURN server, whether CTest
// runs the program or a developer runs it by hand; a value given outright stays. Included
// by a test program's sources, it takes effect before its first test.
#pragma once

#include <cstdlib>
#include <string>

#include "remote/webrtc/ice_config.h"

namespace kestrane::remote::testing {

[[maybe_unused]] inline const bool kLoopbackIceOnly =
    ::setenv(std::string(kIceServersVariable).c_str(), "[]", 0) == 0;

}  // namespace kestrane::remote::testing
