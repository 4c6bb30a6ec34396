// The repository index: product name to the version keys the repository
// offers, and the choice of a product's current version and patch.
#ifndef TAVIPM_REPODIR_H
#define TAVIPM_REPODIR_H

#include <map>
#include <set>
#include <string>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMNode;
XERCES_CPP_NAMESPACE_END

// One product's offer: version keys "CONF_PLAT_VvRrBb" in byte order.
class pmRepoPackage {
 public:
  typedef std::set<std::string> tVersions;

  // Result of the choice operations and of a refused key.
  static constexpr unsigned cFailed = 0xFFFFFFFFu;

  pmRepoPackage() = default;
  pmRepoPackage(const pmRepoPackage&) = default;
  pmRepoPackage& operator=(const pmRepoPackage&) = default;
  ~pmRepoPackage() = default;

  const tVersions& getVersions() const { return m_Versions; }

  // 0 when the key is stored (or already was); cFailed when a text holds
  // "_" and the key could not be read back.
  unsigned setVersion(const char* platform, const char* configuration, unsigned version,
                      unsigned release, unsigned build);

  // key = configuration "_" platform "_V" v "R" r "B" b; returns 1.
  // cFailed and key unchanged when either text holds "_".
  static unsigned makeVersionInfo(const char* platform, const char* configuration,
                                  unsigned version, unsigned release, unsigned build,
                                  std::string& key);
  // Decode a version key or a version text "VvRrBb"; 1, or cFailed for a
  // key or text too short to hold a version (numbers then 0).
  static unsigned getVersionInfo(const char* key, std::string& platform,
                                 std::string& configuration, unsigned& version,
                                 unsigned& release, unsigned& build);
  static unsigned getVersionInfo(const char* text, unsigned& version, unsigned& release,
                                 unsigned& build);
  // True when key names a configuration and a platform and reads back as
  // itself: its numbers plain decimal ones below 2^32 without leading
  // zeros, nothing before or after them.
  static bool isCanonicalKey(const char* key);

  // version = "VvRrBb" of the matching key with the highest (version,
  // release, build) compared as numbers; 0, or cFailed with version unchanged.
  unsigned getCurrentVersion(const char* platform, const char* configuration,
                             std::string& version) const;
  // As getCurrentVersion among the keys of one version number.
  unsigned getCurrentPatch(const char* platform, unsigned version, const char* configuration,
                           std::string& patch) const;

 private:
  unsigned chooseHighest(const char* platform, const char* configuration, bool anyVersion,
                         unsigned version, std::string& out) const;

  tVersions m_Versions;
};

class pmRepositoryDir {
 public:
  typedef std::map<std::string, pmRepoPackage> tPackages;

  pmRepositoryDir() = default;
  pmRepositoryDir(const pmRepositoryDir&) = default;
  pmRepositoryDir& operator=(const pmRepositoryDir&) = default;
  ~pmRepositoryDir() = default;

  // Inserts the product, or replaces its keys by package's keys.
  void setPackage(const char* name, const pmRepoPackage& package);
  tPackages getPackages() const { return m_Packages; }

  // Unknown product: cFailed. Otherwise the product's choice.
  unsigned getCurrentVersion(const char* name, const char* platform, const char* configuration,
                             std::string& version) const;
  unsigned getCurrentPatch(const char* name, const char* platform, const char* configuration,
                           unsigned version, std::string& patch) const;

  // ---- the repository directory file ---------------------------------------

  // Reads the file at path, its includes merged, into dir: 0, the XML
  // parser's code, or 0xFFFFFFFF (not parsed, an include failed, no root);
  // dir is unchanged on failure. A file from a repository may include only
  // files inside its own folder tree; confineIncludes false lifts that.
  static unsigned parse(const char* path, pmRepositoryDir& dir, bool confineIncludes = true);
  // 0, or 0xFFFFFFFF when the document holds no root element.
  static unsigned parse(XERCES_CPP_NAMESPACE::DOMDocument* document, pmRepositoryDir& dir);
  // Adds the versions of one PACKAGE element; returns 0.
  static unsigned parsePackage(XERCES_CPP_NAMESPACE::DOMNode* package, pmRepoPackage& versions);

  // Writes the index pretty-printed in UTF-8: 0, or 0xFFFFFFFF with the
  // file at path left as it was.
  unsigned write(const char* path) const;
  // The same into fd, a file the caller made and puts in place itself.
  unsigned write(int fd) const;

  static const char* const s_pszRootTag;

 private:
  // Append one PACKAGE per product, one VERSION per key; 1, or 0 when a
  // key cannot be decoded.
  unsigned writePackage(XERCES_CPP_NAMESPACE::DOMDocument* document,
                        XERCES_CPP_NAMESPACE::DOMNode* root) const;
  static unsigned writeVersions(XERCES_CPP_NAMESPACE::DOMDocument* document,
                                XERCES_CPP_NAMESPACE::DOMNode* package,
                                const pmRepoPackage& versions);

  tPackages m_Packages;
};

#endif  // TAVIPM_REPODIR_H
