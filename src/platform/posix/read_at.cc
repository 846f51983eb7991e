/*
 * Repeats one pread until no signal interrupts it.
 */
#include "platform/posix/read_at.h"

#include <unistd.h>

#include <cerrno>

namespace quarvel::platform {

std::size_t ReadAt(int fd, void* buffer, std::size_t count,
                   std::int64_t position) {
  ssize_t got;
  do {
    got = pread(fd, buffer, count, position);
  } while (got < 0 && errno == EINTR);
  // Cast to size_t unchecked, -1 would become a huge byte count.
  return got < 0 ? 0 : static_cast<std::size_t>(got);
}

}  // namespace quarvel::platform
