// What the ways of the POSIX file batch (file_batch_ways.h) share of the
// files they keep: how many one step may hold, which file system stores
// plain data, and each kept file's folder, held open until the file is done.

#ifndef QUARVEL_PLATFORM_POSIX_KEPT_FILES_H_
#define QUARVEL_PLATFORM_POSIX_KEPT_FILES_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/file_batch.h"
#include "platform/posix/file_storage.h"
#include "platform/posix/listed_file.h"

namespace quarvel::platform {

// The most files a step holds, whatever the descriptors allow: where
// openings do not queue, kMostStepFiles, else kMostFiles, so that several
// openings may be under way.
constexpr std::size_t kMostStepFiles = 256;
constexpr std::size_t kMostFiles = 1024;

// A quarter of the descriptors free at start-up, from 1 to `most`: the
// rest stay for the walk's open folders, the listers' and the program's own.
std::size_t CapacityFromLimit(std::size_t most = kMostStepFiles);

// What the listing saw of a kept file's type.
EntryType ListedType(const BatchFile& file);

class KeptFiles {
 public:
  // Fills `file` from `listed` and holds its folder. The file is `alone`
  // when it is a link, whose target may lie on any file system, or lies on
  // a file system that does not simply store data, whose files may be
  // streams or wait for a writer; `aside` when it lies behind a server,
  // which may not answer.
  void Keep(const ListedFile* listed, BatchFile& file);

  // Lets go of the folder Keep held for `file`.
  void Forget(BatchFile& file);

  // The folders held open for kept files alone.
  std::size_t FoldersKept() const;

  void SetKeeper(const FileKeeper& keeper) { keeper_ = keeper; }

  // Has the keeper probe every kept file, which lets their folders go.
  void ProbeEveryKeptFile();

 private:
  FileKeeper keeper_;
  DeviceStorage storage_;
};

// A batch of either way, whose kept files are its KeptFiles'.
class KeepingBatch : public FileBatch {
 public:
  void SetKeeper(const FileKeeper& keeper) override { kept_.SetKeeper(keeper); }
  void Keep(const ListedFile* listed, BatchFile& file) override {
    kept_.Keep(listed, file);
  }
  void Forget(BatchFile& file) override { kept_.Forget(file); }
  std::size_t FoldersKept() const override { return kept_.FoldersKept(); }

 protected:
  KeptFiles kept_;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_KEPT_FILES_H_
