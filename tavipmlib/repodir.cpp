/*
 * Holds each product's offer as a set of text keys and picks the highest version from it. Keys are
 * built by makeVersionInfo and taken apart again by getVersionInfo whenever a choice is made, so
 * the two must agree on the format. pmRepositoryDir finds the product by name and leaves the
 * choice to its pmRepoPackage, where both choices end in chooseHighest. Success is 1 for building
 * and decoding a key but 0 for storing and choosing; failure is cFailed throughout.
 */
#include "repodir.h"

#include <cstring>
#include <tuple>

#include "pal/palexception.h"
#include "pal/palutils.h"

namespace {

// Positions as signed values: -1 stands for "not found", one before the
// first character.
long findFrom(const std::string& s, char c, long from) {
  size_t p = s.find(c, from < 0 ? 0 : static_cast<size_t>(from));
  return p == std::string::npos ? -1 : static_cast<long>(p);
}

// The part from first up to end; an end before first or beyond the text
// runs to the end of the text.
std::string part(const std::string& s, long first, long end) {
  const long len = static_cast<long>(s.size());
  if (first >= len) return std::string();
  // This is where a "not found" end of -1 lands: part("V1R2", 3, -1) gives "2".
  if (end < first || end > len) return s.substr(static_cast<size_t>(first));
  return s.substr(static_cast<size_t>(first), static_cast<size_t>(end - first));
}

// A part that is no number counts as 0, without a report.
unsigned toNumber(const std::string& text) {
  try {
    return tavi::pal::TSTRToInt(text.c_str());
  } catch (const tavi::pal::palException&) {
    return 0;
  }
}

// The numbers of "vRrBb" starting at versionStart; the "R" is searched from
// rFrom.
void decodeNumbers(const std::string& s, long versionStart, long rFrom, unsigned& version,
                   unsigned& release, unsigned& build) {
  // For "V1R10B2" with versionStart 1, r is 2 and b is 5, so the parts are "1", "10" and "2". A
  // missing letter gives -1, and the + 1 then makes the next search or part start at the beginning
  // of the text. The decoding reports no error; isCanonicalKey is the strict test.
  const long r = findFrom(s, 'R', rFrom);
  const long b = findFrom(s, 'B', r + 1);
  version = toNumber(part(s, versionStart, r));
  release = toNumber(part(s, r + 1, b));
  build = toNumber(part(s, b + 1, -1));
}

std::string versionText(unsigned version, unsigned release, unsigned build) {
  return "V" + std::to_string(version) + "R" + std::to_string(release) + "B" +
         std::to_string(build);
}

bool holdsUnderscore(const char* text) { return text != nullptr && std::strchr(text, '_'); }

}  // namespace

// ---- version keys and texts ------------------------------------------------

unsigned pmRepoPackage::makeVersionInfo(const char* platform, const char* configuration,
                                        unsigned version, unsigned release, unsigned build,
                                        std::string& key) {
  // The decoder splits at the first two "_": such a text would read back
  // as another configuration and platform.
  if (holdsUnderscore(platform) || holdsUnderscore(configuration)) return cFailed;
  // A null text counts as empty, so its "_" is still written and the decoder finds the other parts
  // in their places.
  key = std::string(configuration ? configuration : "") + "_" + (platform ? platform : "") + "_" +
        versionText(version, release, build);
  return 1;
}

unsigned pmRepoPackage::getVersionInfo(const char* key, std::string& platform,
                                       std::string& configuration, unsigned& version,
                                       unsigned& release, unsigned& build) {
  version = release = build = 0;
  const std::string k(key ? key : "");
  const long u1 = findFrom(k, '_', 0);
  configuration = part(k, 0, u1);
  const long u2 = findFrom(k, '_', u1 + 1);
  platform = part(k, u1 + 1, u2);
  // Nothing left for a version behind the second "_" (or an empty key).
  if (u2 + 2 > static_cast<long>(k.size())) return cFailed;
  // In "RELEASE_LINUX_V1R2B3" u2 is 13: the version digits start at 15, behind the "V", which is
  // skipped without a look. The search for "R" starts at 14, so the one in "RELEASE" is not taken
  // for the release mark.
  decodeNumbers(k, u2 + 2, u2 + 1, version, release, build);
  return 1;
}

unsigned pmRepoPackage::getVersionInfo(const char* text, unsigned& version, unsigned& release,
                                       unsigned& build) {
  version = release = build = 0;
  const std::string t(text ? text : "");
  if (t.empty()) return cFailed;
  // Position 1 skips the leading "V", whatever character stands there.
  decodeNumbers(t, 1, 1, version, release, build);
  return 1;
}

bool pmRepoPackage::isCanonicalKey(const char* key) {
  std::string platform, configuration, rebuilt;
  unsigned version = 0, release = 0, build = 0;
  // A null key fails here as an empty one, so the comparison with key at the end never sees null.
  if (getVersionInfo(key, platform, configuration, version, release, build) != 1) return false;
  if (platform.empty() || configuration.empty()) return false;
  if (makeVersionInfo(platform.c_str(), configuration.c_str(), version, release, build,
                      rebuilt) != 1)
    return false;
  // Rebuilding catches what the decoder lets pass: "RELEASE_LINUX_V01R0B0" comes back with
  // "V1R0B0" and is refused.
  return rebuilt == key;
}

// ---- the product's offer ---------------------------------------------------

unsigned pmRepoPackage::setVersion(const char* platform, const char* configuration,
                                   unsigned version, unsigned release, unsigned build) {
  std::string key;
  if (makeVersionInfo(platform, configuration, version, release, build, key) != 1) return cFailed;
  m_Versions.insert(key);
  return 0;
}

// Versions compare as (version, release, build) numbers: byte order would
// put V1R9B0 above V1R10B0. Keys that cannot be decoded never match.
unsigned pmRepoPackage::chooseHighest(const char* platform, const char* configuration,
                                      bool anyVersion, unsigned version, std::string& out) const {
  // Tells "nothing matched" from a real V0R0B0, which equals the initial value of best.
  bool found = false;
  std::tuple<unsigned, unsigned, unsigned> best;
  for (const std::string& key : m_Versions) {
    std::string keyPlatform, keyConfiguration;
    unsigned v, r, b;
    if (getVersionInfo(key.c_str(), keyPlatform, keyConfiguration, v, r, b) != 1) continue;
    if (keyPlatform != platform || keyConfiguration != configuration) continue;
    if (!anyVersion && v != version) continue;
    // The tuple compares release before build: for version 1, the keys V1R2B9, V1R3B0 and V2R0B0
    // give V1R3B0, as V2R0B0 is passed over above.
    const auto candidate = std::make_tuple(v, r, b);
    if (!found || best < candidate) best = candidate;
    found = true;
  }
  if (!found) return cFailed;
  out = versionText(std::get<0>(best), std::get<1>(best), std::get<2>(best));
  return 0;
}

unsigned pmRepoPackage::getCurrentVersion(const char* platform, const char* configuration,
                                          std::string& version) const {
  // The 0 is a filler, not looked at while anyVersion is true. Null texts become "" because a
  // std::string must not be compared with a null pointer.
  return chooseHighest(platform ? platform : "", configuration ? configuration : "", true, 0,
                       version);
}

unsigned pmRepoPackage::getCurrentPatch(const char* platform, unsigned version,
                                        const char* configuration, std::string& patch) const {
  return chooseHighest(platform ? platform : "", configuration ? configuration : "", false,
                       version, patch);
}

// ---- the index -------------------------------------------------------------

void pmRepositoryDir::setPackage(const char* name, const pmRepoPackage& package) {
  m_Packages[name ? name : ""] = package;
}

unsigned pmRepositoryDir::getCurrentVersion(const char* name, const char* platform,
                                            const char* configuration,
                                            std::string& version) const {
  // Null is looked up as "", the name setPackage stores it under. find, unlike operator[], adds no
  // entry for an unknown product.
  auto it = m_Packages.find(name ? name : "");
  if (it == m_Packages.end()) return pmRepoPackage::cFailed;
  return it->second.getCurrentVersion(platform, configuration, version);
}

unsigned pmRepositoryDir::getCurrentPatch(const char* name, const char* platform,
                                          const char* configuration, unsigned version,
                                          std::string& patch) const {
  auto it = m_Packages.find(name ? name : "");
  if (it == m_Packages.end()) return pmRepoPackage::cFailed;
  // Version and configuration change places here: the two getCurrentPatch methods take them in
  // different order.
  return it->second.getCurrentPatch(platform, version, configuration, patch);
}
