// TFileStream: a file opened for reading while other processes may go on
// reading and writing it, with a position, seeks and reads that raise nothing,
// and its handle closed when it is destroyed. The probe reads through it.
//
// On POSIX a seek costs no call of the system: the stream keeps the position
// and reads at it.

#ifndef QUARVEL_PLATFORM_FILE_STREAM_H_
#define QUARVEL_PLATFORM_FILE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/listed_file.h"
#include "platform/native_string.h"

namespace quarvel::platform {

class TFileStream {
 public:
  ~TFileStream();
  TFileStream(TFileStream&& other) noexcept;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  TFileStream& operator=(TFileStream&&) = delete;

  // Moves to `offset` from the beginning. Gives the new position, or -1 when
  // the seek is refused (a negative offset), and then the position stays.
  std::int64_t Seek(std::int64_t offset);

  // Reads up to `count` bytes at the position and moves past them. Gives the
  // number read: 0 at or beyond the end and on any failure.
  std::size_t Read(void* buffer, std::size_t count);

 private:
  explicit TFileStream(std::intptr_t handle);
  friend std::optional<TFileStream> OpenExistingFile(const NativeString& path,
                                                     const ListedFile* listed);

  std::intptr_t handle_;
  std::int64_t position_ = 0;
};

// The existence test, links followed, then the open of `path`, or of the
// entry `listed` when the walk listed it (null otherwise). Gives no stream
// when the file is missing or is not a regular file (a folder, a FIFO, a
// socket, a device, a link to nothing), and then nothing is read. Raises
// EFOpenError when the file exists but cannot be opened.
//
// On Windows a link whose target another process holds without read sharing
// exists, and then fails to open. On POSIX a file that turns out, once open,
// to be another file than the one the test found counts as missing, and so
// does a listed file whose open fails and whose stat fails after it. The
// failure names the file by its full path: on POSIX the current folder's path
// (the one it had, if it has been removed), one "/" and the path, unless the
// path is absolute already.
std::optional<TFileStream> OpenExistingFile(const NativeString& path,
                                            const ListedFile* listed = nullptr);

// Raises EFOpenError for the file at `path`, which exists but could not be
// opened for the reason `error` (the system's own error number), as the
// open of a stream does; for an open that a file batch made.
[[noreturn]] void RaiseOpenFailure(const NativeString& path, int error);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_FILE_STREAM_H_
