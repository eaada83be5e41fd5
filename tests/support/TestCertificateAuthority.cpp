/*
 * Creates a root certificate with its key and issues server certificates signed by it, so that
 * tests can check a chain instead of a single self-signed file. The constructor writes only the
 * root certificate to disk; its key stays in memory for Issue. Each issued certificate gets a key
 * of its own, and both are written into the same folder.
 */
#include "tests/support/TestCertificateAuthority.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace hotlaunch::testing_support {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate authority: ") + what + " failed");
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The issuer supplies what an authority key identifier refers to, the certificate what its own
// extensions describe; for the root, both are the same object.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// from and until are offsets in seconds from now, negative for the past: the root's -3600 and
// 604800 span an hour ago to seven days ahead. Expired or future certificates are made the same
// way. The caller still has to set the issuer, add extensions and sign, in that order.
CertificatePtr NewCertificate(EVP_PKEY* key, const std::string& commonName, long serial, std::chrono::seconds from,
                              std::chrono::seconds until) {
  CertificatePtr certificate(X509_new(), X509_free);
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(from.count()));
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(until.count()));
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  return certificate;
}

// Writes the certificate when there is one, otherwise the key. The file is closed before the
// result is checked, so a failed write does not leave it open.
void WritePem(const std::string& file, X509* certificate, EVP_PKEY* key) {
  FILE* out = std::fopen(file.c_str(), "wb");
  Check(out != nullptr, "opening a PEM file");
  const bool ok = certificate != nullptr ? PEM_write_X509(out, certificate) == 1
                                         : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(out);
  Check(ok, "writing a PEM file");
}

}  // namespace

// The deleters are function pointers, so each member needs one named even while it is empty.
struct TestCertificateAuthority::Keys {
  KeyPtr key{nullptr, EVP_PKEY_free};
  CertificatePtr root{nullptr, X509_free};
};

TestCertificateAuthority::TestCertificateAuthority(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)), keys_(std::make_unique<Keys>()) {
  keys_->key.reset(EVP_EC_gen("P-256"));
  Check(keys_->key != nullptr, "key generation");
  keys_->root =
      NewCertificate(keys_->key.get(), name_, 1, std::chrono::seconds(-3600), std::chrono::seconds(7 * 24 * 3600));
  X509_set_issuer_name(keys_->root.get(), X509_get_subject_name(keys_->root.get()));
  AddExtension(keys_->root.get(), keys_->root.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(keys_->root.get(), keys_->root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be present before Issue runs: the "keyid" extension of a server certificate copies this
  // identifier from the root.
  AddExtension(keys_->root.get(), keys_->root.get(), NID_subject_key_identifier, "hash");
  Check(X509_sign(keys_->root.get(), keys_->key.get(), EVP_sha256()) > 0, "signing the root");
  caFile_ = (folder_ / (name_ + ".crt")).string();
  WritePem(caFile_, keys_->root.get(), nullptr);
}

// Defaulted here, where Keys is a complete type, as unique_ptr needs to delete it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

// The stem becomes the common name and the name of both files, so certificates kept side by side
// need different stems.
TestCertificate TestCertificateAuthority::Issue(const std::string& stem,
                                                const std::vector<std::string>& subjectAltNames,
                                                CertificateValidity validity) const {
  // Shared by every authority in the process, so issued serials do not repeat: the first is 101,
  // while roots use 1.
  static long serial = 100;
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(key != nullptr, "key generation");
  CertificatePtr certificate = NewCertificate(key.get(), stem, ++serial, validity.from, validity.until);
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(keys_->root.get()));
  std::string names;
  for (const std::string& name : subjectAltNames) names += (names.empty() ? "" : ",") + name;
  if (!names.empty()) AddExtension(certificate.get(), keys_->root.get(), NID_subject_alt_name, names);
  AddExtension(certificate.get(), keys_->root.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate.get(), keys_->root.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(certificate.get(), keys_->root.get(), NID_authority_key_identifier, "keyid");
  // Signed with the authority's key, not the new one; this is what ties the certificate to the
  // root.
  Check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) > 0, "signing a server certificate");
  TestCertificate files{(folder_ / (stem + ".crt")).string(), (folder_ / (stem + ".key")).string()};
  WritePem(files.certificateFile, certificate.get(), nullptr);
  WritePem(files.keyFile, nullptr, key.get());
  return files;
}

}  // namespace hotlaunch::testing_support
