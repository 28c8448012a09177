/*
 * Creates a self-signed authority and server certificates signed by it, using OpenSSL, and hands
 * them out as PEM text. The authority's key and certificate live as long as its object, because
 * `issue` signs with them; each issued identity gets a new key of its own. A certificate is filled
 * in completely before it is signed, since the signature covers its contents.
 */
#include "support/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace talvoro::testing {
namespace {

void check(bool ok, const char* step) {
  if (!ok) {
    throw std::runtime_error(std::string("test certificate: ") + step);
  }
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

long next_serial() {
  // Certificates of one issuer are told apart by serial number; the atomic counter keeps numbers
  // distinct across threads and authorities in the process.
  static std::atomic<long> serial{1};
  return serial++;
}

// `value` is in OpenSSL's configuration syntax. The context supplies both certificates, from which
// the key identifier extensions are computed.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  check(X509_add_ext(cert, extension, -1) == 1, "add extension");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

X509* new_certificate(EVP_PKEY* key, const char* common_name) {
  X509* cert = X509_new();
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), next_serial());
  // Valid from an hour ago until a day from now, so a slightly different clock does not reject it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO and must be copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

}  // namespace

struct TestCertificateAuthority::Keys {
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = new_certificate(keys_->key, "Talvoro Test CA");
  // Subject and issuer are the same, as a self-signed root needs.
  X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
  add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // `issue` needs this identifier: "keyid:always" there copies it from the authority's
  // certificate.
  add_extension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
  check(X509_sign(keys_->cert, keys_->key, EVP_sha256()) > 0, "sign authority");
  certificate_pem_ = pem_of(keys_->cert);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

TlsIdentity TestCertificateAuthority::issue(const std::vector<std::string>& subject_alt_names) const {
  EVP_PKEY* key = new_key();
  X509* cert = new_certificate(key, "talvoro test server");
  X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
  std::string names;
  for (const auto& name : subject_alt_names) {
    names += (names.empty() ? "" : ",") + name;
  }
  add_extension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  add_extension(cert, keys_->cert, NID_authority_key_identifier, "keyid:always");
  if (!names.empty()) {
    add_extension(cert, keys_->cert, NID_subject_alt_name, names.c_str());
  }
  check(X509_sign(cert, keys_->key, EVP_sha256()) > 0, "sign server");
  TlsIdentity identity{pem_of(cert), pem_of(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return identity;
}

TlsIdentity TestCertificateAuthority::issue_for_loopback() const {
  return issue({"IP:127.0.0.1", "DNS:localhost"});
}

}  // namespace talvoro::testing
