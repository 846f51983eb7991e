// The folders that something is mounted on, from the system's mount table,
// read once: where a mount point lies, a folder's listing gives the inode
// of the folder it covers, and only an open of it would tell.

#ifndef QUARVEL_PLATFORM_POSIX_MOUNT_POINTS_H_
#define QUARVEL_PLATFORM_POSIX_MOUNT_POINTS_H_

#include <string>
#include <vector>

namespace quarvel::platform {

class MountPoints {
 public:
  // Reads the table; without one, every folder may be a mount point.
  void Read();

  // The absolute path of the open folder `fd` into `path`, "" for the root
  // folder, so that a subfolder's path is `path` + "/" + its name; false
  // where the system does not tell it.
  static bool PathOf(int fd, std::string& path);

  // Whether something may be mounted on a folder below `path`.
  bool AnyBelow(const std::string& path) const;

  // Whether something may be mounted on the folder at `path`.
  bool MayBeMountPoint(const std::string& path) const;

 private:
  bool known_ = false;
  std::vector<std::string> points_;  // sorted
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_MOUNT_POINTS_H_
