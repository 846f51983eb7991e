#include "platform/posix/open_listed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef HAVE_OPENAT2
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdint>

namespace quarvel::platform {
namespace {

constexpr OpenAttempt kMissing{-1, 0};

// The file went away between the listing and the open, or a socket took its
// place (ENXIO): the existence test would have said no.
bool HasGone(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENXIO;
}

OpenAttempt Failed(int error) {
  return HasGone(error) ? kMissing : OpenAttempt{-1, error};
}

// stat, links followed, then the open, and the descriptor kept only when it
// is that same regular file, so that a FIFO or device put behind a link
// meanwhile is never read.
OpenAttempt OpenChecked(int folder, const char* name) {
  struct stat before;
  if (fstatat(folder, name, &before, 0) != 0 || !S_ISREG(before.st_mode)) {
    return kMissing;
  }
  int fd = openat(folder, name, kOpenFlags);
  if (fd < 0) return Failed(errno);
  struct stat after;
  if (fstat(fd, &after) == 0 && S_ISREG(after.st_mode) &&
      after.st_dev == before.st_dev && after.st_ino == before.st_ino) {
    return {fd, 0};
  }
  close(fd);
  return kMissing;
}

}  // namespace

const int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
const int kPlainOpenFlags = kOpenFlags | O_NOFOLLOW;

#ifdef HAVE_OPENAT2
// Within the folder's file system: a file mounted over the listed entry (a
// device or a pseudo file bound there) fails with EXDEV and is taken the
// checked way, whose type test keeps a device from being opened at all.
int OpenPlainFile(int folder, const char* name) {
  open_how how{static_cast<std::uint64_t>(kPlainOpenFlags), 0, RESOLVE_NO_XDEV};
  long fd = syscall(SYS_openat2, folder, name, &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) fd = openat(folder, name, kPlainOpenFlags);
  return fd >= 0 ? static_cast<int>(fd) : -errno;
}
#else
int OpenPlainFile(int folder, const char* name) {
  int fd = openat(folder, name, kPlainOpenFlags);
  return fd >= 0 ? fd : -errno;
}
#endif

OpenAttempt AfterPlainOpen(int folder, const char* name, int result) {
  if (result >= 0) return {result, 0};
  int error = -result;
  // It became a link after it was listed, or something is mounted over it:
  // take it as a link, whose target may be anything.
  if (error == ELOOP || error == EXDEV) return OpenChecked(folder, name);
  if (HasGone(error)) return kMissing;
  // The existence test was skipped, so it is asked now: in a folder that may
  // be listed but not searched, stat fails too, and the file counts as
  // missing.
  struct stat info;
  if (fstatat(folder, name, &info, 0) != 0) return kMissing;
  return {-1, error};
}

OpenAttempt OpenListed(int folder, const char* name, EntryType type) {
  switch (type) {
    case EntryType::kOther:
      return kMissing;
    case EntryType::kRegular:
      return AfterPlainOpen(folder, name, OpenPlainFile(folder, name));
    case EntryType::kUnknown:
      break;
  }
  return OpenChecked(folder, name);
}

}  // namespace quarvel::platform
