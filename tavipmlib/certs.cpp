// Certificates, keys and DH parameters for repository servers. Every step
// is announced through verbose, whose nonzero answer stops the operation at
// once; every failure is one error message and its code as the result.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include "dhsearch.h"
#include "pal/certx509.h"
#include "pal/fileadminpath.h"
#include "pal/palexception.h"
#include "pal/trace.h"
#include "pmutil.h"
#include "tavipmlib.h"
#include "trustedfile.h"

using tavi::pal::cert::certKey;
using tavi::pal::cert::certX509;
namespace pal = tavi::pal;

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Returned by signWith when OpenSSL refuses to sign. The other codes set in this file come from
// pal, so a caller that gets 2 from a certificate command may also be seeing the caller's own
// answer to an announcement.
const unsigned cSignFailed = 2;
// createDHParamFilesAPI works through these in order and makes one file for each, named after the
// size, such as dh1024.pem.
const int cDHSizes[] = {512, 1024, 2048, 4096};

// Announces a step; a nonzero answer ends the operation with it.
#define ANNOUNCE(...)                                    \
  do {                                                   \
    unsigned answer_ = reportVerbose(__VA_ARGS__);       \
    if (answer_ != 0) return answer_;                    \
  } while (0)

// Turns the output argument of appendPath into a return value, so a path can be built inside a
// call. The c_str() of such a temporary is valid until the end of the full expression, which
// covers the call it is passed to but not a pointer kept longer.
std::string joined(const char* dir, const std::string& name) {
  std::string out;
  pal::fileadmin::appendPath(dir, name.c_str(), out);
  return out;
}

// Keys take long to make and a CA key must not be made for nothing: the
// folder the files go to is checked before anything is generated, also
// against other users, as it is again when each file is written.
unsigned checkOutputFolder(const taviPMLib& lib, const std::string& folder, pmLibCallback* cb) {
  struct stat st;
  // An empty name skips stat, so st is not filled then; the next line has to test for empty again
  // before it reads st_mode.
  if (folder.empty() || ::stat(folder.c_str(), &st) == 0) {
    if (folder.empty() || S_ISDIR(st.st_mode)) return lib.checkTrusted(folder, cb);
    lib.report(cb, "ErrorOutputNotDir", {folder});
    return pal::cERR_DIR_OPEN;
  }
  // ENOENT and ENOTDIR both mean that the path leads to no folder, the second because a component
  // above it is no directory. Another stat error, such as EACCES, is let through with 0.
  if (errno != ENOENT && errno != ENOTDIR) return 0;  // the write says why
  lib.report(cb, "ErrorOutputDirMissing", {folder});
  return pal::cERR_FILE_NOTFOUND;
}

// RSA-2048 with the public exponent 65537.
unsigned generateKey(certKey& key) {
  // The null library context and property query select OpenSSL's defaults. The context must be
  // initialised for key generation before the exponent and size are set on it, and both must be
  // set before EVP_PKEY_generate runs.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
  BignumPtr exponent(BN_new(), &BN_free);
  if (!ctx || !exponent || EVP_PKEY_keygen_init(ctx.get()) != 1) return pal::cERR_CERT_CREATE;
  // The set1 call leaves ownership of the number with the caller, so exponent is still freed by
  // its BignumPtr on every way out.
  if (BN_set_word(exponent.get(), RSA_F4) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1)
    return pal::cERR_CERT_EXPONENT;
  // Must start as null: EVP_PKEY_generate allocates a new key only then, and would otherwise write
  // into the object pointed to.
  EVP_PKEY* generated = nullptr;
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) != 1 ||
      EVP_PKEY_generate(ctx.get(), &generated) != 1)
    return pal::cERR_CERT_KEYGEN;
  // From here the certKey holds the generated key; nothing in this function frees it. On the
  // failure returns above, key is left as the caller passed it.
  key.reset(generated);
  return 0;
}

// Writes a file of these commands through the descriptor of its folder,
// held by the trusted walk: a fresh file filled by write and renamed over
// the name within that folder. Whatever stands at the name, a link or a
// file of another user, is replaced, never written through, and no one who
// may add names to the folder (a sticky one) redirects the file. Keys
// (ownerOnly) are 0600 exactly. 0; 64512 when the file cannot be made or
// put in place (after ErrorUntrustedPath when its folder fails the walk);
// 64511 when writing fails.
unsigned writeOutput(const taviPMLib& lib, const std::string& path, bool ownerOnly,
                     const std::function<bool(BIO*)>& write, pmLibCallback* cb) {
  // Splits the path into the folder to open and the name to create in it: "/srv/certs/ca.pem"
  // gives "/srv/certs" and "ca.pem", "/ca.pem" gives "/" and "ca.pem", and a bare "ca.pem" gives
  // "." and itself.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path that ends in a slash leaves an empty name, and "." or ".." would name a folder; none of
  // them can be the target of the rename.
  if (name.empty() || name == "." || name == "..") return pal::cERR_CERT_FILEOPEN;
  pal::fileadmin::fileDescriptor folder;
  unsigned err = 0;
  // Two separate outcomes come back: trust tells whether the walk accepted the folder, err whether
  // it could be opened. Only a distrusted folder gets its own message here; a plain open error is
  // left to the caller's failure report.
  const pmPathTrust trust = openTrustedFolder(dir, err, folder);
  if (!trust.trusted()) lib.reportUntrusted(trust, cb);
  if (!trust.trusted() || err != 0) return pal::cERR_CERT_FILEOPEN;
  // Set by the callback alone, so that afterwards a failure to write the contents can be told from
  // a failure to create or rename the file.
  bool pemFailed = false;
  const mode_t mode = ownerOnly ? 0600 : underUmask(0666);
  const unsigned rc = writeFileAt(folder.get(), name, mode, [&](int fd) {
    // BIO_NOCLOSE keeps the descriptor open when the BIO is freed at the end of the callback,
    // because it belongs to writeFileAt.
    BioPtr bio(BIO_new_fd(fd, BIO_NOCLOSE), &BIO_free);
    if (bio && write(bio.get()) && BIO_flush(bio.get()) == 1) return 0;
    pemFailed = true;
    return -1;
  });
  if (rc == 0) return 0;
  // OpenSSL queues its errors per thread; entries left here could be taken for the cause of a
  // later, unrelated failure.
  ERR_clear_error();
  return pemFailed ? pal::cERR_CERT_PEMWRITE : pal::cERR_CERT_FILEOPEN;
}

// Private keys are for their owner's eyes only, also when a file is replaced.
unsigned writeKey(const taviPMLib& lib, const certKey& key, const std::string& path,
                  pmLibCallback* cb) {
  if (key.get() == nullptr) return pal::cERR_CERT_MISSING;
  EVP_PKEY* pkey = key.get();
  // No cipher is passed, so the PEM is unencrypted and can be read back without a pass phrase, as
  // loadRootCA does. The argument true asks for mode 0600. The lambda only borrows the key, which
  // the caller keeps alive during the call.
  return writeOutput(lib, path, true, [pkey](BIO* out) {
    return PEM_write_bio_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  }, cb);
}

unsigned writeCert(const taviPMLib& lib, const certX509& cert, const std::string& path,
                   pmLibCallback* cb) {
  // A certificate that was never generated or loaded is refused before writeOutput touches the
  // folder, so an existing file at path stays as it was.
  if (cert.get() == nullptr) return pal::cERR_CERT_MISSING;
  X509* x509 = cert.get();
  return writeOutput(lib, path, false,
                     [x509](BIO* out) { return PEM_write_bio_X509(out, x509) == 1; }, cb);
}

unsigned signWith(certX509& cert, const certKey& key) {
  if (cert.get() == nullptr || key.get() == nullptr) return pal::cERR_CERT_MISSING;
  // X509_sign returns the length of the signature, not 1, on success; hence the test for more than
  // zero.
  return X509_sign(cert.get(), key.get(), EVP_sha256()) > 0 ? 0 : cSignFailed;
}

// Key files are read without a pass phrase, never by asking on a terminal.
int noPassphrase(char*, int, int, void*) { return -1; }

// A null path becomes "", which cannot be opened, so callers get an empty BioPtr for it just as
// for a file that is missing, and need one check for both.
BioPtr openForReading(const char* path) {
  return BioPtr(BIO_new_file(path ? path : "", "r"), &BIO_free);
}

}  // namespace

// Fills cert and key for the caller as well as writing them, so createSSCertAPI can sign with the
// new CA without reading it back. The certificate path comes before the key path here, the reverse
// of createServerCert; both are plain strings, so swapping them compiles.
unsigned taviPMLib::createRootCA(const char* certPath, const char* keyPath, certX509& cert,
                                 certKey& key, const char* cn, const char* country,
                                 const char* state, const char* city, const char* org,
                                 const char* unit, const char* email, int64_t validity,
                                 pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "createRootCA", __FILE__, __LINE__);
  ANNOUNCE(cb, "CreateRootCAKey");
  unsigned rc = generateKey(key);
  if (rc != 0) return failWith(cb, "CreateRootCAKeyFailed", rc);
  ANNOUNCE(cb, "CreateRootCA");
  rc = static_cast<unsigned>(
      cert.generateCA(key, country, state, city, org, unit, email, cn, static_cast<long>(validity)));
  if (rc != 0) return failWith(cb, "CreateRootCAFailed", rc);
  ANNOUNCE(cb, "SignRootCA");
  // The certificate is signed with the key it was generated for, which makes it self-signed. This
  // has to follow generateCA, since the signature covers the finished contents.
  rc = signWith(cert, key);
  if (rc != 0) return failWith(cb, "SignRootCAFailed", rc);
  // Nothing is written until key, certificate and signature all exist, so a failure up to here
  // leaves the folder unchanged. The key goes first; if saving the certificate then fails, the key
  // file remains.
  rc = writeKey(*this, key, keyPath, cb);
  if (rc != 0) {
    report(cb, "SaveRootCAKeyFailed", {keyPath, rc});
    return rc;
  }
  ANNOUNCE(cb, "SaveRootCA");
  rc = writeCert(*this, cert, certPath, cb);
  if (rc != 0) return failWith(cb, "SaveRootCAFailed", rc);
  return 0;
}

// caCert supplies the issuer and caKey the signature, so the two must belong together; loadRootCA
// checks that for a CA read from files. The key path comes before the certificate path.
unsigned taviPMLib::createServerCert(const certX509& caCert, const certKey& caKey,
                                     const char* keyPath, const char* certPath, const char* host,
                                     const char* domain, const char* country, const char* state,
                                     const char* city, const char* org, const char* unit,
                                     const char* email, int64_t validity, pmLibCallback* cb) const {
  tavi::pal::trace::Trace trc("taviPMLib", "createServerCert", __FILE__, __LINE__);
  certKey key;
  certX509 cert;
  ANNOUNCE(cb, "CreateServerCertKey", {host});
  unsigned rc = generateKey(key);
  if (rc != 0) return failWith(cb, "CreateServerCertKeyFailed", rc, host);
  ANNOUNCE(cb, "SaveServerCertKey", {host});
  // Unlike in createRootCA, the key is saved before its certificate is made, so a stop or failure
  // in a later step leaves a key file without a certificate.
  rc = writeKey(*this, key, keyPath, cb);
  if (rc != 0) return failWith(cb, "SaveServerCertKeyFailed", rc, host);
  ANNOUNCE(cb, "CreateServerCert", {host});
  // Without a host generateByCA is not called, and the missing value takes the same failure report
  // as an error from it. The casts give both branches one type.
  rc = pmUtil::isAbsent(host) ? static_cast<unsigned>(pal::cERR_CERT_MISSING)
                              : static_cast<unsigned>(cert.generateByCA(
                                    key, caCert, country, state, city, org, unit, email, host,
                                    domain, static_cast<long>(validity)));
  if (rc != 0) return failWith(cb, "CreateServerCertFailed", rc, host);
  ANNOUNCE(cb, "SignServerCert", {host});
  rc = signWith(cert, caKey);
  if (rc != 0) return failWith(cb, "SignServerCertFailed", rc, host);
  ANNOUNCE(cb, "SaveServerCert", {host});
  rc = writeCert(*this, cert, certPath, cb);
  if (rc != 0) return failWith(cb, "SaveServerCertFailed", rc, host);
  return 0;
}

unsigned taviPMLib::loadRootCA(const char* certPath, const char* keyPath, certX509& cert,
                               certKey& key, pmLibCallback* cb) {
  ANNOUNCE(cb, "LoadRootCA", {certPath});
  // Emptied before the file is opened, so that a failed load cannot leave the caller with an
  // earlier certificate.
  cert.reset();
  BioPtr certFile = openForReading(certPath);
  if (!certFile) return failWith(cb, "LoadRootCAFailed", pal::cERR_CERT_FILEREAD, certPath);
  cert.reset(PEM_read_bio_X509(certFile.get(), nullptr, noPassphrase, nullptr));
  if (cert.get() == nullptr) {
    ERR_clear_error();
    return failWith(cb, "LoadRootCAFailed", pal::cERR_CERT_PEMREAD, certPath);
  }
  ANNOUNCE(cb, "LoadRootCAKey", {keyPath});
  key.reset();
  BioPtr keyFile = openForReading(keyPath);
  if (!keyFile) return failWith(cb, "LoadRootCAKeyFailed", pal::cERR_CERT_FILEREAD, keyPath);
  // A failed read yields null and so an empty key. After a mismatch, though, cert and key both
  // stay filled; callers may use them only when the result is 0.
  key.reset(PEM_read_bio_PrivateKey(keyFile.get(), nullptr, noPassphrase, nullptr));
  // A key of another CA would sign certificates that no one can verify.
  if (key.get() == nullptr || X509_check_private_key(cert.get(), key.get()) != 1) {
    // An unreadable key and one that does not match the certificate end in the same message and
    // code.
    ERR_clear_error();
    return failWith(cb, "LoadRootCAKeyFailed", pal::cERR_CERT_PEMREAD, keyPath);
  }
  return 0;
}

unsigned taviPMLib::createDHParamFile(const char* dir, int bits, pmLibCallback* cb) {
  tavi::pal::trace::Trace trc("taviPMLib", "createDHParamFile", __FILE__, __LINE__);
  const unsigned size = static_cast<unsigned>(bits);
  ANNOUNCE(cb, "GenerateDHKey", {size});
  const unsigned cores = pmUsableCores();
  trc << tavi::pal::trace::detail << "Searching on " << cores << " cores";
  trc.insertEndSection();
  // The step is announced again while the search runs, so that the caller
  // can stop it (Ctrl-C is asked about there) without waiting for its end.
  unsigned answer = 0;
  EVP_PKEY* found = nullptr;
  unsigned rc = pmSearchDHParams(bits, cores, [&] {
    answer = reportVerbose(cb, "GenerateDHKey", {size});
    return answer;
  }, &found);
  // Takes ownership before either result is looked at, so parameters found just as the caller
  // stops the search are still freed. A null found is fine for EVP_PKEY_free.
  PkeyPtr params(found, &EVP_PKEY_free);
  // Tested before rc: a search ended by the caller returns the caller's own answer and is not
  // reported as a failure.
  if (answer != 0) return answer;
  if (rc != 0) {
    ERR_clear_error();
    report(cb, "GenerateDHKeyFailed", {size, rc});
    return rc;
  }
  std::string path = joined(dir, "dh" + std::to_string(bits) + ".pem");
  ANNOUNCE(cb, "SaveDHKey", {path});
  EVP_PKEY* dh = params.get();
  // DH parameters are public values, so the file gets the ordinary mode under the umask, not the
  // 0600 of a key.
  rc = writeOutput(*this, path, false,
                   [dh](BIO* out) { return PEM_write_bio_Parameters(out, dh) == 1; }, cb);
  if (rc != 0) return failWith(cb, "SaveDHKeyFailed", rc, path.c_str());
  return 0;
}

uint32_t taviPMLib::createDHParamFilesAPI(const char* dir, pmLibCallback* cb) {
  const unsigned checked = checkOutputFolder(*this, dir ? dir : "", cb);
  if (checked != 0) return checked;
  // Files already written stay when a later size fails or is stopped: an end during 2048 leaves
  // dh512.pem and dh1024.pem in place.
  for (int bits : cDHSizes) {
    unsigned rc = createDHParamFile(dir, bits, cb);
    if (rc != 0) return rc;
  }
  return 0;
}

uint32_t taviPMLib::createSSCertAPI(const char* dir, const char* certFile, const char* country,
                                    const char* state, const char* city, const char* org,
                                    const char* unit, const char* email, const char* host,
                                    const char* domain, int64_t validity, pmLibCallback* cb) {
  // Must precede the building of caBase, where appending a null pointer to a string would be
  // undefined.
  if (org == nullptr) return pal::cERR_CERT_MISSING;
  unsigned rc = checkOutputFolder(*this, dir ? dir : "", cb);
  if (rc != 0) return rc;
  if (!pmUtil::isAbsent(certFile)) {
    // certFile may itself hold folders: "web/site" puts the files in dir/web, which needs its own
    // check besides that of dir.
    rc = checkOutputFolder(*this, pmUtil::parentFolder(joined(dir, certFile)), cb);
    if (rc != 0) return rc;
  }
  std::string hostOut, domainOut;
  rc = determineLocalHost(host, domain, hostOut, domainOut, cb);
  if (rc != 0) return rc;
  // Names that become file names must stay one name inside dir.
  std::string caBase = std::string("taviCA-") + org;
  if (!pmUtil::isSinglePathComponent(caBase.c_str()))
    return failWith(cb, "CreateRootCAFailed", pal::cERR_CERT_MISSING);
  // Refused before the CA is made, so a refusal leaves no files behind.
  const std::string base = pmUtil::isAbsent(certFile) ? hostOut : std::string(certFile);
  if (pmUtil::isAbsent(certFile) && !pmUtil::isSinglePathComponent(hostOut.c_str()))
    return failWith(cb, "CreateServerCertFailed", pal::cERR_CERT_MISSING, hostOut.c_str());
  certX509 ca;
  certKey caKey;
  // With org "Lab" and host "repo1" the four files are taviCA-Lab.crt and taviCA-Lab.pem for the
  // CA, then repo1.pem and repo1.crt for the server.
  rc = createRootCA(joined(dir, caBase + ".crt").c_str(), joined(dir, caBase + ".pem").c_str(), ca,
                    caKey, org, country, state, city, org, unit, email, validity, cb);
  if (rc != 0) return rc;
  return createServerCert(ca, caKey, joined(dir, base + ".pem").c_str(),
                          joined(dir, base + ".crt").c_str(), hostOut.c_str(), domainOut.c_str(),
                          country, state, city, org, unit, email, validity, cb);
}

uint32_t taviPMLib::createCACertAPI(const char* dir, const char* country, const char* state,
                                    const char* city, const char* org, const char* unit,
                                    const char* email, int64_t validity, pmLibCallback* cb) {
  if (pmUtil::isAbsent(org)) return pal::cERR_CERT_MISSING;
  const unsigned checked = checkOutputFolder(*this, dir ? dir : "", cb);
  if (checked != 0) return checked;
  std::string cn = std::string("taviCA-") + org;
  // An org such as "a/b" would give "taviCA-a/b", a file in a subfolder, and is refused before any
  // key is generated.
  if (!pmUtil::isSinglePathComponent(cn.c_str()))
    return failWith(cb, "CreateRootCAFailed", pal::cERR_CERT_MISSING);
  certX509 ca;
  certKey key;
  return createRootCA(joined(dir, cn + ".crt").c_str(), joined(dir, cn + "-key.pem").c_str(), ca,
                      key, cn.c_str(), country, state, city, org, unit, email, validity, cb);
}

uint32_t taviPMLib::createCertByCAAPI(const char* base, const char* caCert, const char* caKey,
                                      const char* country, const char* state, const char* city,
                                      const char* org, const char* unit, const char* email,
                                      const char* host, const char* domain, int64_t validity,
                                      pmLibCallback* cb) {
  // base is a path prefix, not a folder: "/srv/certs/repo1" has /srv/certs checked and yields
  // repo1-key.pem and repo1.crt there.
  unsigned rc = checkOutputFolder(*this, pmUtil::parentFolder(base ? base : ""), cb);
  if (rc != 0) return rc;
  std::string hostOut, domainOut;
  rc = determineLocalHost(host, domain, hostOut, domainOut, cb);
  if (rc != 0) return rc;
  certX509 ca;
  certKey key;
  // Loaded before createServerCert runs, so an unusable CA is found before a server key is
  // generated or saved.
  rc = loadRootCA(caCert, caKey, ca, key, cb);
  if (rc != 0) return rc;
  const std::string prefix = base ? base : "";
  return createServerCert(ca, key, (prefix + "-key.pem").c_str(), (prefix + ".crt").c_str(),
                          hostOut.c_str(), domainOut.c_str(), country, state, city, org, unit,
                          email, validity, cb);
}

uint32_t taviPMLib::createCertByCAReqAPI(const char* certFile, const char* caCert,
                                         const char* caKey, const char* request,
                                         int64_t validity, pmLibCallback* cb) {
  unsigned rc = checkOutputFolder(*this, pmUtil::parentFolder(certFile ? certFile : ""), cb);
  if (rc != 0) return rc;
  certX509 ca;
  certKey key;
  rc = loadRootCA(caCert, caKey, ca, key, cb);
  if (rc != 0) return rc;
  ANNOUNCE(cb, "LoadCertReq", {request});
  // The requester keeps the private key; only the certificate is made and written here, so there
  // is no key step as in createServerCert.
  BioPtr file = openForReading(request);
  if (!file) return failWith(cb, "LoadCertReqFailed", pal::cERR_CERT_FILEREAD, request);
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(
      PEM_read_bio_X509_REQ(file.get(), nullptr, noPassphrase, nullptr), &X509_REQ_free);
  if (!req) {
    ERR_clear_error();
    return failWith(cb, "LoadCertReqFailed", pal::cERR_CERT_PEMREAD, request);
  }
  ANNOUNCE(cb, "CreateServerCertByReq", {request});
  certX509 cert;
  // Returns an unsigned certificate for the request's contents; signWith below adds the CA's
  // signature.
  rc = static_cast<unsigned>(cert.generateFromRequest(req.get(), ca, static_cast<long>(validity)));
  if (rc == pal::cERR_CERT_PEMREAD)  // the request's signature does not verify
    return failWith(cb, "LoadCertReqFailed", rc, request);
  if (rc != 0) return failWith(cb, "CreateServerCertByReqFailed", rc, request);
  ANNOUNCE(cb, "SignServerCert", {request});
  if (signWith(cert, key) != 0) return failWith(cb, "SignServerCertFailed", cSignFailed, request);
  ANNOUNCE(cb, "SaveServerCert", {certFile});
  rc = writeCert(*this, cert, certFile, cb);
  if (rc != 0) return failWith(cb, "SaveServerCertFailed", rc, certFile);
  return 0;
}

// Hands code back so that a caller can report and return in one statement: code 2 with subject
// "repo1" reports {"repo1", 2} and returns 2. Without a subject the code moves to first place, so
// the text of id must expect the form used.
unsigned taviPMLib::failWith(pmLibCallback* cb, const char* id, unsigned code,
                             const char* subject) const {
  if (subject != nullptr)
    report(cb, id, {subject, code});
  else
    report(cb, id, {code});
  return code;
}
