#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/file_open_error.h"
#include "platform/posix/listed_file.h"
#include "platform/posix/os_error.h"

// The existence test is stat(), links followed; the open is openat relative
// to the listed folder, read-only, and each read is one pread at the kept
// position. An entry that the listing calls a plain file is opened at once,
// without following a link and without the stat.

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

NativeString AbsolutePath(const NativeString& path) {
  if (!path.empty() && path[0] == '/') return path;
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) return path;
  return NativeString(folder) + "/" + path;
}

[[noreturn]] void RaiseOpenFailed(const NativeString& path, int error) {
  RaiseFileOpenError(AbsolutePath(path), SystemErrorText(error));
}

}  // namespace

TFileStream::TFileStream(std::intptr_t handle) : handle_(handle) {}

TFileStream::TFileStream(TFileStream&& other) noexcept
    : handle_(other.handle_), position_(other.position_) {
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
// followed, open it, and keep it only when what was opened is that same
// regular file, so that a FIFO or device put behind a link meanwhile is never
// read. Gives the descriptor, or -1 for a file that counts as missing.
int OpenChecked(int folder, const char* name, const NativeString& path) {
  struct stat before;
  if (fstatat(folder, name, &before, 0) != 0 || !S_ISREG(before.st_mode)) {
    return -1;
  }
  int fd = openat(folder, name, kOpenFlags);
  if (fd < 0) {
    if (HasGone(errno)) return -1;
    RaiseOpenFailed(path, errno);
  }
  struct stat after;
  if (fstat(fd, &after) == 0 && S_ISREG(after.st_mode) &&
      after.st_dev == before.st_dev && after.st_ino == before.st_ino) {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

std::optional<TFileStream> OpenExistingFile(const NativeString& path,
                                            const ListedFile* listed) {
  int folder = AT_FDCWD;
  const char* name = path.c_str();
  EntryType type = EntryType::kUnknown;
  if (listed != nullptr) {
    folder = listed->folder;
    name = listed->name;
    type = listed->type;
  }
  if (type == EntryType::kOther) return std::nullopt;
  if (type == EntryType::kRegular) {
    // The listing saw a plain file, not a link, so there is nothing to follow.
    int fd = openat(folder, name, kOpenFlags | O_NOFOLLOW);
    if (fd >= 0) return TFileStream(fd);
    if (HasGone(errno)) return std::nullopt;
    if (errno != ELOOP) RaiseOpenFailed(path, errno);
    // It became a link after it was listed: take it as one.
  }
  int fd = OpenChecked(folder, name, path);
  if (fd < 0) return std::nullopt;
  return TFileStream(fd);
}

}  // namespace quarvel::platform
