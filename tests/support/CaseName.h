#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace hotlaunch::testing_support {

/// A row of a parametrised test's table that carries its own name.
template <class Case>
concept NamedCase = requires(const Case& c) {
  std::string_view(c.name);
};

/// Prints a named row as its name, so listings and failures read "GetParam() = ResetMidBody"
/// rather than a dump of its bytes. Bring it into the namespace of the row type with
/// `using testing_support::PrintTo;` so that GoogleTest finds it.
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

/// Names each instance of a parametrised test after its row: INSTANTIATE_TEST_SUITE_P(..., CaseName()).
struct CaseName {
  template <NamedCase Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace hotlaunch::testing_support
