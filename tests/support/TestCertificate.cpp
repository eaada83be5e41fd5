/*
 * Makes a key and a certificate signed with that same key through OpenSSL, then writes both as PEM
 * files for a TLS test server. The certificate is filled in completely before it is signed,
 * because the signature covers its fields and extensions.
 */
#include "tests/support/TestCertificate.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace hotlaunch::testing_support {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

// Subject and issuer are the same certificate here, as it signs itself. X509_add_ext stores a
// copy, so the extension made here is freed.
void AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace

TestCertificate TestCertificate::WriteInto(const std::filesystem::path& folder) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(key != nullptr, "key generation");
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Starting a minute in the past keeps a slightly slower clock from finding it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes it self-issued, so a client can trust this one file as its own
  // root.
  X509_set_issuer_name(certificate.get(), name);
  AddExtension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  Check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signing");

  TestCertificate files{(folder / "server.crt").string(), (folder / "server.key").string()};
  FILE* out = std::fopen(files.certificateFile.c_str(), "wb");
  Check(out != nullptr && PEM_write_X509(out, certificate.get()) == 1, "writing the certificate");
  std::fclose(out);
  out = std::fopen(files.keyFile.c_str(), "wb");
  Check(out != nullptr && PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing the key");
  std::fclose(out);
  return files;
}

}  // namespace hotlaunch::testing_support
