#include "platform/posix/folder_reader.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/posix/spare_descriptor.h"

namespace quarvel::platform {

#if HAVE_GETDENTS64

// The buffer is as large as the C library's own for readdir, so that a
// folder of a few hundred entries is read in one call and its end in one
// more.
struct FolderReader::State {
  static constexpr std::size_t kBufferSize = 32 * 1024;
  int fd = -1;
  std::vector<char> buffer = std::vector<char>(kBufferSize);
  std::size_t filled = 0;
  std::size_t at = 0;
  Entry entry{};
};

const FolderReader::Entry* FolderReader::Next() {
  State& state = *state_;
  if (state.fd < 0) return nullptr;
  if (state.at == state.filled) {
    ssize_t got;
    do {
      got = getdents64(state.fd, state.buffer.data(), state.buffer.size());
    } while (got < 0 && errno == EINTR);
    failed_ = got < 0;
    if (got <= 0) return nullptr;
    state.filled = static_cast<std::size_t>(got);
    state.at = 0;
  }
  const auto* record =
      reinterpret_cast<const dirent64*>(state.buffer.data() + state.at);
  state.at += record->d_reclen;
  state.entry = {static_cast<ino_t>(record->d_ino), record->d_type,
                 record->d_name};
  return &state.entry;
}

void FolderReader::Open(int fd) {
  Close();
  state_->fd = fd;
  state_->filled = state_->at = 0;
  failed_ = false;
}

void FolderReader::Close() { state_->fd = -1; }

#else

struct FolderReader::State {
  DIR* dir = nullptr;
  Entry entry{};
};

const FolderReader::Entry* FolderReader::Next() {
  State& state = *state_;
  if (state.dir == nullptr) return nullptr;
  errno = 0;
  const dirent* record = readdir(state.dir);
  if (record == nullptr) {
    failed_ = errno != 0;
    return nullptr;
  }
  state.entry = {record->d_ino, record->d_type, record->d_name};
  return &state.entry;
}

// readdir's stream closes its descriptor with it, so it reads a copy.
void FolderReader::Open(int fd) {
  Close();
  int copy = dup(fd);
  if (copy < 0 && FreedSpareFor(errno)) copy = dup(fd);
  state_->dir = copy < 0 ? nullptr : fdopendir(copy);
  failed_ = state_->dir == nullptr;
  if (failed_ && copy >= 0) close(copy);
}

void FolderReader::Close() {
  if (state_->dir != nullptr) closedir(state_->dir);
  state_->dir = nullptr;
}

#endif

FolderReader::FolderReader() : state_(std::make_unique<State>()) {}

FolderReader::~FolderReader() { Close(); }

}  // namespace quarvel::platform
