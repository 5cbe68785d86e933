#pragma once

// Certificates for the tests' TLS servers, made at run time in a folder of
// the test's own (no certificate or key is ever kept in the repository): a
// certificate authority, and server certificates signed by it for a list of
// host names, also one that has expired and one for other names. Keys are
// P-256, which OpenSSL makes in a millisecond.

#include <filesystem>
#include <string>
#include <vector>

namespace quarvel::testing {

// One certificate and its key, as PEM files.
struct CertificateFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

class TestCertificates {
 public:
  // Makes the authority in `folder` (which must exist).
  explicit TestCertificates(std::filesystem::path folder);
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The authority's certificate: the trust file a client is given.
  const std::filesystem::path& AuthorityFile() const { return authority_.certificate; }

  // A server certificate for `names` (DNS names; the first is also the
  // common name), signed by the authority. With `expired` it was valid for
  // a day that ended a day ago. `stem` names its files.
  CertificateFiles Issue(const std::string& stem, const std::vector<std::string>& names,
                         bool expired = false);

 private:
  std::filesystem::path folder_;
  CertificateFiles authority_;
  void* authorityKey_ = nullptr;   // EVP_PKEY*
  void* authorityCert_ = nullptr;  // X509*
  long serial_ = 1;
};

}  // namespace quarvel::testing
