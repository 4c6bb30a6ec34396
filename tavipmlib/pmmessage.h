// Messages of the package manager library: every report to the caller is a
// message of the message library, built, handed to one callback and
// destroyed right after.
#ifndef TAVIPM_PMMESSAGE_H
#define TAVIPM_PMMESSAGE_H

#include <initializer_list>
#include <string>

#include "ovureuse/ovureuse.h"
#include "pal/palexception.h"

// Owns one variable list of the message library.
class ovuReuseMsgVar {
 public:
  ovuReuseMsgVar();
  ~ovuReuseMsgVar();
  ovuReuseMsgVar(const ovuReuseMsgVar&) = delete;
  ovuReuseMsgVar& operator=(const ovuReuseMsgVar&) = delete;

  void add(const char* text);
  // Numbers travel as unsigned decimal text: all bits set is 4294967295.
  void add(unsigned value);
  const taviOVUREUSE_MsgVar* handle() const { return m_Handle; }

 private:
  taviOVUREUSE_MsgVar* m_Handle = nullptr;
};

// Owns one message of the message library.
class ovuReuseMsg {
 public:
  ovuReuseMsg(const char* resource, const char* id, const ovuReuseMsgVar& vars,
              taviOVUREUSE_Msg::eType type, unsigned long line = 0, const char* field = nullptr);
  // Error (type 4) and progress (type 1) forms.
  static ovuReuseMsg error(const char* resource, const char* id, const ovuReuseMsgVar& vars) {
    return ovuReuseMsg(resource, id, vars, taviOVUREUSE_Msg::cError);
  }
  static ovuReuseMsg progress(const char* resource, const char* id, const ovuReuseMsgVar& vars) {
    return ovuReuseMsg(resource, id, vars, taviOVUREUSE_Msg::cInfo);
  }
  ovuReuseMsg(ovuReuseMsg&& other) noexcept : m_Handle(other.m_Handle) { other.m_Handle = nullptr; }
  ~ovuReuseMsg();
  ovuReuseMsg(const ovuReuseMsg&) = delete;
  ovuReuseMsg& operator=(const ovuReuseMsg&) = delete;

  const taviOVUREUSE_Msg* handle() const { return m_Handle; }

 private:
  taviOVUREUSE_Msg* m_Handle = nullptr;
};

// One variable of a report: a text or a number.
class pmMsgArg {
 public:
  pmMsgArg(const char* text) : m_Text(text ? text : "") {}
  pmMsgArg(const std::string& text) : m_Text(text) {}
  pmMsgArg(unsigned value) : m_Text(std::to_string(value)) {}
  pmMsgArg(int value) : m_Text(std::to_string(static_cast<unsigned>(value))) {}
  pmMsgArg(unsigned long value) : m_Text(std::to_string(value)) {}
  pmMsgArg(unsigned long long value) : m_Text(std::to_string(value)) {}
  const char* c_str() const { return m_Text.c_str(); }

 private:
  std::string m_Text;
};
using pmMsgArgs = std::initializer_list<pmMsgArg>;

// The failure of an exception as a message shows it: the operating-system
// error number with its text ("111 (connection refused)"; a resolver's
// failure with the resolver's text), else the system's own code with its
// short text, so that no message shows "4294967295".
std::string pmFailureText(const tavi::pal::palException& e);
// An operating-system error number as messages show it: "2 (no such file or
// directory)".
std::string pmOsErrorText(unsigned err);
// The code an operation returns for the failure: the operating-system error
// when there is one, else the system's own code (never the refusal value).
unsigned pmFailureCode(const tavi::pal::palException& e);
// Why a configuration file could not be read: the XML parser's code, or in
// words when the parse gives none (0xFFFFFFFF).
std::string pmParseFailureText(const char* path, unsigned parsed);

// Why text cannot be recorded in the system's XML files, in words to follow
// its name ("is not UTF-8", "holds a control character ..."), or "" when it
// can.
std::string pmUnrecordableReason(const std::string& text);
// A name as a message shows it: every byte that is no printable UTF-8 (a
// control character, a byte of no valid sequence) as \xNN, so a name can
// neither hide nor drive the terminal it is printed on.
std::string pmPrintableName(const std::string& name);

// The fixed type of a message identifier of the library; 0 for an unknown one.
unsigned pmMessageType(const char* id);
// Every identifier the library sends, null-terminated (for the resource check).
const char* const* pmMessageIds();

#endif  // TAVIPM_PMMESSAGE_H
