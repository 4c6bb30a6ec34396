// X.509 v3 certificates for repository servers, built over OpenSSL 3.
// The operations fill in a certificate; signing it is up to the caller.
#ifndef TAVI_PAL_CERTX509_H
#define TAVI_PAL_CERTX509_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>

namespace tavi {
namespace pal {
namespace cert {

// A TLS verification result as OpenSSL reports it (0 = valid).
typedef long certVerifyError;

// Holds one key pair; frees it when replaced or destroyed.
class certKey {
 public:
  certKey() = default;
  explicit certKey(EVP_PKEY* key) : m_Key(key) {}
  ~certKey() { reset(); }
  certKey(const certKey&) = delete;
  certKey& operator=(const certKey&) = delete;

  EVP_PKEY* get() const { return m_Key; }
  // Takes ownership of key, freeing the one held before.
  void reset(EVP_PKEY* key = nullptr);
  // Gives up ownership to the caller.
  EVP_PKEY* release();

 private:
  EVP_PKEY* m_Key = nullptr;
};

// Holds one certificate; frees it when replaced or destroyed. Every operation
// returns 0 or a 645xx code and throws nothing; a failure leaves the held
// certificate as it was.
class certX509 {
 public:
  certX509() = default;
  explicit certX509(X509* cert) : m_Cert(cert) {}
  ~certX509() { reset(); }
  certX509(const certX509&) = delete;
  certX509& operator=(const certX509&) = delete;

  X509* get() const { return m_Cert; }
  void reset(X509* cert = nullptr);
  X509* release();

  // A CA certificate: subject and issuer are the same name.
  int32_t generateCA(const certKey& key, const char* C, const char* ST, const char* L,
                     const char* O, const char* OU, const char* emailAddress, const char* CN,
                     long validSeconds);

  // A server certificate for hostName[.domainName], issued by ca. A host or
  // domain with characters other than letters, digits, '-' and '.' is
  // refused like a missing one.
  int32_t generateByCA(const certKey& key, const certX509& ca, const char* C, const char* ST,
                       const char* L, const char* O, const char* OU, const char* emailAddress,
                       const char* hostName, const char* domainName, long validSeconds);

  // A certificate for a request, issued by ca: the request's key and a copy
  // of its subject, no extensions. Refused (64514) unless the request's own
  // signature verifies with the key it carries.
  int32_t generateFromRequest(X509_REQ* request, const certX509& ca, long validSeconds);
  // Writes the certificate as one PEM block into a new file that replaces
  // whatever is at path (writeNewFile).
  int32_t write(const char* path) const;

 private:
  X509* m_Cert = nullptr;
};

// Writes a file of the certificate operations: write fills a new file of
// a fresh name in path's folder (created exclusively, never through a
// link), which is then renamed over path. A file or link already at path is
// thus replaced, never written through or left owned by someone else, and a
// failure leaves it as it was. ownerOnly gives the file mode 0600 (keys);
// otherwise it gets the default permissions. Returns 0, 64512 when the file
// cannot be made or put in place, or 64511 when writing fails.
int32_t writeNewFile(const char* path, bool ownerOnly, const std::function<bool(BIO*)>& write);

}  // namespace cert
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_CERTX509_H
