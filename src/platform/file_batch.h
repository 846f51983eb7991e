// Many listed files opened, read and closed together, each step for all of
// them in one call of the system where it can do that, else with the calls
// one at a time makes, made side by side. The probe's batched driver runs
// its reads through it; where there is no batch, files are probed one at a
// time through TFileStream, with the same outcomes.
//
// The files a batch keeps may come from many folders: a folder stays open
// while a kept file of it waits, after the walk has left it. Besides those
// folders and the files it holds open, a batch through a ring costs the
// process two descriptors of its own, one on threads. The moment an
// open of a folder finds no descriptor free, its keeper has every kept file
// probed, which lets their folders go, and the batch gives its own up and
// from then on does every step one file at a time; so does a ring when the
// open of a file finds none free and no other file holds one. So at the
// descriptor limit every outcome is the one a file would get on its own.
//
// On Windows there is none. On POSIX it is an io_uring where the system lets
// the program set one up and offers the operations it needs; where it
// refuses one (a kernel without it, a disabling sysctl or a seccomp profile
// that refuses it leave none) or the build has none, a few threads that
// make each open and read by a call of its own; where no thread can be
// started either, there is none. It opens a file as OpenExistingFile does,
// relative to the folder that listed it. A file on a file system that does
// not simply store data (proc, sysfs, tracefs, FUSE, ...), a file mounted
// over a listed one, a file reached through a link and one that turns out
// to be no regular file (a FIFO or a device put in a listed file's place)
// are read as the stream reads them, the first three one at a time.

#ifndef QUARVEL_PLATFORM_FILE_BATCH_H_
#define QUARVEL_PLATFORM_FILE_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/listed_file.h"
#include "platform/native_string.h"

namespace quarvel::platform {

// What opening one file of a batch came to.
enum class BatchOpen : std::uint8_t {
  kOpened,   // open, to be read
  kMissing,  // the existence test says no: gone, or no regular file
  kFailed,   // it exists but cannot be opened; `error` tells why
  // Not opened, and holding nothing: no descriptor was free while others
  // of the step held theirs, or it came after a file that failed. To be
  // opened in another step.
  kRetry,
};

// What a batch keeps of one file. It lives in the caller's record of the
// file, so that everything a waiting file needs sits in one place; the
// fields above `alone` are the batch's own.
struct BatchFile {
  std::intptr_t folder = -1;  // the listed folder's open handle
  NativeString name;          // a copy: the listing's own goes as it reads on
  std::uint8_t how = 0;       // how the batch opens and reads it
  std::intptr_t handle = -1;  // open from FinishOpening to CloseAll
  bool batched_open = false;  // and it is closed the way it was opened
  bool checked = false;  // asked, once opened, whether it reads at offsets
  bool aside = false;    // opened by a kernel worker: a server may not answer

  // Set by Keep: the file is to be probed in a step of its own, opened,
  // read and closed before the next file is opened, as one at a time. Set
  // by FinishOpening too, for a file that turns out to be mounted over the
  // listed one, and by a ring's StartReading, for one that turns out to be
  // no regular file: it is read on its own, and has a step of its own if it
  // waits for another.
  bool alone = false;
  BatchOpen opened = BatchOpen::kMissing;  // set by FinishOpening
  int error = 0;  // with kFailed: the system's error number
};

// One read of one opened file: `size` bytes at `position` into `bytes`.
struct BatchRead {
  BatchFile* file;
  std::int64_t position;
  std::size_t size;
  std::uint8_t* bytes;
  std::size_t got;  // set by FinishReading: fewer than `size` at the end or on
                    // any failure
  // Set by FinishOpening for a read made with its file's open, `got` with
  // it; a read not made so is left to StartReading.
  bool made = false;
};

// Whoever keeps files in a batch: `probe_every_kept_file(keeper)` probes
// every one of them and hands it on, there and then, when the walk finds no
// descriptor free for a folder; its failure passes out through the walk's
// open. A plain function rather than a virtual one: it is called when no
// descriptor is free, and a sanitizer's check of a virtual call may itself
// need one.
struct FileKeeper {
  void (*probe_every_kept_file)(void* keeper) = nullptr;
  void* keeper = nullptr;
};

// Whether a file whose first read took `got` bytes into `bytes` is read
// again: a batch that reads with the opens may close a file that is not
// with its read. Called on any thread.
using ReadsOn = bool (*)(const std::uint8_t* bytes, std::size_t got);

class FileBatch {
 public:
  // A batch, or null where the system offers none. Raises std::bad_alloc
  // where the batch's memory cannot be had, with nothing of it left.
  static std::unique_ptr<FileBatch> Create();

  virtual ~FileBatch() = default;

  // The most files one step may hold open; at least 1, never more than the
  // process's descriptors can take beside the walk's own. It only ever
  // shrinks: to 1 once the batch has given its descriptor up.
  virtual std::size_t Capacity() const = 0;

  // The one that keeps files in it; an empty FileKeeper for none.
  virtual void SetKeeper(const FileKeeper& keeper) = 0;

  // Fills `file` from what the listing knows of it, and keeps its folder
  // open for it until Forget.
  virtual void Keep(const ListedFile* listed, BatchFile& file) = 0;

  // Lets go of what Keep took for `file`, whose probe is done.
  virtual void Forget(BatchFile& file) = 0;

  // How many descriptors the kept files cost beyond the walk's own: the
  // folders kept open for them alone.
  virtual std::size_t FoldersKept() const = 0;

  // Starts opening the `count` files, all at once, and returns without
  // waiting for the opens, so that the caller may list further folders
  // meanwhile. One opening at a time, but those MayOpenBeside lets queue:
  // FinishOpening, with the same files, comes before any other step but
  // the end of a reading under way, which may stay under way beside it.
  virtual void StartOpening(BatchFile* const* files, std::size_t count) = 0;

  // Starts opening the `count` files as StartOpening does, and may make
  // each file's first read, `reads[i]` for `files[i]`, once that file and
  // every file before it of the step is open: the opens and first reads
  // are then one step, and no read waits for the opens of the files after
  // its own. A reading may stay under way beside it. FinishOpening tells
  // which it made, and leaves a file that `reads_on` says is read no more
  // without a handle where the batch closed it already. A batch that
  // cannot read so makes none.
  virtual void StartOpeningToRead(BatchFile* const* files,
                                  [[maybe_unused]] BatchRead* reads,
                                  std::size_t count,
                                  [[maybe_unused]] ReadsOn reads_on) {
    StartOpening(files, count);
  }

  // How many openings may be under way at once: more than one only where
  // MayOpenBeside lets an opening be queued behind others.
  virtual std::size_t OpeningsAtOnce() const { return 1; }

  // Whether an opening to read of these `count` files may be started while
  // the openings under way are not finished. Such openings are finished in
  // the order they were started, each by its FinishOpening, or given up;
  // a reading, and closes, may be started and finished while they are
  // under way.
  virtual bool MayOpenBeside([[maybe_unused]] BatchFile* const* files,
                             [[maybe_unused]] std::size_t count) const {
    return false;
  }

  // Whether the oldest opening under way has come to its end.
  virtual bool OpeningDone() { return StepDone(); }

  // Ends the oldest opening under way, whose files are not to be probed:
  // waits for it, and leaves each file kRetry or holding a handle for
  // CloseAll. A batch that queues openings closes them itself, and opens
  // none of them by a call of its own.
  virtual void GiveOpeningUp(BatchFile* const* files, std::size_t count) {
    FinishOpening(files, count);
  }

  // Waits for the opens StartOpening started and sets each file's `opened`
  // and `error`, in the files' order: it waits no longer once a file gets
  // kFailed with every file before it settled, and every file after that
  // one gets kRetry, its open given up, not waited for. The first gets
  // kRetry only while files opened in earlier steps are open, whose closing
  // frees descriptors: with none open, when it finds no descriptor free,
  // the batch gives its own up, where it has any, and opens it alone; then
  // every later one of the step gets kRetry.
  virtual void FinishOpening(BatchFile* const* files, std::size_t count) = 0;

  // Starts every read of `reads`, each of an opened file, all at once, and
  // returns without waiting for the ones that have to wait for their data.
  // One reading at a time, and no opening under way but queued ones:
  // FinishReading, with the same reads, comes before any other step but an
  // opening, which is started and finished while the reading stays under
  // way; FinishReading never comes while an opening is under way, unless
  // every opening under way is a queued one.
  virtual void StartReading(BatchRead* reads, std::size_t count) = 0;

  // Whether the opening or reading under way has come to its end, so that
  // finishing it waits for nothing.
  virtual bool StepDone() = 0;

  // Waits for the reads StartReading started, and none waits for a writer of
  // a FIFO put in a file's place; sets each read's `got`.
  virtual void FinishReading(BatchRead* reads, std::size_t count) = 0;

  // Closes every one of the `count` files that were opened. The closes
  // may stay under way, the files' handles given up already, until the
  // next CloseAll, FinishClosing or the batch's end, and, where the
  // descriptors leave no room for two steps' files, the next opening.
  // Where they may stay under way so, the folders the walk has let go since
  // the last CloseAll may be closed with them, or before.
  virtual void CloseAll(BatchFile* const* files, std::size_t count) = 0;

  // Waits for the closes CloseAll left under way, so that the caller's own
  // next open finds their descriptors free, as one at a time would where
  // the descriptors are few; where they are plenty, a few folders let go
  // may still wait to be closed.
  virtual void FinishClosing() {}
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_FILE_BATCH_H_
