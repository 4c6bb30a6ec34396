// One owned file descriptor, closed when its owner's scope ends, also on throw.
#ifndef TAVI_PAL_FILEDESCRIPTOR_H
#define TAVI_PAL_FILEDESCRIPTOR_H

#include <unistd.h>

namespace tavi {
namespace pal {
namespace fileadmin {

class fileDescriptor {
 public:
  explicit fileDescriptor(int fd = -1) : m_Fd(fd) {}
  ~fileDescriptor() {
    if (m_Fd >= 0) ::close(m_Fd);
  }
  fileDescriptor(const fileDescriptor&) = delete;
  fileDescriptor& operator=(const fileDescriptor&) = delete;

  int get() const { return m_Fd; }
  bool isOpen() const { return m_Fd >= 0; }
  // Closes the descriptor held, if any, and holds fd instead.
  void reset(int fd = -1) {
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = fd;
  }
  // Hands the descriptor over; this object no longer closes it.
  int release() {
    const int fd = m_Fd;
    m_Fd = -1;
    return fd;
  }
  // Closes now, so that a failing final write-back can be reported.
  bool close() { return m_Fd < 0 || ::close(release()) == 0; }

 private:
  int m_Fd;
};

}  // namespace fileadmin
}  // namespace pal
}  // namespace tavi

#endif  // TAVI_PAL_FILEDESCRIPTOR_H
