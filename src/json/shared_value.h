// Reading a record from a parsed value that must stay whole (a shared document many
// readers hold): its members are copied once, straight into the reader's content, where
// read_value would first copy the whole tree and then take it apart.
#pragma once

#include "json/record.h"

namespace kestrane::json {

// The value's content, as content_from_value gives it, the value left as it is.
Content copy_content(const Value& v);

template <class T>
Result<T> read_shared_value(const Value& value) {
  ContentContext ctx;
  T out{};
  if (!Codec<T>::read(copy_content(value), out, ctx, FieldOptions{})) return std::unexpected(std::move(ctx.error));
  return out;
}

}  // namespace kestrane::json
