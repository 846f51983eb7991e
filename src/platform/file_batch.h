// Many listed files opened, read and closed together, each step for all of
// them in one call of the system where it can do that. The probe's batched
// driver runs its reads through it; where there is no batch, files are
// probed one at a time through TFileStream, with the same outcomes.
//
// On Windows there is none. On POSIX it is an io_uring where the system lets
// the program set one up (a kernel without it, a disabling sysctl or a
// seccomp profile that refuses it leave none); it opens a file as
// OpenExistingFile does, relative to the folder that listed it.

#ifndef QUARVEL_PLATFORM_FILE_BATCH_H_
#define QUARVEL_PLATFORM_FILE_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/listed_file.h"

namespace quarvel::platform {

// What opening one file of a batch came to.
enum class BatchOpen : std::uint8_t {
  kOpened,   // open, to be read
  kMissing,  // the existence test says no: gone, or no regular file
  kFailed,   // it exists but cannot be opened; Error() tells why
  kRetry,    // no descriptor was free while others of the batch held theirs
};

// One read of one file: `size` bytes at `position` into `bytes`.
struct BatchRead {
  std::size_t slot;
  std::int64_t position;
  std::size_t size;
  std::uint8_t* bytes;
  std::size_t
      got;  // set by ReadAll: fewer than `size` at the end or on failure
};

class FileBatch {
 public:
  // A batch, or null where the system offers none.
  static std::unique_ptr<FileBatch> Create();

  virtual ~FileBatch() = default;

  // The most files a batch holds; at least 1, and never more than the
  // process's descriptors can take beside the walk's own.
  virtual std::size_t Capacity() const = 0;

  // The files added and not yet retired, in the order of adding.
  virtual std::size_t Size() const = 0;

  // Adds the file that `listed` names, keeping what the batch needs of it.
  virtual void Add(const ListedFile* listed) = 0;

  // Opens the first `count` files, all at once; Opened and Error then tell
  // each one's outcome. A file gets kRetry only when `count` is above 1.
  virtual void OpenAll(std::size_t count) = 0;
  virtual BatchOpen Opened(std::size_t slot) const = 0;
  // The system's error number of a kFailed open, for RaiseOpenFailure.
  virtual int Error(std::size_t slot) const = 0;

  // Makes every read of `reads`, each of an opened file, all at once.
  virtual void ReadAll(BatchRead* reads, std::size_t count) = 0;

  // Closes every file the last OpenAll opened.
  virtual void CloseAll() = 0;

  // Drops the first `count` files; the rest move to the front.
  virtual void Retire(std::size_t count) = 0;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_FILE_BATCH_H_
