#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_open_error.h"
#include "platform/posix/os_error.h"
#include "platform/posix/proc_link.h"

namespace quarvel::platform {
namespace {

// Non-blocking, so that a FIFO swapped in after the listing cannot hang the
// open; no controlling terminal, so that a terminal device cannot become one.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// The file went away between the listing and the open, or a socket took its
// place (ENXIO): the existence test would have said no.
bool HasGone(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENXIO;
}

// PATH_MAX bounds what one call may be given, not how long the current
// folder's path may be, so the buffer grows until it is long enough. A folder
// that has been removed has no path for getcwd; its link tells the one it had.
NativeString CurrentFolder() {
  NativeString folder(PATH_MAX, '\0');
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return ProcLinkTarget("/proc/self/cwd");
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

NativeString AbsolutePath(const NativeString& path) {
  if (!path.empty() && path[0] == '/') return path;
  NativeString folder = CurrentFolder();
  if (folder.empty()) return path;
  if (folder.back() != '/') folder.push_back('/');
  return folder + path;
}

[[noreturn]] void RaiseOpenFailed(const NativeString& path, int error) {
  RaiseFileOpenError(AbsolutePath(path), SystemErrorText(error));
}

}  // namespace

TFileStream::TFileStream(std::intptr_t handle, bool readable)
    : handle_(handle), readable_(readable) {}

TFileStream::TFileStream(TFileStream&& other) noexcept
    : handle_(other.handle_),
      readable_(other.readable_),
      position_(other.position_) {
  other.handle_ = -1;
}

TFileStream::~TFileStream() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

std::int64_t TFileStream::Seek(std::int64_t offset) {
  if (offset < 0) return -1;
  position_ = offset;
  return position_;
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  if (!readable_) return 0;
  ssize_t got;
  do {
    got = pread(static_cast<int>(handle_), buffer, count, position_);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return 0;
  position_ += got;
  return static_cast<std::size_t>(got);
}

namespace {

// For a file whose type the listing did not vouch for: stat it, links
// followed, open it, and read from it only when what was opened is that same
// regular file, so that a FIFO or device put behind a link meanwhile is never
// read.
struct Opened {
  int fd;
  bool readable;
};

std::optional<Opened> OpenChecked(int folder, const char* name,
                                  const NativeString& path) {
  struct stat before;
  if (fstatat(folder, name, &before, 0) != 0 || !S_ISREG(before.st_mode)) {
    return std::nullopt;
  }
  int fd = openat(folder, name, kOpenFlags);
  if (fd < 0) {
    if (HasGone(errno)) return std::nullopt;
    RaiseOpenFailed(path, errno);
  }
  struct stat after;
  bool same = fstat(fd, &after) == 0 && S_ISREG(after.st_mode) &&
              after.st_dev == before.st_dev && after.st_ino == before.st_ino;
  return Opened{fd, same};
}

}  // namespace

std::optional<TFileStream> OpenExistingFile(const FileRef& file) {
  int folder = AT_FDCWD;
  const char* name = file.path.c_str();
  if (file.folder >= 0) {
    folder = static_cast<int>(file.folder);
    name = file.name.data();
  }
  if (file.type == EntryType::kOther) return std::nullopt;
  if (file.type == EntryType::kRegular) {
    // The listing saw a plain file, not a link, so there is nothing to follow.
    int fd = openat(folder, name, kOpenFlags | O_NOFOLLOW);
    if (fd >= 0) return TFileStream(fd, true);
    int error = errno;
    if (HasGone(error)) return std::nullopt;
    if (error != ELOOP) {
      // The existence test was skipped, so it is asked now: in a folder that
      // may be listed but not searched, stat fails too, and the file counts
      // as missing.
      struct stat info;
      if (fstatat(folder, name, &info, 0) != 0) return std::nullopt;
      RaiseOpenFailed(file.path, error);
    }
    // It became a link after it was listed: take it as one.
  }
  std::optional<Opened> opened = OpenChecked(folder, name, file.path);
  if (!opened) return std::nullopt;
  return TFileStream(opened->fd, opened->readable);
}

}  // namespace quarvel::platform
