// Unpacking a package file into an operation's working folder, with the
// zip tool's own extraction: entries stay below the folder, set-id and
// sticky bits are dropped, a CRC mismatch fails the entry.
#include "pal/palexception.h"
#include "pal/trace.h"
#include "tavipmlib.h"

namespace {

using tavi::pal::utils::zipArchive;
using tavi::pal::utils::zipArchiveEnumerator;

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
    // Files of an earlier run into the same folder are replaced; no password.
    zipArchive::extractArchive(packageFile, targetDir, true, nullptr, &notifier);
  } catch (const tavi::pal::palException& e) {
    report(cb, "ErrorExtractingPackage", {e.osError, packageFile, targetDir});
    trc << tavi::pal::trace::error << "Error " << e.error << " (" << e.osError << ") unpacking "
        << (packageFile ? packageFile : "") << " into " << (targetDir ? targetDir : "");
    trc.insertEndSection();
    return static_cast<unsigned>(e.error);
  }
  return 0;
}
