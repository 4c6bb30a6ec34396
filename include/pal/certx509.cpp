#include "pal/certx509.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string>

#include "pal/palexception.h"
#include "pal/unix/uxinetlib.h"

namespace tavi {
namespace pal {
namespace cert {

namespace {

// 127 random bits with the top one set: positive, never zero, and two
// certificates of one issuer do not share a serial even within one second.
constexpr int cSerialBits = 127;

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using NamePtr = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;
using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// A refused step leaves entries in OpenSSL's per-thread error queue; drop
// them so that later TLS calls on this thread do not read them as their own.
int32_t failed(int32_t rc) {
  ERR_clear_error();
  return rc;
}

int32_t newCertificate(X509Ptr& out) {
  out.reset(X509_new());
  if (!out) return cERR_CERT_CREATE;
  if (X509_set_version(out.get(), X509_VERSION_3) != 1) return cERR_CERT_VERSION;
  return cERR_OK;
}

int32_t setRandomSerial(X509* cert) {
  BignumPtr serial(BN_new(), &BN_free);
  if (!serial || BN_rand(serial.get(), cSerialBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr) {
    return cERR_CERT_SERIAL;
  }
  return cERR_OK;
}

int32_t setPublicKey(X509* cert, const certKey& key) {
  if (key.get() == nullptr || X509_set_pubkey(cert, key.get()) != 1) return cERR_CERT_PUBKEY;
  return cERR_OK;
}

// Both times come from one clock reading, so a validity of 0 gives equal times.
int32_t setValidity(X509* cert, long validSeconds) {
  time_t now = time(nullptr);
  if (X509_time_adj_ex(X509_getm_notBefore(cert), 0, 0, &now) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert), 0, validSeconds, &now) == nullptr) {
    return cERR_CERT_VALIDITY;
  }
  return cERR_OK;
}

// Adds the entries in the fixed order C, ST, L, O, OU, emailAddress, CN.
// An empty text means no entry; a text OpenSSL refuses is an error.
int32_t buildName(NamePtr& name, const char* const texts[7]) {
  static const char* const fields[7] = {"C", "ST", "L", "O", "OU", "emailAddress", "CN"};
  name.reset(X509_NAME_new());
  if (!name) return cERR_CERT_CREATE;
  for (int i = 0; i < 7; ++i) {
    const char* text = orEmpty(texts[i]);
    if (*text == '\0') continue;
    if (X509_NAME_add_entry_by_txt(name.get(), fields[i], MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(text), -1, -1,
                                   0) != 1) {
      return cERR_CERT_SUBJECT;
    }
  }
  return cERR_OK;
}

int32_t setSubject(X509* cert, const char* const texts[7]) {
  NamePtr name(nullptr, &X509_NAME_free);
  int32_t rc = buildName(name, texts);
  if (rc != cERR_OK) return rc;
  if (X509_set_subject_name(cert, name.get()) != 1) return cERR_CERT_SUBJECT;
  return cERR_OK;
}

int32_t addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return cERR_CERT_CREATE;
  int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return added == 1 ? cERR_OK : cERR_CERT_CREATE;
}

// Host and domain name become DNS names as they are: only letters, digits,
// '-' and '.' may appear, so no input can carry a wildcard or other names.
bool isPlainName(const std::string& text) {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, void (*)(GENERAL_NAMES*)>;

void freeGeneralNames(GENERAL_NAMES* names) { sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free); }

bool pushDNSName(GENERAL_NAMES* names, const std::string& dns) {
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  if (name == nullptr || text == nullptr ||
      ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
    GENERAL_NAME_free(name);
    ASN1_IA5STRING_free(text);
    return false;
  }
  GENERAL_NAME_set0_value(name, GEN_DNS, text);
  if (sk_GENERAL_NAME_push(names, name) <= 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  return true;
}

// A numeric address as the certificate carries it: clients compare an
// address with IP entries only, never with DNS ones.
bool pushIPAddress(GENERAL_NAMES* names, const std::string& address) {
  ASN1_OCTET_STRING* octets = a2i_IPADDRESS(address.c_str());
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (octets == nullptr || name == nullptr) {
    ASN1_OCTET_STRING_free(octets);
    GENERAL_NAME_free(name);
    return false;
  }
  GENERAL_NAME_set0_value(name, GEN_IPADD, octets);
  if (sk_GENERAL_NAME_push(names, name) <= 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  return true;
}

// The alternative names of a server: the full name, its wildcard and the bare
// host when a domain is given, else the host alone; an address as an IP
// entry. Built as values, never parsed from text.
int32_t addAlternativeNames(X509* cert, const std::string& host, const std::string& fullName,
                            bool withDomain, bool isAddress) {
  GeneralNamesPtr names(sk_GENERAL_NAME_new_null(), &freeGeneralNames);
  if (!names) return cERR_CERT_CREATE;
  if (isAddress ? !pushIPAddress(names.get(), host) : !pushDNSName(names.get(), fullName))
    return cERR_CERT_CREATE;
  if (withDomain &&
      (!pushDNSName(names.get(), "*." + fullName) || !pushDNSName(names.get(), host))) {
    return cERR_CERT_CREATE;
  }
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1)
    return cERR_CERT_CREATE;
  return cERR_OK;
}

}  // namespace

void certKey::reset(EVP_PKEY* key) {
  if (m_Key != nullptr && m_Key != key) EVP_PKEY_free(m_Key);
  m_Key = key;
}

EVP_PKEY* certKey::release() {
  EVP_PKEY* key = m_Key;
  m_Key = nullptr;
  return key;
}

void certX509::reset(X509* cert) {
  if (m_Cert != nullptr && m_Cert != cert) X509_free(m_Cert);
  m_Cert = cert;
}

X509* certX509::release() {
  X509* cert = m_Cert;
  m_Cert = nullptr;
  return cert;
}

int32_t certX509::generateCA(const certKey& key, const char* C, const char* ST, const char* L,
                             const char* O, const char* OU, const char* emailAddress,
                             const char* CN, long validSeconds) {
  X509Ptr cert(nullptr, &X509_free);
  const char* const subject[7] = {C, ST, L, O, OU, emailAddress, CN};
  int32_t rc = newCertificate(cert);
  if (rc == cERR_OK) rc = setRandomSerial(cert.get());
  if (rc == cERR_OK) rc = setPublicKey(cert.get(), key);
  if (rc == cERR_OK) rc = setValidity(cert.get(), validSeconds);
  if (rc == cERR_OK) rc = setSubject(cert.get(), subject);
  if (rc == cERR_OK && X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1) {
    rc = cERR_CERT_ISSUER;
  }
  if (rc == cERR_OK) rc = addExtension(cert.get(), cert.get(), NID_basic_constraints, "CA:TRUE");
  if (rc == cERR_OK) {
    rc = addExtension(cert.get(), cert.get(), NID_key_usage, "keyCertSign, cRLSign");
  }
  if (rc != cERR_OK) return failed(rc);
  reset(cert.release());
  return cERR_OK;
}

int32_t certX509::generateByCA(const certKey& key, const certX509& ca, const char* C,
                               const char* ST, const char* L, const char* O, const char* OU,
                               const char* emailAddress, const char* hostName,
                               const char* domainName, long validSeconds) {
  const std::string host = orEmpty(hostName);
  const std::string domain = orEmpty(domainName);
  if (host.empty() || ca.get() == nullptr) return cERR_CERT_MISSING;
  std::string address;
  const bool isAddress = inet::base::INetLib::isAddressLiteral(host, address) && address == host;
  // An address has no domain to append.
  if (isAddress && !domain.empty()) return cERR_CERT_MISSING;
  if ((!isAddress && !isPlainName(host)) || !isPlainName(domain)) return cERR_CERT_MISSING;
  const std::string fullName = domain.empty() ? host : host + "." + domain;

  X509Ptr cert(nullptr, &X509_free);
  const char* const subject[7] = {C, ST, L, O, OU, emailAddress, fullName.c_str()};
  int32_t rc = newCertificate(cert);
  if (rc == cERR_OK) rc = setRandomSerial(cert.get());
  if (rc == cERR_OK) rc = setValidity(cert.get(), validSeconds);
  if (rc == cERR_OK) rc = setPublicKey(cert.get(), key);
  if (rc == cERR_OK) rc = setSubject(cert.get(), subject);
  if (rc == cERR_OK && X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) != 1) {
    rc = cERR_CERT_ISSUER;
  }
  if (rc == cERR_OK) {
    rc = addAlternativeNames(cert.get(), host, fullName, !domain.empty(), isAddress);
  }
  if (rc != cERR_OK) return failed(rc);
  reset(cert.release());
  return cERR_OK;
}

int32_t certX509::generateFromRequest(X509_REQ* request, const certX509& ca, long validSeconds) {
  if (request == nullptr || ca.get() == nullptr) return cERR_CERT_MISSING;
  EVP_PKEY* requestKey = X509_REQ_get0_pubkey(request);
  // A request whose signature does not verify may carry a key its sender
  // does not hold.
  if (requestKey == nullptr || X509_REQ_verify(request, requestKey) != 1)
    return failed(cERR_CERT_PEMREAD);
  X509Ptr cert(nullptr, &X509_free);
  int32_t rc = newCertificate(cert);
  if (rc == cERR_OK) rc = setRandomSerial(cert.get());
  if (rc == cERR_OK) rc = setValidity(cert.get(), validSeconds);
  if (rc == cERR_OK && X509_set_pubkey(cert.get(), requestKey) != 1) rc = cERR_CERT_PUBKEY;
  if (rc == cERR_OK && X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(request)) != 1)
    rc = cERR_CERT_SUBJECT;
  if (rc == cERR_OK && X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) != 1)
    rc = cERR_CERT_ISSUER;
  if (rc != cERR_OK) return failed(rc);
  reset(cert.release());
  return cERR_OK;
}

int32_t certX509::write(const char* path) const {
  if (m_Cert == nullptr) return cERR_CERT_MISSING;
  X509* cert = m_Cert;
  return writeNewFile(path, false, [cert](BIO* out) { return PEM_write_bio_X509(out, cert) == 1; });
}

int32_t writeNewFile(const char* path, bool ownerOnly, const std::function<bool(BIO*)>& write) {
  const std::string target = orEmpty(path);
  if (target.empty()) return cERR_CERT_FILEOPEN;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    unsigned char random[6];
    if (RAND_bytes(random, sizeof random) != 1) return failed(cERR_CERT_FILEOPEN);
    temp = target + ".";
    for (unsigned char byte : random) {
      static const char cHex[] = "0123456789abcdef";
      temp += cHex[byte >> 4];
      temp += cHex[byte & 0xF];
    }
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                ownerOnly ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return cERR_CERT_FILEOPEN;
  }
  if (fd < 0) return cERR_CERT_FILEOPEN;
  // The umask may take bits away, never add them: a key is 0600 exactly.
  if (ownerOnly && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return cERR_CERT_FILEOPEN;
  }
  BioPtr bio(BIO_new_fd(fd, BIO_NOCLOSE), &BIO_free);
  const bool written = bio && write(bio.get()) && BIO_flush(bio.get()) == 1 && ::fsync(fd) == 0;
  bio.reset();
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temp.c_str());
    return failed(cERR_CERT_PEMWRITE);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return cERR_CERT_FILEOPEN;
  }
  return cERR_OK;
}

}  // namespace cert
}  // namespace pal
}  // namespace tavi
