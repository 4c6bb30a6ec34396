// Small text and platform helpers shared across the PAL.
#ifndef TAVI_PAL_PALUTILS_H
#define TAVI_PAL_PALUTILS_H

#include <cstdint>
#include <string>

namespace tavi {
namespace pal {

// Reads an unsigned 32-bit decimal number the way a stream extraction does:
// leading blanks and one sign allowed, trailing text ignored. Throws
// palException(cERR_CONVERSION) when no number can be read.
uint32_t TSTRToInt(const char* text);

// Lower-cases text by the global locale; a null text gives an empty out.
void toLowerCase(const char* text, std::string& out);

// Copies a C text; a null text gives an empty out.
void safeTSTRToSTR7(const char* text, std::string& out);

// Replaces each control character of text (below 0x20, and DEL) with "?":
// a text that comes from elsewhere (a server, a package) cannot drive the
// terminal it is printed on with escape sequences.
void maskControlChars(std::string& text);

// A system text as part of a sentence: "No such file" -> "no such file",
// while "I/O error" stays as it is.
std::string inSentence(const char* text);

// "28 (no space left on device)": an error number and the system's words
// for it; the number alone when it is 0 or beyond the system's numbers.
std::string osErrorWords(unsigned err);

// True when uname reports the machine "x86_64".
bool is64BitOS();

namespace ipc {
// Path of the running program, from /proc; empty when unreadable.
void getProcessFileName(std::string& out);
}  // namespace ipc

// Seeds the C random generator at load time; minizip draws from it.
class palRandom {
 public:
  palRandom();
};
static palRandom g_palRandomInitializer;

}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_PALUTILS_H
