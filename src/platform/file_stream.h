// TFileStream: a file opened for reading while other processes may go on
// reading and writing it, with a position, seeks and reads that raise nothing,
// and its handle closed when it is destroyed.
//
// On Windows it is CreateFileW with GENERIC_READ and share mode 3, then
// SetFilePointer and ReadFile. On POSIX the file is opened read-only,
// non-blocking, close-on-exec and without taking a controlling terminal; the
// position is kept by the stream and each read is one pread, so a seek costs
// no system call. A POSIX stream whose file turns out not to be a regular file
// (a FIFO or device swapped in behind a link) reads nothing.

#ifndef QUARVEL_PLATFORM_FILE_STREAM_H_
#define QUARVEL_PLATFORM_FILE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/file_ref.h"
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
  TFileStream(std::intptr_t handle, bool readable);
  friend std::optional<TFileStream> OpenExistingFile(const FileRef& file);

  std::intptr_t handle_;
  bool readable_ = true;
  std::int64_t position_ = 0;
};

// The existence test, links followed, then the open: gives no stream when
// `file` is missing or is not a regular file (a folder, a FIFO, a socket, a
// device, a link to nothing), and then nothing is opened. Raises EFOpenError
// when the file exists but cannot be opened.
//
// On Windows the test is GetFileAttributesW, falling back to FindFirstFileW
// for errors other than "not found" and "invalid name", and opening a reparse
// point that is not a folder (a sharing violation still counts as existing);
// the open is CreateFileW. On POSIX the test is stat(); an entry that the
// listing calls a regular file is opened at once, relative to its folder and
// without following a link, and one that has gone by then counts as missing;
// when that open fails, the test is made after it. The failure names the file
// by its full path: GetFullPathNameW on Windows; on POSIX the current
// folder's path (the one it had, if it has been removed), one "/" and the
// path, unless the path is absolute already.
std::optional<TFileStream> OpenExistingFile(const FileRef& file);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_FILE_STREAM_H_
