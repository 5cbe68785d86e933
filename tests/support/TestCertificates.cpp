/*
 * Builds a small certificate authority with OpenSSL and signs server certificates with it. The
 * constructor makes the self-signed authority, writes it out as PEM and keeps its key and
 * certificate in memory; Issue uses both for each server certificate, and the destructor frees
 * them. The serial counter is shared, so certificates of one object get different numbers. Names
 * and extensions are set before signing, because the signature covers them.
 */
#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace quarvel::testing {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("test certificates: " + what);
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) Fail("no key");
  return key;
}

// Writes the certificate when `cert` is given, otherwise the key, which is stored unencrypted
// since no cipher is passed.
void WritePem(const std::filesystem::path& file, X509* cert, EVP_PKEY* key) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) Fail("cannot write " + file.string());
  const int ok = cert ? PEM_write_X509(out, cert)
                      : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  if (!ok) Fail("cannot write " + file.string());
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the keys behind values such as "hash" (from the subject) and "keyid"
  // (from the issuer). For the authority both are the same certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) Fail("bad extension " + value);
  // X509_add_ext stores a copy, so the extension is still freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` with the common name `name`, valid from
// `fromSeconds` to `toSeconds` relative to now; self-signed when issuer is null.
X509* NewCertificate(EVP_PKEY* key, const std::string& name, long serial, long fromSeconds,
                     long toSeconds) {
  // The issuer name, the extensions and the signature are left to the caller.
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), toSeconds);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  return cert;
}

constexpr long Day = 24L * 60 * 60;

}  // namespace

TestCertificates::TestCertificates(std::filesystem::path folder) : folder_(std::move(folder)) {
  EVP_PKEY* key = NewKey();
  X509* cert = NewCertificate(key, "Quarvel Test Authority", serial_++, -Day, 30 * Day);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Hashes the public key already set; Issue's authority key identifier refers to this value, so
  // it has to exist first.
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  if (!X509_sign(cert, key, EVP_sha256())) Fail("cannot sign the authority");
  authority_ = {folder_ / "authority.pem", folder_ / "authority.key"};
  WritePem(authority_.certificate, cert, nullptr);
  WritePem(authority_.key, nullptr, key);
  authorityKey_ = key;
  authorityCert_ = cert;
}

TestCertificates::~TestCertificates() {
  X509_free(static_cast<X509*>(authorityCert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(authorityKey_));
}

CertificateFiles TestCertificates::Issue(const std::string& stem,
                                         const std::vector<std::string>& names, bool expired) {
  // The first name becomes the common name below, so an empty list cannot be served.
  if (names.empty()) Fail("a certificate needs a name");
  auto* issuer = static_cast<X509*>(authorityCert_);
  // Owning pointers, because Fail throws from several of the steps below.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(NewKey(), EVP_PKEY_free);
  // An expired certificate runs from 172800 to 86400 seconds before now; a current one from a day
  // ago to 30 days ahead.
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      expired ? NewCertificate(key.get(), names[0], serial_++, -2 * Day, -Day)
              : NewCertificate(key.get(), names[0], serial_++, -Day, 30 * Day),
      X509_free);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  std::string altNames;
  // The names "a.test" and "b.test" become "DNS:a.test,DNS:b.test".
  for (const std::string& name : names) {
    if (!altNames.empty()) altNames += ",";
    altNames += "DNS:" + name;
  }
  AddExtension(cert.get(), issuer, NID_subject_alt_name, altNames);
  AddExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (!X509_sign(cert.get(), static_cast<EVP_PKEY*>(authorityKey_), EVP_sha256())) {
    Fail("cannot sign " + stem);
  }
  // A stem used twice overwrites the earlier pair, and "authority" would overwrite the authority's
  // own files.
  CertificateFiles files{folder_ / (stem + ".pem"), folder_ / (stem + ".key")};
  WritePem(files.certificate, cert.get(), nullptr);
  WritePem(files.key, nullptr, key.get());
  return files;
}

}  // namespace quarvel::testing
