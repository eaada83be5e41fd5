#pragma once

#include <filesystem>
#include <string>

namespace hotlaunch::testing_support {

/// A fresh self-signed certificate for 127.0.0.1 and localhost (EC P-256, valid for a day),
/// written as PEM files into a folder.
struct TestCertificate {
  std::string certificateFile;
  std::string keyFile;

  static TestCertificate WriteInto(const std::filesystem::path& folder);
};

}  // namespace hotlaunch::testing_support
