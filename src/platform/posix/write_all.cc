#include "platform/posix/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/os_error.h"

namespace quarvel::platform {
namespace {

// A parent may leave standard output or error non-blocking (a pipe or a
// terminal shared with it); a write that then finds no room meets EAGAIN,
// which is a wait for the reader, not a failure. After an interruption the
// write is made again at once, after EAGAIN once poll says that `fd` takes
// more (or has failed, which the next write then tells).
bool ShouldWriteAgain(int fd, int error) {
  if (error == EINTR) return true;
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  pollfd wanted{fd, POLLOUT, 0};
  for (;;) {
    if (poll(&wanted, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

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
