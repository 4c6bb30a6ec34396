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

#include <cerrno>
#include <cstring>
#include <memory>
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

// Pretty-printed UTF-8 serialisation of document into the file at path.
bool serialise(xercesc::DOMDocument* document, int fd, const std::string& path,
               trace::Trace& trc) {
  static const XMLCh kLS[] = {'L', 'S', 0};
  static const XMLCh kUTF8[] = {'U', 'T', 'F', '-', '8', 0};
  try {
    xercesc::DOMImplementation* impl =
        xercesc::DOMImplementationRegistry::getDOMImplementation(kLS);
    if (impl == nullptr) return false;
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
      return false;
    }
    return true;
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
  return false;
}

// Makes the rename itself survive a crash.
void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int xmlWriteDocument(xercesc::DOMDocument* document, const char* path) {
  TAVI_TRACE(trc, "xmlwriter", "xmlWriteDocument");
  if (document == nullptr || path == nullptr || *path == 0) return -1;
  // A linked file is replaced where it really lies; the link stays.
  const std::string target = fileadmin::replacementTarget(path);
  std::string temp = target + ".tmpXXXXXX";
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    trc << trace::exception << "Cannot create a temporary file for " << target << ": "
        << std::strerror(errno);
    trc.insertEndSection();
    return -1;
  }
  bool ok = serialise(document, fd, temp, trc);
  if (ok && (::fchmod(fd, targetMode(target.c_str())) != 0 || ::fsync(fd) != 0)) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    trc << trace::exception << "Writing " << target << " failed; it is left as it was";
    trc.insertEndSection();
    ::unlink(temp.c_str());
    return -1;
  }
  syncDirectory(directoryOf(target));
  return 0;
}

}  // namespace pal
}  // namespace tavi
