// Reading back the files a manager runtime wrote.
#pragma once

#include "support/file_contents.h"

namespace kestrane::manager::testing {

using kestrane::testing::slurp;

}  // namespace kestrane::manager::testing
