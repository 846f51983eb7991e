// Reads the entries of an open folder in the order the system lists them,
// with what the listing tells of each: its name, inode and type. Used by
// the directory search, which opens the folder itself (relative to the
// folder that lists it) and stats it once.
//
// Where the system has getdents64, one call fills a buffer with many entries
// and nothing else is asked of the system; elsewhere it is readdir, whose
// stream holds that same descriptor while it reads.

#ifndef QUARVEL_PLATFORM_POSIX_FOLDER_READER_H_
#define QUARVEL_PLATFORM_POSIX_FOLDER_READER_H_

#include <sys/types.h>

#include <memory>

#include "platform/posix/listing_ahead.h"

namespace quarvel::platform {

class FolderReader {
 public:
  struct Entry {
    ino_t inode;
    unsigned char type;  // DT_REG, DT_DIR, DT_LNK, ..., or DT_UNKNOWN
    const char* name;    // NUL-terminated
  };

  FolderReader();
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Starts reading the open folder `fd`, which stays the caller's to close
  // and to use (relative opens, stat) while it is read. Raises
  // std::bad_alloc where the memory to read it cannot be had.
  void Open(int fd);

  // The same, for a folder of which `listing` was read ahead: its records
  // come first, and `fd` reads on after them unless they end the listing.
  void Serve(FolderListing listing, int fd);

  // The next entry, valid until the next call; null at the end of the
  // listing and on a failure to read it, which Failed() tells apart.
  const Entry* Next();
  bool Failed() const { return failed_; }

  // Ends the reading; nothing when none goes on. Gives whether the folder
  // is still open under its number: false only with readdir, where no
  // descriptor is free to keep it apart from the stream, which closes it.
  bool Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool failed_ = false;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_FOLDER_READER_H_
