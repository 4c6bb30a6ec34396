/*
 * Converts and cleans short texts, words system errors for messages, and asks the system about the
 * machine and the running program.
 */
#include "pal/palutils.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>

#include "pal/palexception.h"

namespace tavi {
namespace pal {

uint32_t TSTRToInt(const char* text) {
  std::istringstream in(text ? text : "");
  in.imbue(std::locale::classic());
  unsigned int value = 0;
  in >> value;
  // "12abc" gives 12 and "-1" wraps to 4294967295, while "4294967296" overflows and throws.
  if (in.fail()) throw palException(cERR_CONVERSION);
  return value;
}

void toLowerCase(const char* text, std::string& out) {
  out.clear();
  if (text == nullptr) return;
  std::locale loc;
  for (const char* p = text; *p != '\0'; ++p) out.push_back(std::tolower(*p, loc));
}

std::string inSentence(const char* text) {
  std::string shown = text != nullptr ? text : "";
  // A second capital marks an abbreviation, which keeps its case, as does a single letter.
  if (shown.size() > 1 && shown[0] >= 'A' && shown[0] <= 'Z' && !(shown[1] >= 'A' && shown[1] <= 'Z'))
    shown[0] = static_cast<char>(shown[0] - 'A' + 'a');
  return shown;
}

std::string osErrorWords(unsigned err) {
  // cNoOSError also leaves here, as plain "4294967295".
  if (err == 0 || err > 4095) return std::to_string(err);
  char buffer[256];
  // This strerror_r returns the text's address, which need not be buffer, so the result is used.
  return std::to_string(err) + " (" +
         inSentence(strerror_r(static_cast<int>(err), buffer, sizeof buffer)) + ")";
}

void safeTSTRToSTR7(const char* text, std::string& out) {
  if (text == nullptr)
    out.clear();
  else
    out = text;
}

void maskControlChars(std::string& text) {
  // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be
  // masked.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
}

bool is64BitOS() {
  struct utsname u;
  if (uname(&u) != 0) return false;
  return std::string(u.machine) == "x86_64";
}

namespace ipc {

void getProcessFileName(std::string& out) {
  out.clear();
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
  char buf[1024];
  ssize_t n = readlink(link, buf, sizeof buf);
  // readlink writes no terminating zero, so the length must come from n.
  if (n > 0) out.assign(buf, static_cast<size_t>(n));
}

}  // namespace ipc

// Runs once for each source file including the header, as each has its own static instance.
palRandom::palRandom() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

}  // namespace pal
}  // namespace tavi
