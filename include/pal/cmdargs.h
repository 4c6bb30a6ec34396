// Sorts a program's argument vector into registered positional parameters
// and options. It knows no commands or help texts.
#ifndef TAVI_PAL_CMDARGS_H
#define TAVI_PAL_CMDARGS_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace util {

class CmdArgs {
 public:
  struct cmdParameter {
    explicit cmdParameter(const char* n) : name(n ? n : "") {}
    bool operator==(const cmdParameter& o) const { return name == o.name; }
    // The value at index, or a shared empty text past the last value.
    const std::string& getParameterValue(size_t index) const;

    std::string name;  // "*" collects every surplus positional word
    std::vector<std::string> values;
  };

  struct cmdOption {
    bool hasValue = false;
    bool isSet = false;
    std::string value;
  };

  // A name already registered keeps its first registration.
  void registerOption(const char* name, bool hasValue);
  void registerParameter(const char* name);

  // Throws palException 60502 (unknown option) or 60503 (surplus positional
  // word) in strict mode, with the argument's position and text as detail.
  void parseArgs(int argc, const char** argv, bool allowUnknown, bool stripQuotes);

  const char* getParameter(const char* name, size_t index) const;
  const char* getOptionParameter(const char* name) const;
  bool isOptionSet(const char* name) const;
  const std::string& getProgramPath() const { return m_ProgramPath; }

 private:
  const cmdParameter* findParameter(const char* name) const;
  void takeOption(int& i, int argc, const char** argv, bool allowUnknown, bool stripQuotes);
  void takePositional(size_t& cursor, int i, const char** argv, bool allowUnknown,
                      bool stripQuotes);

  std::vector<cmdParameter> m_Parameters;
  std::map<std::string, cmdOption> m_Options;
  std::string m_ProgramPath;
};

// Prints what a parse failure of CmdArgs means ("Error: " code, then the
// option or parameter it concerns) and returns the code as the exit status.
uint32_t printParseError(std::ostream& out, const palException& e);

}  // namespace util
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_CMDARGS_H
