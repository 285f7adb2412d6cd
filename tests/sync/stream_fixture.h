// What the stream tests share: the binding of the host's one stream and a console row as
// a tree, for the sources that share one unity translation unit.
#pragma once

#include <string>

#include "sync/batch.h"
#include "sync/tree.h"

namespace kestrane::sync::testing {

inline const StreamBinding kBinding{"ws-1", "inc-7"};

inline Tree row(std::string id, RowKey key, std::string output = "") {
  return Tree{{"id", std::move(id)}, {"key", Tree::array({key[0], key[1], key[2], key[3]})}, {"output", std::move(output)}};
}

}  // namespace kestrane::sync::testing
