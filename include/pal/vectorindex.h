// A vector in order of first addition with a hash index from each element's
// id to its position. Adding an element whose id is known replaces it in
// place, so positions and element addresses survive a replacement.
#ifndef TAVI_PAL_VECTORINDEX_H
#define TAVI_PAL_VECTORINDEX_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavi {
namespace pal {

// T needs copy construction, copy assignment and a getId() that gives a
// NUL-terminated id, never null. Ids compare as byte strings.
template <class T>
class vectorIndex {
 public:
  vectorIndex() = default;
  vectorIndex(const vectorIndex& other) { addAll(other); }
  ~vectorIndex() = default;

  vectorIndex& operator=(const vectorIndex& other) {
    // Clearing first would empty the source too when both are one object.
    if (this == &other) return *this;
    clear();
    addAll(other);
    return *this;
  }

  // Position of the element: the old one for a known id, else the new last.
  size_t add(const T& elem) {
    std::string id(elem.getId());
    auto it = m_Index.find(id);
    if (it != m_Index.end()) {
      m_Vector[it->second] = elem;
      return it->second;
    }
    size_t pos = m_Vector.size();
    m_Vector.push_back(elem);
    try {
      m_Index.emplace(std::move(id), pos);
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
    auto it = m_Index.find(id);
    return it == m_Index.end() ? nullptr : &m_Vector[it->second];
  }

  void clear() {
    m_Vector.clear();
    m_Index.clear();
  }

 private:
  void addAll(const vectorIndex& other) {
    for (const T& elem : other.m_Vector) add(elem);
  }

  std::vector<T> m_Vector;
  std::unordered_map<std::string, size_t> m_Index;
};

}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_VECTORINDEX_H
