// The parsed form of a URI. Every component is held percent-decoded, with a
// flag that tells whether the text carried it; the composer encodes again.
#ifndef TAVI_PAL_URI_H
#define TAVI_PAL_URI_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavi {
namespace pal {
namespace inet {
namespace util {

class uriScheme {
 public:
  // Indexes the scheme and default-port tables.
  enum eScheme {
    cFile = 0,
    cFtp = 1,
    cGopher = 2,
    cHttp = 3,
    cHttps = 4,
    cMailto = 5,
    cNews = 6,
    cLdap = 7,
    cLdaps = 8,
    cInvalid = 9
  };
  static const size_t cSchemeCount = 10;

  static const char* getName(eScheme scheme);
  // Ports are texts throughout the HTTP client; "" for a scheme without one.
  static const char* getDefaultPort(eScheme scheme);
  // The table entry whose name equals name without regard to case, among the
  // real schemes ("file" to "ldaps"); cInvalid when none does.
  static eScheme lookup(const char* name);

  std::string name;  // lower-case after a parse
  bool present = false;
};

class uriAuthority {
 public:
  // What a request line and a Host field may carry: a host without control
  // characters, blanks, "/" or "@", and a port that is empty or all digits
  // up to 65535. Decoded escapes could otherwise smuggle such bytes in.
  static bool isRequestHost(const std::string& host);
  static bool isRequestPort(const std::string& port);

  std::string user;
  std::string password;
  std::string host;  // lower-case after a parse; an IPv6 literal keeps its brackets
  std::string port;  // as written, empty when none was written
  bool present = false;
};

class uriPath {
 public:
  // Appends one decoded segment (null as empty); "." and ".." are kept and
  // resolved only when composing.
  void addSegment(const char* segment);

  std::vector<std::string> segments;  // empty segments kept
  bool present = false;
  bool singleName = false;  // the text held no separator at all
  bool relative = false;    // the text did not begin with a separator
};

class uriQuery {
 public:
  typedef std::unordered_map<std::string, std::vector<std::string>> tParameters;

  // Appends value (null as empty) to the values of name and marks the query
  // present.
  void addParameter(const char* name, const char* value);
  void clear();

  // The parameters in the order they were added: every name once per value.
  // The k-th occurrence of a name stands for its k-th value.
  const std::vector<std::string>& getOrder() const { return m_Order; }

  tParameters parameters;
  bool present = false;

 private:
  std::vector<std::string> m_Order;
};

class uriFragment {
 public:
  std::string text;
  bool present = false;
};

class uri {
 public:
  // Back to the state of a default-constructed uri.
  void clear();

  uriScheme scheme;
  uriAuthority authority;
  uriPath path;
  uriQuery query;
  uriFragment fragment;
};

}  // namespace util
}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_URI_H
