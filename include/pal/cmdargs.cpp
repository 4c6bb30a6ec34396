/*
 * Splits an argument vector into options and positional words in one left-to-right pass. The names
 * must be registered first, because parseArgs matches words against m_Options and fills
 * m_Parameters in the order of registration. takeOption may consume the following word as a value,
 * while takePositional moves a cursor through the parameters. The getters then read the stored
 * results, and printParseError turns a strict-mode refusal into text and an exit status.
 */
#include "pal/cmdargs.h"

#include <algorithm>

#include "pal/palexception.h"

namespace tavi {
namespace pal {
namespace util {

namespace {

// Strips one outer pair only; the size test keeps a lone quote character whole.
std::string unquote(const char* text, bool stripQuotes) {
  std::string s(text ? text : "");
  if (stripQuotes && s.size() >= 2 && s.front() == '"' && s.back() == '"')
    s = s.substr(1, s.size() - 2);
  return s;
}

[[noreturn]] void refuse(eError code, int position, const char* arg) {
  const std::string pos = std::to_string(position);
  throw palException(code, cNoOSError, pos.c_str(), arg);
}

}  // namespace

const std::string& CmdArgs::cmdParameter::getParameterValue(size_t index) const {
  static const std::string m_strEmptyValue;
  return index < values.size() ? values[index] : m_strEmptyValue;
}

void CmdArgs::registerOption(const char* name, bool hasValue) {
  cmdOption opt;
  opt.hasValue = hasValue;
  m_Options.emplace(name ? name : "", opt);
}

void CmdArgs::registerParameter(const char* name) {
  if (findParameter(name) == nullptr) m_Parameters.emplace_back(name);
}

const CmdArgs::cmdParameter* CmdArgs::findParameter(const char* name) const {
  auto it = std::find(m_Parameters.begin(), m_Parameters.end(), cmdParameter(name));
  return it == m_Parameters.end() ? nullptr : &*it;
}

void CmdArgs::parseArgs(int argc, const char** argv, bool allowUnknown, bool stripQuotes) {
  if (argc < 1 || argv == nullptr) return;
  m_ProgramPath = argv[0] ? argv[0] : "";
  size_t cursor = 0;
  for (int i = 1; i < argc; ++i) {
    // A lone "-" also counts as an option, with the empty name, and so does a negative number that
    // no option takes as its value.
    if (argv[i] != nullptr && argv[i][0] == '-')
      takeOption(i, argc, argv, allowUnknown, stripQuotes);
    else
      takePositional(cursor, i, argv, allowUnknown, stripQuotes);
  }
}

void CmdArgs::takeOption(int& i, int argc, const char** argv, bool allowUnknown,
                         bool stripQuotes) {
  const std::string name(argv[i] + 1);
  auto it = m_Options.find(name);
  const bool last = i + 1 >= argc || argv[i + 1] == nullptr;
  if (it == m_Options.end()) {
    if (!allowUnknown) refuse(cERR_CMD_UNKNOWNOPTION, i, argv[i]);
    cmdOption opt;
    // An unknown option takes the next word unless that starts with '-'. The choice is stored, so
    // after "-x -y" a later "-x 5" leaves 5 as a positional word.
    opt.hasValue = !last && argv[i + 1][0] != '-';
    it = m_Options.emplace(name, opt).first;
  }
  cmdOption& opt = it->second;
  opt.isSet = true;
  if (!opt.hasValue) return;
  // With no word left, the option still counts as set but its value is empty, so
  // getOptionParameter gives null.
  if (last) {
    opt.value.clear();
    return;
  }
  // A registered option takes the next word even when it starts with '-'; advancing i keeps
  // parseArgs from reading that word again.
  opt.value = unquote(argv[++i], stripQuotes);
}

void CmdArgs::takePositional(size_t& cursor, int i, const char** argv, bool allowUnknown,
                             bool stripQuotes) {
  if (cursor >= m_Parameters.size()) {
    if (allowUnknown) return;
    refuse(cERR_CMD_UNEXPECTEDPARAM, i, argv[i] ? argv[i] : "");
  }
  cmdParameter& p = m_Parameters[cursor];
  std::string value = unquote(argv[i], stripQuotes);
  if (p.name == "*") {
    // The cursor stays here, so this parameter takes every later positional word, and parameters
    // registered after it get none.
    p.values.push_back(value);
    return;
  }
  if (p.values.empty())
    p.values.push_back(value);
  else
    p.values[0] = value;
  ++cursor;
}

const char* CmdArgs::getParameter(const char* name, size_t index) const {
  const cmdParameter* p = findParameter(name);
  if (p == nullptr || p->getParameterValue(0).empty()) return nullptr;
  // An index past the last value gives an empty text, not null; null means the first value is
  // absent or empty.
  return p->getParameterValue(index).c_str();
}

const char* CmdArgs::getOptionParameter(const char* name) const {
  auto it = m_Options.find(name ? name : "");
  if (it == m_Options.end() || it->second.value.empty()) return nullptr;
  return it->second.value.c_str();
}

bool CmdArgs::isOptionSet(const char* name) const {
  auto it = m_Options.find(name ? name : "");
  return it != m_Options.end() && it->second.isSet;
}

uint32_t printParseError(std::ostream& out, const palException& e) {
  std::string detail;
  if (!e.details.empty()) detail = e.details[0].name + " " + e.details[0].value;
  out << std::endl << "Error: " << e.error << std::endl;
  switch (e.error) {
    case cERR_CMD_NOVALUE:
      out << (detail.empty() ? "Option expected Parameter!"
                             : "The option " + detail + " expected a parameter!")
          << std::endl;
      break;
    case cERR_CMD_UNKNOWNOPTION:
      out << (detail.empty() ? "Option unknown!" : "The option " + detail + " is unknown!")
          << std::endl;
      break;
    case cERR_CMD_UNEXPECTEDPARAM:
      out << (detail.empty() ? "Parameter unknown!" : "The parameter " + detail + " is unknown!")
          << std::endl;
      break;
    default:
      break;
  }
  return static_cast<uint32_t>(e.error);
}

}  // namespace util
}  // namespace pal
}  // namespace tavi
