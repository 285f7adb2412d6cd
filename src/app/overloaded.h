// A visitor made of lambdas, one per alternative of the variant it visits.
#pragma once

namespace kestrane::app {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace kestrane::app
