// Unpacking a package file into an operation's working folder, with the
// zip tool's own extraction: entries stay below the folder, set-id and
// sticky bits are dropped, a CRC mismatch fails the entry.
#include <sys/stat.h>

#include <string>

#include "pal/palexception.h"
#include "pal/trace.h"
#include "tavipmlib.h"

namespace {

using tavi::pal::utils::zipArchive;
using tavi::pal::utils::zipArchiveEnumerator;

// Finds the first entry that is neither a file nor a folder. A package holds
// nothing else; a link would be written as a file holding the link's text,
// with the link's mode 0777, and end up world-writable where it is installed.
class entryTypeCheck : public zipArchive::zipArchiveNotify {
 public:
  bool notify(eActivity, const char* name, const char*,
              const zipArchiveEnumerator* entry) const override {
    if (entry == nullptr) return true;
    const uint32_t type = entry->getMode() & S_IFMT;
    // No type at all is a file, as the extraction writes it.
    if (type == 0 || type == S_IFREG || type == S_IFDIR) return true;
    m_Refused = name != nullptr ? name : "";
    m_Found = true;
    return false;
  }
  bool error(eActivity, const char*, const char*, tavi::pal::eError, unsigned) const override {
    return false;
  }
  bool warn(eActivity, const char*, const char*, tavi::pal::eError) const override {
    return true;
  }
  // The name of the refused entry, when there is one.
  bool found(std::string& name) const {
    name = m_Refused;
    return m_Found;
  }

 private:
  mutable std::string m_Refused;
  mutable bool m_Found = false;
};

// Refuses the package before anything is written when an entry is of a
// type that cannot be installed. The refusal goes to the notifier's error
// like any failing entry; such an entry cannot be skipped, as the extraction
// would still write it.
void refuseOtherEntryTypes(const char* packageFile, const zipArchive::zipArchiveNotify& notifier,
                           tavi::pal::trace::Trace& trc) {
  entryTypeCheck check;
  zipArchive::enumArchive(packageFile, &check);
  std::string name;
  if (!check.found(name)) return;
  trc << tavi::pal::trace::error << "Entry " << name << " is neither a file nor a folder";
  trc.insertEndSection();
  const tavi::pal::utils::zipException refused(tavi::pal::cERR_ZIP_CREATEFILE);
  notifier.error(zipArchive::zipArchiveNotify::cACTIVITY_EXTRACT, name.c_str(), nullptr,
                 refused.error, refused.osError);
  throw refused;
}

}  // namespace

bool taviPMLib::flateClientNotifier::notify(eActivity, const char*, const char*,
                                            const zipArchiveEnumerator*) const {
  if (m_Shutdown == 0) return true;
  m_RetCode |= 2;
  return false;
}

// No failing entry is skipped: a package is used whole or not at all.
bool taviPMLib::flateClientNotifier::error(eActivity, const char*, const char*,
                                           tavi::pal::eError error, unsigned) const {
  m_RetCode |= static_cast<uint32_t>(error);
  return false;
}

bool taviPMLib::flateClientNotifier::warn(eActivity activity, const char*, const char*,
                                          tavi::pal::eError error) const {
  if (activity == cACTIVITY_EXTRACT || activity == cACTIVITY_ADD || activity == cACTIVITY_LIST)
    m_RetCode |= static_cast<uint32_t>(error);
  return true;
}

unsigned taviPMLib::extractPackage(const char* name, const char* packageFile,
                                   const char* targetDir, pmLibCallback* cb) const {
  TAVI_TRACE(trc, "taviPMLib", "extractPackage");
  report(cb, "ExtractingPackage", {name});
  pmLibCallback none = {nullptr, nullptr, nullptr};
  flateClientNotifier notifier(cb != nullptr ? *cb : none);
  try {
    refuseOtherEntryTypes(packageFile, notifier, trc);
    // Files of an earlier run into the same folder are replaced; no password.
    zipArchive::extractArchive(packageFile, targetDir, true, nullptr, &notifier);
  } catch (const tavi::pal::palException& e) {
    report(cb, "ErrorExtractingPackage", {pmFailureText(e), packageFile, targetDir});
    trc << tavi::pal::trace::error << "Error " << e.error << " (" << e.osError << ") unpacking "
        << (packageFile ? packageFile : "") << " into " << (targetDir ? targetDir : "");
    trc.insertEndSection();
    return static_cast<unsigned>(e.error);
  }
  return 0;
}
