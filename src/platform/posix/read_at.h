// The one positional read of the POSIX file access, shared by the file
// stream and the file batch's reads of a file on its own.

#ifndef QUARVEL_PLATFORM_POSIX_READ_AT_H_
#define QUARVEL_PLATFORM_POSIX_READ_AT_H_

#include <cstddef>
#include <cstdint>

namespace quarvel::platform {

// Reads up to `count` bytes at `position` of `fd` without moving its file
// position; gives the number read, 0 at the end and on any failure. A file
// that has no positional reads (a FIFO, a stream) gives 0 and loses nothing,
// and so does one opened non-blocking that has nothing to give at once.
std::size_t ReadAt(int fd, void* buffer, std::size_t count,
                   std::int64_t position);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_READ_AT_H_
