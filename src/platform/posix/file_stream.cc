#include "platform/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_open_error.h"
#include "platform/posix/listed_file.h"
#include "platform/posix/open_listed.h"
#include "platform/posix/os_error.h"
#include "platform/posix/proc_link.h"
#include "platform/posix/read_at.h"
#include "platform/posix/spare_descriptor.h"

// The existence test and the open are OpenListed's, relative to the listed
// folder; each read is one pread at the kept position.

namespace quarvel::platform {
namespace {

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
  std::size_t got = ReadAt(static_cast<int>(handle_), buffer, count, position_);
  position_ += static_cast<std::int64_t>(got);
  return got;
}

void RaiseOpenFailure(const NativeString& path, int error) {
  RaiseFileOpenError(AbsolutePath(path), SystemErrorText(error));
}

std::optional<TFileStream> OpenExistingFile(const NativeString& path,
                                            const ListedFile* listed) {
  auto open_listed = [&] {
    return listed != nullptr
               ? OpenListed(listed->folder, listed->name, listed->type)
               : OpenListed(AT_FDCWD, path.c_str(), EntryType::kUnknown);
  };
  OpenAttempt attempt = open_listed();
  while (attempt.fd < 0 && FreedSpareFor(attempt.error)) {
    attempt = open_listed();
  }
  if (attempt.fd >= 0) return TFileStream(attempt.fd);
  if (attempt.error != 0) RaiseOpenFailure(path, attempt.error);
  return std::nullopt;
}

}  // namespace quarvel::platform
