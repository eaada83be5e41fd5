#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestCertificate.h"

namespace hotlaunch::testing_support {

/// When a certificate is valid, relative to now.
struct CertificateValidity {
  std::chrono::seconds from{-60};
  std::chrono::seconds until{24 * 3600};
};

/// A certificate authority made by the test: a fresh EC P-256 key and self-signed root
/// certificate, which issues server certificates. A client trusts it through its PEM file
/// (http::Settings::caFile); a second authority is one the client does not trust.
class TestCertificateAuthority {
 public:
  /// Writes "<name>.crt" (the root certificate) into folder.
  TestCertificateAuthority(std::filesystem::path folder, std::string name);
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  /// The root certificate, PEM.
  const std::string& CaFile() const { return caFile_; }

  /// A server certificate and its key, signed by this authority, written as "<stem>.crt" and
  /// "<stem>.key". subjectAltNames in OpenSSL's form ("IP:127.0.0.1", "DNS:localhost").
  TestCertificate Issue(const std::string& stem,
                        const std::vector<std::string>& subjectAltNames = {"IP:127.0.0.1", "DNS:localhost"},
                        CertificateValidity validity = CertificateValidity()) const;

 private:
  struct Keys;
  std::filesystem::path folder_;
  std::string name_;
  std::string caFile_;
  std::unique_ptr<Keys> keys_;
};

}  // namespace hotlaunch::testing_support
