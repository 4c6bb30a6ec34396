#include "pal/fileadminpattern.h"

namespace tavi {
namespace pal {
namespace fileadmin {

namespace {

bool isWildcard(char c) { return c == '*' || c == '?'; }

// A star with no literal text behind it ends the match at once.
bool isLoneStar(const char* p) { return *p == '*' && (p[1] == '\0' || isWildcard(p[1])); }

}  // namespace

bool isMatchingPattern(const char* name, const char* pattern) {
  if (name == nullptr || pattern == nullptr || *pattern == '\0') return false;
  const char* n = name;
  const char* p = pattern;
  // Where to resume when the text after the last star fails: the star is
  // then made to take one more character of the name.
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*n != '\0') {
    if (*p == '*') {
      if (isLoneStar(p)) return true;
      starPattern = ++p;
      starName = n;
      continue;
    }
    if (*p != '\0' && (*p == '?' || *p == *n)) {
      ++p;
      ++n;
      continue;
    }
    if (starPattern == nullptr) return false;
    p = starPattern;
    n = ++starName;
  }
  // The name is used up: only a lone star may be left of the pattern.
  return *p == '\0' || isLoneStar(p);
}

int findAdjacentWildcards(const char* pattern) {
  if (pattern == nullptr) return -1;
  for (int i = 1; pattern[i - 1] != '\0' && pattern[i] != '\0'; ++i)
    if (isWildcard(pattern[i - 1]) && isWildcard(pattern[i])) return i;
  return -1;
}

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi
