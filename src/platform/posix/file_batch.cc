#include "platform/file_batch.h"

#include <liburing.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/posix/folder_hold.h"
#include "platform/posix/listed_file.h"
#include "platform/posix/open_listed.h"
#include "platform/posix/read_at.h"
#include "platform/posix/spare_descriptor.h"

// The batch is an io_uring: each step queues one request a file, submits them
// in one io_uring_enter and reaps every completion before the next step. The
// open of a plain file goes through the ring; a link or an entry of unknown
// type takes the checked open, which needs a stat before and after, here and
// now, and is read on its own, as its target may lie on any file system.
// Whatever the ring cannot do is done one file at a time, with pread, which
// neither waits for a writer nor reads a stream: a request it gives back for
// want of a kernel worker, a read that would wait for a writer, every request
// once the ring itself fails, and every step once the batch has given its
// descriptor up.

namespace quarvel::platform {
namespace {

constexpr std::size_t kMostFiles = 256;
// Room for a read and the timeout linked to it, for every file of a step.
constexpr unsigned kRingEntries = 2 * kMostFiles;
// The tag of a linked timeout's own completion, which tells nothing.
constexpr std::uint64_t kTimeoutTag = ~std::uint64_t{0};

// File systems whose files are data kept on a device, in memory or on a
// server: a read at an offset there reads that data, never a stream, and
// waits for nothing but the data. A file elsewhere (proc, sysfs, tracefs,
// debugfs, FUSE, ...) may be a stream or wait for a writer: it is probed on
// its own, as one at a time.
constexpr std::uint32_t kStoredData[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x794C7630,  // overlayfs
    0xF2F52010,  // f2fs
    0x2FC12FC1,  // zfs
    0xCA451A4E,  // bcachefs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x73717368,  // squashfs
    0xE0F5E1E2,  // erofs
    0x00009660,  // iso9660
    0x15013346,  // udf
    0x00004D44,  // fat
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3
    0x0000482B,  // hfsplus
    0x00006969,  // nfs
    0xFE534D42,  // smb2
    0xFF534D42,  // cifs
};

bool HoldsStoredData(int folder) {
  struct statfs info;
  if (fstatfs(folder, &info) != 0) return false;
  auto type = static_cast<std::uint32_t>(info.f_type);
  return std::find(std::begin(kStoredData), std::end(kStoredData), type) !=
         std::end(kStoredData);
}

// A quarter of the descriptors the process may have: the rest stay for the
// walk's open folders and the program's own.
std::size_t CapacityFromLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return kMostFiles;
  }
  return std::clamp<std::size_t>(limit.rlim_cur / 4, 1, kMostFiles);
}

// Asked as fio asks before it relies on them: a kernel before 5.6 has
// io_uring without these operations, and a filter may let a ring be set up
// yet refuse them.
bool OffersOperations(io_uring& ring) {
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  if (probe == nullptr) return false;
  bool offered = true;
  for (int operation : {IORING_OP_OPENAT2, IORING_OP_READ, IORING_OP_CLOSE,
                        IORING_OP_LINK_TIMEOUT, IORING_OP_FADVISE}) {
    offered = offered && io_uring_opcode_supported(probe, operation);
  }
  io_uring_free_probe(probe);
  return offered;
}

EntryType ListedType(const BatchFile& file) {
  return static_cast<EntryType>(file.how);
}

void Settle(BatchFile& file, OpenAttempt attempt) {
  file.handle = attempt.fd;
  file.batched_open = false;
  file.checked = false;
  file.error = attempt.error;
  if (attempt.fd >= 0) {
    file.opened = BatchOpen::kOpened;
  } else {
    file.opened = attempt.error == 0 ? BatchOpen::kMissing : BatchOpen::kFailed;
  }
}

void OpenAlone(BatchFile& file) {
  Settle(file, OpenListed(static_cast<int>(file.folder), file.name.c_str(),
                          ListedType(file)));
}

void CloseAlone(BatchFile& file) {
  close(static_cast<int>(file.handle));
  file.handle = -1;
}

// The smallest page any system has: a read that crosses none of its
// boundaries crosses none of a larger page's either.
constexpr std::int64_t kSmallestPage = 4096;

bool CrossesAPage(const BatchRead& read) {
  return read.position % kSmallestPage + static_cast<std::int64_t>(read.size) >
         kSmallestPage;
}

void ReadAlone(BatchRead& read) {
  read.got = ReadAt(static_cast<int>(read.file->handle), read.bytes, read.size,
                    read.position);
}

class RingBatch : public FileBatch {
 public:
  static std::unique_ptr<FileBatch> Make();
  ~RingBatch() override { GiveUp(); }

  std::size_t Capacity() const override { return ring_open_ ? capacity_ : 1; }
  void SetKeeper(const FileKeeper& keeper) override { keeper_ = keeper; }
  void Keep(const ListedFile* listed, BatchFile& file) override;
  void Forget(BatchFile& file) override;
  std::size_t FoldersKept() const override { return FoldersKeptForFiles(); }
  void StartOpening(BatchFile* const* files, std::size_t count) override;
  void FinishOpening(BatchFile* const* files, std::size_t count) override;
  void StartReading(BatchRead* reads, std::size_t count) override;
  void FinishReading(BatchRead* reads, std::size_t count) override;
  bool StepDone() override {
    return !ring_open_ || io_uring_cq_ready(&ring_) >= opening_ + reading_;
  }
  void CloseAll(BatchFile* const* files, std::size_t count) override;
  // Gives the ring's descriptor up; every later step is made alone.
  void GiveUp();

 private:
  RingBatch() = default;

  void GiveUpForAFolder();

  bool OnStoredData(const ListedFile& listed);
  bool ThroughRing(const BatchFile& file) const {
    return ring_open_ && !file.alone && ListedType(file) == EntryType::kRegular;
  }
  void SettleOutOfDescriptors(BatchFile* const* files, std::size_t count);
  io_uring_sqe* Queue(std::uint64_t tag);
  void CheckBeforeFirstRead(BatchRead* reads, std::size_t count);
  io_uring_sqe* QueueRead(const BatchRead& read, std::size_t tag);
  void StartReadingAgain(BatchRead* reads);
  template <typename Done, typename Alone>
  void Step(std::size_t expected, Done done, Alone alone);

  io_uring ring_{};
  bool ring_open_ = false;
  FileKeeper keeper_;
  // The ring's open of a plain file stays on its folder's file system: a
  // file mounted over the listed one (a pseudo file bound there) fails with
  // EXDEV instead, and is opened and read on its own.
  open_how plain_open_{static_cast<std::uint64_t>(kPlainOpenFlags), 0,
                       RESOLVE_NO_XDEV};
  std::size_t capacity_ = 1;
  std::vector<std::uint8_t> waiting_;  // by tag, during Step
  std::size_t opening_ = 0;  // the opens StartOpening left to FinishOpening
  std::size_t reading_ = 0;  // the completions StartReading left to Finish
  std::vector<std::size_t> again_;     // the reads to make again, waiting
  // A ring read waits this long at most; past it, it is made on its own.
  // Only a device put in a listed file's place could make a read wait for
  // anything but stored data, which is only made slower.
  __kernel_timespec read_patience_{0, 500'000'000};
  // The device of the folder last asked about, and whether it holds stored
  // data: the question is asked where the walk crosses into another device.
  dev_t device_ = 0;
  bool device_known_ = false;
  bool stored_data_ = false;
};

// The ring is set up before the batch that owns it, so that a batch never
// tears down a ring it does not have.
std::unique_ptr<FileBatch> RingBatch::Make() {
  io_uring ring{};
  if (io_uring_queue_init(kRingEntries, &ring, 0) < 0) return nullptr;
  if (!OffersOperations(ring)) {
    io_uring_queue_exit(&ring);
    return nullptr;
  }
  std::unique_ptr<RingBatch> batch(new (std::nothrow) RingBatch);
  if (!batch) {
    io_uring_queue_exit(&ring);
    return nullptr;
  }
  batch->ring_ = ring;
  batch->ring_open_ = true;
  batch->capacity_ = CapacityFromLimit();
  batch->waiting_.resize(kMostFiles);
  batch->again_.reserve(kMostFiles);
  HoldSpare({[](void* holder) {
               static_cast<RingBatch*>(holder)->GiveUpForAFolder();
             },
             batch.get()});
  return batch;
}

void RingBatch::GiveUp() {
  if (!ring_open_) return;
  DropSpare(this);
  io_uring_queue_exit(&ring_);
  ring_open_ = false;
}

// The walk's open of a folder found no descriptor free: the descriptors of
// the folders kept for waiting files go too, once those files are probed,
// and then the ring's, which the probes may still need for an opening
// under way. The walk then has what it would have one file at a time.
void RingBatch::GiveUpForAFolder() {
  if (keeper_.probe_every_kept_file != nullptr) {
    keeper_.probe_every_kept_file(keeper_.keeper);
  }
  GiveUp();
}

bool RingBatch::OnStoredData(const ListedFile& listed) {
  if (!device_known_ || listed.device != device_) {
    stored_data_ = HoldsStoredData(listed.folder);
    device_ = listed.device;
    device_known_ = true;
  }
  return stored_data_;
}

void RingBatch::Keep(const ListedFile* listed, BatchFile& file) {
  file.folder = listed->folder;
  file.name.assign(listed->name);
  file.how = static_cast<std::uint8_t>(listed->type);
  file.alone = !OnStoredData(*listed);
  HoldFolder(listed->folder);  // last: a failure leaves nothing held
}

void RingBatch::Forget(BatchFile& file) {
  LetFolderGo(static_cast<int>(file.folder));
  file.folder = -1;
}

io_uring_sqe* RingBatch::Queue(std::uint64_t tag) {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  io_uring_sqe_set_data64(sqe, tag);
  if (tag != kTimeoutTag) waiting_[tag] = 1;
  return sqe;
}

// Submits what is queued, `expected` completions in all, and hands each
// request's tag and result to `done`. A request the ring gave back undone (no
// kernel worker could be had for it, or a linked timeout ran out) goes to
// `alone` instead, and so does every request still waiting when the ring
// fails: the ring's health is read here and nowhere else.
template <typename Done, typename Alone>
void RingBatch::Step(std::size_t expected, Done done, Alone alone) {
  std::size_t reaped = 0;
  while (ring_open_ && reaped < expected) {
    // Waits for every completion still out, so that a step costs one call of
    // the system however the completions trickle in.
    int submitted = io_uring_submit_and_wait(
        &ring_, static_cast<unsigned>(expected - reaped));
    if (submitted < 0 && submitted != -EINTR && submitted != -EAGAIN &&
        submitted != -EBUSY) {
      GiveUp();
      break;
    }
    io_uring_cqe* cqe;
    while (reaped < expected && io_uring_peek_cqe(&ring_, &cqe) == 0) {
      std::uint64_t tag = io_uring_cqe_get_data64(cqe);
      int result = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      ++reaped;
      if (tag == kTimeoutTag) continue;
      waiting_[tag] = 0;
      if (result == -ECANCELED || result == -EINTR) {
        alone(tag);
      } else {
        done(tag, result);
      }
    }
  }
  if (reaped == expected) return;
  for (std::size_t tag = 0; tag < waiting_.size(); ++tag) {
    if (!waiting_[tag]) continue;
    waiting_[tag] = 0;
    alone(tag);
  }
}

// A submission that fails here is made again, or the ring given up, when
// FinishOpening waits.
void RingBatch::StartOpening(BatchFile* const* files, std::size_t count) {
  opening_ = 0;
  for (std::size_t i = 0; i < count; ++i) {
    BatchFile& file = *files[i];
    if (!ThroughRing(file)) {
      OpenAlone(file);
      continue;
    }
    io_uring_prep_openat2(Queue(i), static_cast<int>(file.folder),
                          file.name.c_str(), &plain_open_);
    ++opening_;
  }
  if (opening_ > 0) io_uring_submit(&ring_);
}

void RingBatch::FinishOpening(BatchFile* const* files, std::size_t count) {
  std::size_t queued = opening_;
  opening_ = 0;
  Step(
      queued,
      [&](std::size_t i, int result) {
        BatchFile& file = *files[i];
        if (result == -EXDEV) {
          file.alone = true;
          return OpenAlone(file);
        }
        // It became a link after it was listed: it is read as one.
        if (result == -ELOOP) {
          file.how = static_cast<std::uint8_t>(EntryType::kUnknown);
        }
        Settle(file, AfterPlainOpen(static_cast<int>(file.folder),
                                    file.name.c_str(), result));
        file.batched_open = result >= 0;
      },
      [&](std::size_t i) { OpenAlone(*files[i]); });
  SettleOutOfDescriptors(files, count);
}

// From the first file that found no descriptor free, every file waits for
// another step, and the files before it keep their outcome. When that is the
// very first file, the others' descriptors are let go and it is opened again
// on its own, after the batch's own descriptor if need be: then it fails
// only where it would fail alone.
void RingBatch::SettleOutOfDescriptors(BatchFile* const* files,
                                       std::size_t count) {
  std::size_t first = 0;
  while (first < count && !(files[first]->opened == BatchOpen::kFailed &&
                            OutOfDescriptors(files[first]->error))) {
    ++first;
  }
  if (first == count) return;
  for (std::size_t i = first; i < count; ++i) {
    files[i]->opened = BatchOpen::kRetry;
  }
  if (first > 0) return;
  for (std::size_t i = 1; i < count; ++i) {
    if (files[i]->handle >= 0) CloseAlone(*files[i]);
  }
  BatchFile& lone = *files[0];
  OpenAlone(lone);
  if (lone.opened == BatchOpen::kFailed && OutOfDescriptors(lone.error) &&
      ring_open_) {
    GiveUp();
    OpenAlone(lone);
  }
}

// Every read is first made without waiting: what is cached comes at once.
// One that would have had to wait for the device answers EAGAIN, one on a
// file system that cannot tell answers EOPNOTSUPP, and one that runs from a
// cached page into one that is not comes short; only those are made again,
// waiting, each with a timeout, and left under way. A short read within one
// page met the end of the file.
void RingBatch::StartReading(BatchRead* reads, std::size_t count) {
  CheckBeforeFirstRead(reads, count);
  again_.clear();
  reading_ = 0;
  std::size_t queued = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (!ThroughRing(*reads[k].file)) {
      ReadAlone(reads[k]);
      continue;
    }
    QueueRead(reads[k], k)->rw_flags = RWF_NOWAIT;
    ++queued;
  }
  Step(
      queued,
      [&](std::size_t k, int result) {
        if (result == -EAGAIN || result == -EOPNOTSUPP ||
            (result > 0 && static_cast<std::size_t>(result) < reads[k].size &&
             CrossesAPage(reads[k]))) {
          return again_.push_back(k);
        }
        reads[k].got = result < 0 ? 0 : static_cast<std::size_t>(result);
      },
      [&](std::size_t k) { ReadAlone(reads[k]); });
  if (!again_.empty()) StartReadingAgain(reads);
}

void RingBatch::StartReadingAgain(BatchRead* reads) {
  for (std::size_t k : again_) {
    if (!ring_open_) {
      ReadAlone(reads[k]);
      continue;
    }
    QueueRead(reads[k], k)->flags |= IOSQE_IO_LINK;
    io_uring_prep_link_timeout(Queue(kTimeoutTag), &read_patience_, 0);
    reading_ += 2;
  }
  if (reading_ > 0) io_uring_submit(&ring_);
}

// A read that still answers EAGAIN, or whose timeout runs out, is made on
// its own, which answers at once, as the stream's own read would.
void RingBatch::FinishReading(BatchRead* reads, std::size_t) {
  std::size_t expected = reading_;
  reading_ = 0;
  Step(
      expected,
      [&](std::size_t k, int result) {
        if (result == -EAGAIN) return ReadAlone(reads[k]);
        reads[k].got = result < 0 ? 0 : static_cast<std::size_t>(result);
      },
      [&](std::size_t k) { ReadAlone(reads[k]); });
}

// A FIFO renamed over a listed file between the listing and the open would
// have a ring read take bytes from its stream, or wait for its writer, where
// pread refuses it at once. Before a file's first read, one step asks an
// fadvise of every such file, which a FIFO refuses too; a file refused, or
// not answered, is read on its own. A file stays what it was when opened,
// so once is enough.
void RingBatch::CheckBeforeFirstRead(BatchRead* reads, std::size_t count) {
  std::size_t queued = 0;
  for (std::size_t k = 0; k < count; ++k) {
    BatchFile& file = *reads[k].file;
    if (!ThroughRing(file) || file.checked) continue;
    file.checked = true;
    io_uring_prep_fadvise(Queue(k), static_cast<int>(file.handle), 0, 0,
                          POSIX_FADV_NORMAL);
    ++queued;
  }
  Step(
      queued,
      [&](std::size_t k, int result) {
        if (result != 0) reads[k].file->alone = true;
      },
      [&](std::size_t k) { reads[k].file->alone = true; });
}

io_uring_sqe* RingBatch::QueueRead(const BatchRead& read, std::size_t tag) {
  io_uring_sqe* sqe = Queue(tag);
  io_uring_prep_read(sqe, static_cast<int>(read.file->handle), read.bytes,
                     static_cast<unsigned>(read.size),
                     static_cast<std::uint64_t>(read.position));
  return sqe;
}

// A descriptor whose close failed is gone all the same. One opened on its
// own is closed on its own too, so that a trace of the program's calls
// shows every descriptor it opened closed.
void RingBatch::CloseAll(BatchFile* const* files, std::size_t count) {
  std::size_t queued = 0;
  for (std::size_t i = 0; i < count; ++i) {
    BatchFile& file = *files[i];
    if (file.handle < 0) continue;
    if (!ring_open_ || !file.batched_open) {
      CloseAlone(file);
      continue;
    }
    io_uring_prep_close(Queue(i), static_cast<int>(file.handle));
    ++queued;
  }
  Step(
      queued, [&](std::size_t i, int) { files[i]->handle = -1; },
      [&](std::size_t i) { CloseAlone(*files[i]); });
}

}  // namespace

std::unique_ptr<FileBatch> FileBatch::Create() { return RingBatch::Make(); }

}  // namespace quarvel::platform
