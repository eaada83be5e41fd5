/*
 * Makes a uniquely named folder with mkdtemp, which fills in the pattern in place, and removes it
 * on destruction, ignoring removal errors.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <stdexcept>

namespace hotlaunch::test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hotlaunch-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace hotlaunch::test_support
