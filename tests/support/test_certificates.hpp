#pragma once

// Certificates made at test time for the local TLS servers: a certificate authority that tests trust
// through the HTTP client's extra root certificates, and server identities it issues.

#include <memory>
#include <string>
#include <vector>

namespace talvoro::testing {

struct TlsIdentity {
  std::string certificate_pem;  // the server certificate
  std::string private_key_pem;
};

class TestCertificateAuthority {
 public:
  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& certificate_pem() const { return certificate_pem_; }

  // A server certificate for the given subject alternative names, such as "IP:127.0.0.1" or
  // "DNS:localhost".
  TlsIdentity issue(const std::vector<std::string>& subject_alt_names) const;

  // The usual identity of a loopback test server: "IP:127.0.0.1" and "DNS:localhost".
  TlsIdentity issue_for_loopback() const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
};

}  // namespace talvoro::testing
