// JSON text the record tests know to be well formed, parsed into a value.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "json/record.h"

namespace json_tests {

// The value, or a null one after a failed expectation.
inline kestrane::json::Value parse(std::string_view text) {
  auto v = kestrane::json::read_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : kestrane::json::Value();
}

}  // namespace json_tests
