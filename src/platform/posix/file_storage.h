// Where a file system keeps its files' data: what the file batch asks
// before it reads a file through its ring, and the listing ahead before it
// lists a folder on a thread, for a file system that streams or waits may
// only be used as one at a time uses it.

#ifndef QUARVEL_PLATFORM_POSIX_FILE_STORAGE_H_
#define QUARVEL_PLATFORM_POSIX_FILE_STORAGE_H_

#include <cstdint>

namespace quarvel::platform {

enum class Storage : std::uint8_t {
  kNone,    // proc, sysfs, tracefs, debugfs, FUSE, ...: streams and waits
  kLocal,   // on a device or in memory
  kServer,  // or behind a server, which may not answer
};

// The storage of the file system that holds the open file or folder `fd`;
// kNone where that cannot be told.
Storage StorageOf(int fd);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_FILE_STORAGE_H_
