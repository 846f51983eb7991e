// The one POSIX write loop, for standard output's blocks and for the failure
// report on standard error alike.

#ifndef QUARVEL_PLATFORM_POSIX_WRITE_ALL_H_
#define QUARVEL_PLATFORM_POSIX_WRITE_ALL_H_

#include <cstddef>

namespace quarvel::platform {

// Writes all `size` bytes to `fd`, resuming after a partial write, after an
// interruption and, on a non-blocking descriptor that is full, once it takes
// more. Gives 0, or the Windows error code of the failure.
int WriteAll(int fd, const char* data, std::size_t size);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_WRITE_ALL_H_
