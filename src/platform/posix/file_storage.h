// Where a file system keeps its files' data: what the file batch asks
// before it reads a file through its ring, and the listing ahead before it
// lists a folder on a thread, for a file system that streams or waits may
// only be used as one at a time uses it.

#ifndef QUARVEL_PLATFORM_POSIX_FILE_STORAGE_H_
#define QUARVEL_PLATFORM_POSIX_FILE_STORAGE_H_

#include <sys/types.h>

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

// The storage of the device last asked about, so that it is asked of the
// system only where a walk crosses into another device.
class DeviceStorage {
 public:
  // The storage of `device`, which holds the open file or folder `fd`.
  Storage Of(int fd, dev_t device);

 private:
  dev_t device_ = 0;
  bool known_ = false;
  Storage storage_ = Storage::kNone;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_FILE_STORAGE_H_
