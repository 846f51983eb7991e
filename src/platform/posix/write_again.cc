/*
 * Sorts a failed write's errno into retry or give up, waiting in poll without a timeout when the
 * descriptor is full.
 */
#include "platform/posix/write_again.h"

#include <poll.h>

#include <cerrno>

namespace quarvel::platform {

bool ShouldWriteAgain(int fd, int error) {
  if (error == EINTR) return true;
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  pollfd wanted{fd, POLLOUT, 0};
  for (;;) {
    if (poll(&wanted, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace quarvel::platform
