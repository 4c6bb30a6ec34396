// The wildcard matcher of file searches: '*' any run of characters, '?'
// exactly one; every other character matches itself, case-sensitively.
// A star directly followed by another wildcard or by the end of the pattern
// accepts the rest of the name whatever follows in the pattern.
#ifndef TAVI_PAL_FILEADMINPATTERN_H
#define TAVI_PAL_FILEADMINPATTERN_H

namespace tavi {
namespace pal {
namespace fileadmin {

// False for a null name or pattern and for an empty pattern.
bool isMatchingPattern(const char* name, const char* pattern);

// Position of the second of two adjacent wildcards, or -1 when there is none.
int findAdjacentWildcards(const char* pattern);

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_FILEADMINPATTERN_H
