// Writes a parsed uri as one line, so tables of cases can name the whole
// expected result: "S" scheme, "A" user:password@host:port, "P" abs/rel
// (with "1" for a single name) and [segments], "Q" pairs in order, "F".
#ifndef TAVI_TESTS_HTTP_URI_TEST_H
#define TAVI_TESTS_HTTP_URI_TEST_H

#include <map>
#include <string>

#include "pal/uri.h"
#include "pal/uriparser.h"

namespace tavitest {

inline std::string describeQuery(const tavi::pal::inet::util::uriQuery& q) {
  std::string out;
  std::map<std::string, size_t> next;
  for (const std::string& name : q.getOrder()) {
    const auto& values = q.parameters.at(name);
    if (!out.empty()) out += "&";
    out += name + "=" + values.at(next[name]++);
  }
  return out;
}

inline std::string describe(const tavi::pal::inet::util::uri& u) {
  std::string out;
  auto add = [&out](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
  if (u.scheme.present) add("S" + u.scheme.name);
  if (u.authority.present)
    add("A" + u.authority.user + ":" + u.authority.password + "@" + u.authority.host + ":" +
        u.authority.port);
  if (u.path.present) {
    std::string p = u.path.relative ? "Prel" : "Pabs";
    if (u.path.singleName) p += "1";
    for (const std::string& s : u.path.segments) p += "[" + s + "]";
    add(p);
  }
  if (u.query.present) add("Q" + describeQuery(u.query));
  if (u.fragment.present) add("F" + u.fragment.text);
  return out;
}

// The description of a parse, or "FAIL".
inline std::string parsed(const char* text) {
  tavi::pal::inet::util::uri u;
  if (!tavi::pal::inet::util::uriParser::parseURI(text, u)) return "FAIL";
  return describe(u);
}

}  // namespace tavitest

#endif  // TAVI_TESTS_HTTP_URI_TEST_H
