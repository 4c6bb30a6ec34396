#include "pal/xmlwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/XMLFormatter.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUniDefs.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pal/fileadminops.h"
#include "pal/trace.h"
#include "pal/xercesglue.h"

namespace tavi {
namespace pal {

namespace {

struct SerializerDeleter {
  void operator()(xercesc::DOMLSSerializer* s) const { s->release(); }
};
struct OutputDeleter {
  void operator()(xercesc::DOMLSOutput* o) const { o->release(); }
};

// Gathers the serialiser's many small pieces (dozens per element) and
// writes them to a descriptor in large ones, so an entry of thousands of
// elements costs a few write() calls. Keeps the first error, that of the
// last flush included. Xerces' own file target closes its stream in its
// destructor and drops any error there, which would let a truncated file
// pass as written.
class fdFormatTarget : public xercesc::XMLFormatTarget {
 public:
  explicit fdFormatTarget(int fd) : m_Fd(fd) { m_Buffer.reserve(cBufferSize); }
  void writeChars(const XMLByte* data, XMLSize_t count, xercesc::XMLFormatter*) override {
    if (m_Buffer.size() + count > cBufferSize) flush();
    if (count >= cBufferSize)
      writeAll(data, count);
    else
      m_Buffer.insert(m_Buffer.end(), data, data + count);
  }
  void flush() override {
    writeAll(m_Buffer.data(), m_Buffer.size());
    m_Buffer.clear();
  }
  int error() const { return m_Errno; }

 private:
  static const size_t cBufferSize = 1 << 20;

  void writeAll(const XMLByte* data, size_t count) {
    while (count > 0 && m_Errno == 0) {
      const ssize_t n = ::write(m_Fd, data, count);
      if (n < 0) {
        if (errno != EINTR) m_Errno = errno;
        continue;
      }
      data += n;
      count -= static_cast<size_t>(n);
    }
  }

  int m_Fd;
  int m_Errno = 0;
  std::vector<XMLByte> m_Buffer;
};

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode the file would get if written in place: that of the file it
// replaces, or the usual mode for a new file under the process's umask
// (read by setting it back at once: the system starts no threads).
mode_t targetMode(const char* path) {
  struct stat st;
  if (::stat(path, &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

// Pretty-printed UTF-8 serialisation of document into the file at path: 0,
// the OS error of a write, or -1.
int serialise(xercesc::DOMDocument* document, int fd, const std::string& path,
               trace::Trace& trc) {
  static const XMLCh kLS[] = {'L', 'S', 0};
  static const XMLCh kUTF8[] = {'U', 'T', 'F', '-', '8', 0};
  try {
    xercesc::DOMImplementation* impl =
        xercesc::DOMImplementationRegistry::getDOMImplementation(kLS);
    if (impl == nullptr) return -1;
    std::unique_ptr<xercesc::DOMLSSerializer, SerializerDeleter> serializer(
        impl->createLSSerializer());
    xercesc::DOMConfiguration* config = serializer->getDomConfig();
    if (config->canSetParameter(xercesc::XMLUni::fgDOMWRTDiscardDefaultContent, true))
      config->setParameter(xercesc::XMLUni::fgDOMWRTDiscardDefaultContent, true);
    config->setParameter(xercesc::XMLUni::fgDOMWRTFormatPrettyPrint, true);

    std::unique_ptr<xercesc::DOMLSOutput, OutputDeleter> output(impl->createLSOutput());
    fdFormatTarget target(fd);
    output->setByteStream(&target);
    output->setEncoding(kUTF8);
    const bool written = serializer->write(document, output.get());
    // What is still held back reaches the file here, and so may its error;
    // the serialiser flushes too, but nothing here depends on it.
    target.flush();
    if (!written || target.error() != 0) {
      trc << trace::exception << "Serialising the document into " << path << " failed";
      if (target.error() != 0) trc << ": " << std::strerror(target.error());
      trc.insertEndSection();
      return target.error() != 0 ? target.error() : -1;
    }
    return 0;
  } catch (const xercesc::XMLException& e) {
    std::string text;
    safeXMLCHToTSTR(e.getMessage(), text);
    trc << trace::exception << "Writing " << path << " failed: " << text;
  } catch (const xercesc::DOMException& e) {
    std::string text;
    safeXMLCHToTSTR(e.getMessage(), text);
    trc << trace::exception << "Writing " << path << " failed: " << text;
  } catch (...) {
    trc << trace::exception << "Writing " << path << " failed with an unknown exception";
  }
  trc.insertEndSection();
  return -1;
}

// Makes the rename itself survive a crash.
void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace {

// The temporary file beside path, filled by fill, synced and renamed over
// path; on any failure path is left as it was and the temporary file goes.
// fill returns 0, the OS error that stopped it, or -1 without one. Returns
// 0, or -1 with errno the OS error that failed the write (0 when none did).
int writeReplacing(const char* path, trace::Trace& trc,
                   const std::function<int(int fd, const std::string& temp)>& fill) {
  // A linked file is replaced where it really lies; the link stays.
  const std::string target = fileadmin::replacementTarget(path);
  std::string temp = target + ".tmpXXXXXX";
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    trc << trace::exception << "Cannot create a temporary file for " << target << ": "
        << std::strerror(err);
    trc.insertEndSection();
    errno = err;
    return -1;
  }
  const int filled = fill(fd, temp);
  int err = filled > 0 ? filled : 0;
  bool ok = filled == 0;
  if (ok && ::fchmod(fd, targetMode(target.c_str())) != 0) ok = false, err = errno;
  if (ok && ::fsync(fd) != 0) ok = false, err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    trc << trace::exception << "Writing " << target << " failed; it is left as it was";
    if (err != 0) trc << ": " << std::strerror(err);
    trc.insertEndSection();
    ::unlink(temp.c_str());
    errno = err;
    return -1;
  }
  syncDirectory(directoryOf(target));
  return 0;
}

}  // namespace

int xmlWriteDocument(xercesc::DOMDocument* document, const char* path) {
  TAVI_TRACE(trc, "xmlwriter", "xmlWriteDocument");
  if (document == nullptr || path == nullptr || *path == 0) {
    errno = 0;
    return -1;
  }
  return writeReplacing(path, trc, [&](int fd, const std::string& temp) {
    return serialise(document, fd, temp, trc);
  });
}

int xmlWriteDocumentTo(xercesc::DOMDocument* document, int fd) {
  TAVI_TRACE(trc, "xmlwriter", "xmlWriteDocumentTo");
  if (document == nullptr || fd < 0) return -1;
  return serialise(document, fd, "descriptor " + std::to_string(fd), trc);
}

// ---- the streaming writer ---------------------------------------------------

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

// True when the UTF-16 text holds only characters XML 1.0 can carry.
bool xmlCharacters(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x20) {
      if (c != 0x9 && c != 0xA && c != 0xD) return false;
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ASCII is judged byte by byte; anything else must convert as UTF-8, as
// building a tree of it would.
xmlTextFault xmlTextCheck(const std::string& value) {
  bool ascii = true;
  for (unsigned char c : value) {
    if (c >= 0x80) ascii = false;
    else if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) return xmlTextFault::uncarriedCharacter;
  }
  if (ascii) return xmlTextFault::none;
  std::u16string wide;
  safeTSTRToXMLCH(value.c_str(), wide);
  if (wide.empty()) return xmlTextFault::notUtf8;
  return xmlCharacters(wide) ? xmlTextFault::none : xmlTextFault::uncarriedCharacter;
}

xmlStreamWriter::xmlStreamWriter(std::function<bool(const char*, size_t)> out)
    : m_Out(std::move(out)) {
  put(kDeclaration, sizeof kDeclaration - 1);
}

void xmlStreamWriter::put(const char* data, size_t count) {
  if (!m_Failed && count > 0 && !m_Out(data, count)) m_Failed = true;
}

// The serialiser starts each element on a line of its own, indented two
// blanks a level, with an empty line before each of the root's children.
void xmlStreamWriter::putLineStart(size_t depth) {
  std::string line(depth == 1 ? "\n\n" : "\n");
  line.append(2 * depth, ' ');
  put(line);
}

void xmlStreamWriter::putEscaped(const std::string& value, bool inAttribute) {
  if (xmlTextCheck(value) != xmlTextFault::none) {
    m_Failed = true;
    return;
  }
  std::string out;
  out.reserve(value.size() + 16);
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += inAttribute ? ">" : "&gt;"; break;
      case '"': out += inAttribute ? "&quot;" : "\""; break;
      case '\r': out += "&#xD;"; break;
      case '\n': out += inAttribute ? "&#xA;" : "\n"; break;
      case '\t': out += inAttribute ? "&#x9;" : "\t"; break;
      default: out += c;
    }
  }
  put(out);
}

void xmlStreamWriter::endStartTag(bool empty) {
  if (!m_StartTagOpen) return;
  m_StartTagOpen = false;
  std::stable_sort(m_Attributes.begin(), m_Attributes.end(),
                   [](const std::pair<const char*, std::string>& a,
                      const std::pair<const char*, std::string>& b) {
                     return std::strcmp(a.first, b.first) < 0;
                   });
  for (const auto& attribute : m_Attributes) {
    put(" ", 1);
    put(attribute.first, std::strlen(attribute.first));
    put("=\"", 2);
    putEscaped(attribute.second, true);
    put("\"", 1);
  }
  m_Attributes.clear();
  put(empty ? "/>" : ">", empty ? 2 : 1);
}

void xmlStreamWriter::open(const char* name) {
  endStartTag(false);
  if (!m_Open.empty()) {
    m_Open.back().children = true;
    putLineStart(m_Open.size());
  }
  put("<", 1);
  put(name, std::strlen(name));
  m_Open.push_back({name, false, false});
  m_StartTagOpen = true;
}

void xmlStreamWriter::attribute(const char* name, const std::string& value) {
  if (!m_StartTagOpen) {
    m_Failed = true;
    return;
  }
  // A second value of one name replaces the first, as on an element.
  for (auto& attribute : m_Attributes)
    if (std::strcmp(attribute.first, name) == 0) {
      attribute.second = value;
      return;
    }
  m_Attributes.emplace_back(name, value);
}

void xmlStreamWriter::text(const std::string& value) {
  if (m_Open.empty()) {
    m_Failed = true;
    return;
  }
  endStartTag(false);
  m_Open.back().text = true;
  putEscaped(value, false);
}

void xmlStreamWriter::close() {
  if (m_Open.empty()) {
    m_Failed = true;
    return;
  }
  const tOpen element = m_Open.back();
  if (m_StartTagOpen && !element.text) {
    endStartTag(true);
  } else {
    endStartTag(false);
    if (element.children) {
      const size_t depth = m_Open.size() - 1;
      std::string line(depth == 0 ? "\n\n" : "\n");
      line.append(2 * depth, ' ');
      put(line);
    }
    put("</", 2);
    put(element.name, std::strlen(element.name));
    put(">", 1);
  }
  m_Open.pop_back();
}

bool xmlStreamWriter::finish() {
  while (!m_Open.empty()) close();
  put("\n", 1);
  return !m_Failed;
}

namespace {

// The streamed document into fd: 0, the OS error of a write, or -1.
int streamInto(int fd, const std::string& name,
               const std::function<bool(xmlStreamWriter&)>& write, trace::Trace& trc) {
  fdFormatTarget target(fd);
  xmlStreamWriter writer([&target](const char* data, size_t count) {
    target.writeChars(reinterpret_cast<const XMLByte*>(data), count, nullptr);
    return target.error() == 0;
  });
  bool ok = false;
  try {
    ok = write(writer) && writer.finish();
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  target.flush();
  if (!ok || target.error() != 0) {
    trc << trace::exception << "Writing the document into " << name << " failed";
    if (target.error() != 0) trc << ": " << std::strerror(target.error());
    trc.insertEndSection();
    return target.error() != 0 ? target.error() : -1;
  }
  return 0;
}

}  // namespace

int xmlWriteStream(const char* path, const std::function<bool(xmlStreamWriter&)>& write) {
  TAVI_TRACE(trc, "xmlwriter", "xmlWriteStream");
  if (path == nullptr || *path == 0) {
    errno = 0;
    return -1;
  }
  return writeReplacing(path, trc, [&](int fd, const std::string& temp) {
    return streamInto(fd, temp, write, trc);
  });
}

int xmlWriteStreamTo(int fd, const std::function<bool(xmlStreamWriter&)>& write) {
  TAVI_TRACE(trc, "xmlwriter", "xmlWriteStreamTo");
  if (fd < 0) return -1;
  return streamInto(fd, "descriptor " + std::to_string(fd), write, trc);
}

}  // namespace pal
}  // namespace tavi
