#include "platform/posix/folder_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "platform/posix/spare_descriptor.h"

namespace quarvel::platform {

#if HAVE_GETDENTS64

namespace {

// A buffer is as large as the C library's own for readdir, so that a folder
// of a few hundred entries is read in one call and its end in one more. A
// reader holds one only while it reads: a listing read whole gives it back
// before the walk goes down into the folder's subfolders, so a deep walk
// needs few, and their pages are touched only as far as listings fill them.
constexpr std::size_t kBufferSize = 32 * 1024;
// Kept without allocating, as a reader closes on the way out of a failure.
std::array<std::unique_ptr<char[]>, 4> spare_buffers;

std::unique_ptr<char[]> TakeBuffer() {
  for (std::unique_ptr<char[]>& spare : spare_buffers) {
    if (spare) return std::move(spare);
  }
  return std::unique_ptr<char[]>(new char[kBufferSize]);
}

void GiveBack(std::unique_ptr<char[]> buffer) {
  for (std::unique_ptr<char[]>& spare : spare_buffers) {
    if (!spare) {
      spare = std::move(buffer);
      return;
    }
  }
}

}  // namespace

struct FolderReader::State {
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  const char* data = nullptr;  // the records being read: a chunk or buffer
  std::size_t filled = 0;
  std::size_t at = 0;
  FolderListing served;
  std::size_t next_chunk = 0;
  bool ended = false;
  Entry entry{};

  bool Fill(bool& failed);
  bool ServeChunk(bool& failed);
};

// The chunks read ahead come first; where they are not the whole listing,
// the folder's own descriptor, whose position is past them, reads on.
bool FolderReader::State::ServeChunk(bool& failed) {
  if (next_chunk < served.chunks.size()) {
    data = served.chunks[next_chunk].get();
    filled = served.sizes[next_chunk];
    ++next_chunk;
    return true;
  }
  failed = served.failed;
  ended = served.whole || served.failed;
  served = FolderListing();
  next_chunk = 0;
  return false;
}

bool FolderReader::State::Fill(bool& failed) {
  at = 0;
  if (!served.chunks.empty() || served.whole || served.failed) {
    if (ServeChunk(failed)) return true;
    if (ended) return false;
  }
  if (!buffer) buffer = TakeBuffer();
  ssize_t got;
  do {
    got = getdents64(fd, buffer.get(), kBufferSize);
  } while (got < 0 && errno == EINTR);
  failed = got < 0;
  if (got <= 0) {
    ended = true;
    return false;
  }
  data = buffer.get();
  filled = static_cast<std::size_t>(got);
  return true;
}

const FolderReader::Entry* FolderReader::Next() {
  State& state = *state_;
  if (state.fd < 0 || state.ended) return nullptr;
  while (state.at == state.filled) {
    if (!state.Fill(failed_)) return nullptr;
  }
  const auto* record = reinterpret_cast<const dirent64*>(state.data + state.at);
  state.at += record->d_reclen;
  state.entry = {static_cast<ino_t>(record->d_ino), record->d_type,
                 record->d_name};
  return &state.entry;
}

void FolderReader::Open(int fd) { Serve(FolderListing(), fd); }

void FolderReader::Serve(FolderListing listing, int fd) {
  Close();
  State& state = *state_;
  state.served = std::move(listing);
  state.next_chunk = 0;
  state.fd = fd;
  state.filled = state.at = 0;
  state.ended = false;
  failed_ = false;
}

bool FolderReader::Close() {
  if (state_->buffer) GiveBack(std::move(state_->buffer));
  state_->served = FolderListing();
  state_->fd = -1;
  return true;
}

#else

namespace {

// The stream comes from malloc: where it cannot be had, the failure goes the
// way of operator new's, through the new handler, which may free room and
// raise std::bad_alloc itself.
DIR* OpenStream(int fd) {
  for (;;) {
    DIR* dir = fdopendir(fd);
    if (dir != nullptr || errno != ENOMEM) return dir;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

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

// Nothing is listed ahead where there is no getdents64.
void FolderReader::Serve(FolderListing, int fd) { Open(fd); }

// The stream takes the folder's own descriptor over while it reads, so that
// a listing costs no descriptor beyond the folder's, as getdents64 does.
void FolderReader::Open(int fd) {
  Close();
  state_->dir = OpenStream(fd);
  failed_ = state_->dir == nullptr;
}

// The stream closes the descriptor with it: a copy made first is put back
// under the folder's number, which the search goes on using and files
// waiting in a batch hold. Where no descriptor is free even once the spare
// is given up, no batch holds files and the folder goes with its stream.
bool FolderReader::Close() {
  DIR* dir = std::exchange(state_->dir, nullptr);
  if (dir == nullptr) return true;
  int fd = dirfd(dir);
  int copy = dup(fd);
  if (copy < 0 && FreedSpareFor(errno)) copy = dup(fd);
  closedir(dir);
  if (copy < 0) return false;
  bool back = dup2(copy, fd) == fd;
  close(copy);
  return back && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

#endif

FolderReader::FolderReader() : state_(std::make_unique<State>()) {}

FolderReader::~FolderReader() { Close(); }

}  // namespace quarvel::platform
