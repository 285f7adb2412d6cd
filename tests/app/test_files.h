// Reading back the files a test's application wrote.
#pragma once

#include "support/file_contents.h"

namespace kestrane::app::testing {

using kestrane::testing::slurp;

}  // namespace kestrane::app::testing
