#include "platform/posix/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/posix/os_error.h"
#include "platform/posix/write_again.h"

namespace quarvel::platform {

// A write that takes no byte of a non-empty block would be asked again for
// ever: it counts as a failed write of the device.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      int error = errno;
      if (ShouldWriteAgain(fd, error)) continue;
      return WindowsErrorCode(error);
    }
    if (written == 0) return WindowsErrorCode(EIO);
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace quarvel::platform
