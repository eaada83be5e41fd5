#pragma once

// The forms of the package layer's byte scans that this build has, for tests that run under each.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <hotlaunch/platform/package/layout/Kernels.h>

namespace hotlaunch::package::kernels {

/// How a test shows a form, in place of its bytes.
inline void PrintTo(Form form, std::ostream* out) { *out << (form == Form::Vector ? "vector" : "portable"); }

}  // namespace hotlaunch::package::kernels

namespace hotlaunch::testing_support {

/// Portable always; vector too where the build has it (x86-64).
inline std::vector<package::kernels::Form> ScanForms() {
  std::vector<package::kernels::Form> forms{package::kernels::Form::Portable};
  if (package::kernels::HAS_VECTOR) forms.push_back(package::kernels::Form::Vector);
  return forms;
}

/// Test-name suffix of a form.
inline std::string ScanFormName(const testing::TestParamInfo<package::kernels::Form>& info) {
  return info.param == package::kernels::Form::Vector ? "Vector" : "Portable";
}

}  // namespace hotlaunch::testing_support
