// How the HTTP client's objects name each other in trace texts:
// "{type:" class ":" address as an unsigned decimal number "}".
#ifndef TAVI_PAL_HTTPTRACEREF_H
#define TAVI_PAL_HTTPTRACEREF_H

#include <cstdint>
#include <string>

namespace tavi {
namespace pal {
namespace inet {

inline std::string traceRef(const char* type, const void* object) {
  return std::string("{type:") + type + ":" +
         std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(object))) +
         "}";
}

}  // namespace inet
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_HTTPTRACEREF_H
