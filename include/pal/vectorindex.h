// A vector in order of first addition with a hash index from each element's
// id to its position. Adding an element whose id is known replaces it in
// place, so positions and element addresses survive a replacement.
#ifndef TAVI_PAL_VECTORINDEX_H
#define TAVI_PAL_VECTORINDEX_H

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavi {
namespace pal {

// T needs copy construction, copy assignment and a getId() that gives a
// NUL-terminated id, never null, or a string. Ids compare as byte strings.
// The index holds each id's hash, not a copy of it: lists of many
// thousand elements with long ids are held once.
template <class T>
class vectorIndex {
 public:
  vectorIndex() = default;
  vectorIndex(const vectorIndex& other) = default;
  vectorIndex(vectorIndex&& other) = default;
  vectorIndex& operator=(const vectorIndex& other) = default;
  vectorIndex& operator=(vectorIndex&& other) = default;
  ~vectorIndex() = default;

  // Position of the element: the old one for a known id, else the new last.
  size_t add(const T& elem) {
    size_t hash = 0, pos = 0;
    {
      // elem's id may be made on request: it lives for this block only.
      const auto id = elem.getId();
      const std::string_view view(id);
      hash = hashOf(view);
      pos = find(hash, view);
    }
    if (pos != cNone) {
      m_Vector[pos] = elem;
      return pos;
    }
    pos = m_Vector.size();
    m_Vector.push_back(elem);
    try {
      m_Index.emplace(hash, pos);
    } catch (...) {
      m_Vector.pop_back();  // keep vector and index the same size
      throw;
    }
    return pos;
  }

  size_t size() const { return m_Vector.size(); }

  // Room for count elements: adding up to that many moves none.
  void reserve(size_t count) {
    m_Vector.reserve(count);
    m_Index.reserve(count);
  }

  // No bound check: the caller keeps pos below size().
  const T& operator[](size_t pos) const { return m_Vector[pos]; }

  // Null for a null or unknown id.
  const T* lookup(const char* id) const {
    if (id == nullptr) return nullptr;
    const std::string_view view(id);
    const size_t pos = find(hashOf(view), view);
    return pos == cNone ? nullptr : &m_Vector[pos];
  }

  void clear() {
    m_Vector.clear();
    m_Index.clear();
  }

 private:
  static constexpr size_t cNone = static_cast<size_t>(-1);

  static size_t hashOf(std::string_view id) { return std::hash<std::string_view>()(id); }

  size_t find(size_t hash, std::string_view id) const {
    const auto range = m_Index.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
      const auto other = m_Vector[it->second].getId();
      if (std::string_view(other) == id) return it->second;
    }
    return cNone;
  }

  std::vector<T> m_Vector;
  std::unordered_multimap<size_t, size_t> m_Index;
};

}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_VECTORINDEX_H
