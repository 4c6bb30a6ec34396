// The host facts that name package files and database entries and give the
// fixed values of directory parameters. Read afresh at every call.
#include "pal/palutils.h"
#include "tavipmlib.h"

int taviPMLib::determineOSPlatform(std::string& out) {
  out = tavi::pal::is64BitOS() ? "LIN64" : "LIN32";
  return 0;
}

int taviPMLib::determineOSProgramDir(std::string& out) {
  out = tavi::pal::is64BitOS() ? "/usr/lib64" : "/usr/lib";
  return 0;
}

int taviPMLib::determineOSDataDir(std::string& out) {
  out = "/var";
  return 0;
}

int taviPMLib::determineDefaultDBDir(std::string& out) {
  std::string data;
  determineOSDataDir(data);
  out = data;
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  out += "zentravo/tavipm/db";
  return 0;
}
