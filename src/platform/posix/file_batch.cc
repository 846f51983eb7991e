#include "platform/file_batch.h"

#include <liburing.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/listed_file.h"
#include "platform/posix/open_listed.h"

// The batch is an io_uring: each step queues one request a file, submits them
// in one io_uring_enter and reaps every completion before the next step. The
// open of a plain file goes through the ring; a link or an entry of unknown
// type takes the checked open, which needs a stat before and after, here and
// now. Should the ring itself fail, what is left of that step and every later
// one is done one file at a time, so that no file gets another outcome.

namespace quarvel::platform {
namespace {

constexpr std::size_t kMostFiles = 256;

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

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

struct Entry {
  int folder = -1;
  std::string name;
  EntryType type = EntryType::kUnknown;
  BatchOpen opened = BatchOpen::kMissing;
  int fd = -1;
  int error = 0;
};

class RingBatch : public FileBatch {
 public:
  static std::unique_ptr<FileBatch> Make();
  ~RingBatch() override;

  std::size_t Capacity() const override { return capacity_; }
  std::size_t Size() const override { return size_; }
  void Add(const ListedFile* listed) override;
  void OpenAll(std::size_t count) override;
  BatchOpen Opened(std::size_t slot) const override {
    return entries_[slot].opened;
  }
  int Error(std::size_t slot) const override { return entries_[slot].error; }
  void ReadAll(BatchRead* reads, std::size_t count) override;
  void CloseAll() override;
  void Retire(std::size_t count) override;

 private:
  RingBatch() = default;

  void Settle(Entry& entry, OpenAttempt attempt, std::size_t count);
  io_uring_sqe* Queue(std::size_t tag);
  // Submits what is queued and hands each completion's tag and result to
  // `done`; where the ring fails, hands every tag still waiting to `alone`.
  template <typename Done, typename Alone>
  void Complete(std::size_t queued, Done done, Alone alone);

  io_uring ring_{};
  bool ring_works_ = true;
  std::size_t capacity_ = 1;
  std::vector<Entry> entries_;  // the first size_ are the batch's
  std::size_t size_ = 0;
  std::size_t opened_ = 0;             // how many the last OpenAll took
  std::vector<std::uint8_t> waiting_;  // by tag, during Complete
};

// The ring is set up before the batch that owns it, so that a batch never
// tears down a ring it does not have.
std::unique_ptr<FileBatch> RingBatch::Make() {
  io_uring ring{};
  if (io_uring_queue_init(kMostFiles, &ring, 0) < 0) return nullptr;
  std::unique_ptr<RingBatch> batch(new RingBatch);
  batch->ring_ = ring;
  batch->capacity_ = CapacityFromLimit();
  batch->entries_.resize(batch->capacity_);
  batch->waiting_.resize(kMostFiles);
  return batch;
}

RingBatch::~RingBatch() {
  for (std::size_t i = 0; i < opened_; ++i) {
    if (entries_[i].fd >= 0) close(entries_[i].fd);
  }
  io_uring_queue_exit(&ring_);
}

// The name is copied: the listing's own is gone once it reads on.
void RingBatch::Add(const ListedFile* listed) {
  Entry& entry = entries_[size_++];
  entry.folder = listed->folder;
  entry.name.assign(listed->name);
  entry.type = listed->type;
}

void RingBatch::Settle(Entry& entry, OpenAttempt attempt, std::size_t count) {
  entry.fd = attempt.fd;
  entry.error = attempt.error;
  if (attempt.fd >= 0) {
    entry.opened = BatchOpen::kOpened;
  } else if (attempt.error == 0) {
    entry.opened = BatchOpen::kMissing;
  } else if (OutOfDescriptors(attempt.error) && count > 1) {
    entry.opened = BatchOpen::kRetry;
  } else {
    entry.opened = BatchOpen::kFailed;
  }
}

io_uring_sqe* RingBatch::Queue(std::size_t tag) {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  io_uring_sqe_set_data64(sqe, tag);
  waiting_[tag] = 1;
  return sqe;
}

template <typename Done, typename Alone>
void RingBatch::Complete(std::size_t queued, Done done, Alone alone) {
  std::size_t reaped = 0;
  while (ring_works_ && reaped < queued) {
    // Waits for every completion still out, so that a step costs one call of
    // the system however the completions trickle in.
    int submitted = io_uring_submit_and_wait(
        &ring_, static_cast<unsigned>(queued - reaped));
    if (submitted < 0 && submitted != -EINTR && submitted != -EAGAIN &&
        submitted != -EBUSY) {
      ring_works_ = false;
      break;
    }
    io_uring_cqe* cqe;
    while (reaped < queued && io_uring_peek_cqe(&ring_, &cqe) == 0) {
      std::size_t tag = io_uring_cqe_get_data64(cqe);
      int result = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      waiting_[tag] = 0;
      ++reaped;
      done(tag, result);
    }
  }
  if (ring_works_) return;
  for (std::size_t tag = 0; tag < waiting_.size(); ++tag) {
    if (!waiting_[tag]) continue;
    waiting_[tag] = 0;
    alone(tag);
  }
}

void RingBatch::OpenAll(std::size_t count) {
  opened_ = count;
  std::size_t queued = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = entries_[i];
    if (entry.type != EntryType::kRegular || !ring_works_) {
      Settle(entry, OpenListed(entry.folder, entry.name.c_str(), entry.type),
             count);
      continue;
    }
    // The listing saw a plain file, not a link: nothing to follow.
    io_uring_prep_openat(Queue(i), entry.folder, entry.name.c_str(),
                         kOpenFlags | O_NOFOLLOW, 0);
    ++queued;
  }
  Complete(
      queued,
      [&](std::size_t slot, int result) {
        Entry& entry = entries_[slot];
        Settle(entry, AfterPlainOpen(entry.folder, entry.name.c_str(), result),
               count);
      },
      [&](std::size_t slot) {
        Entry& entry = entries_[slot];
        Settle(entry, OpenListed(entry.folder, entry.name.c_str(), entry.type),
               count);
      });
}

namespace {

std::size_t ReadAlone(int fd, BatchRead& read) {
  ssize_t got;
  do {
    got = pread(fd, read.bytes, read.size, read.position);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? 0 : static_cast<std::size_t>(got);
}

}  // namespace

// A read that the ring would have to wait for on a non-blocking descriptor
// answers EAGAIN; a plain read then waits for it, as the stream's own would.
void RingBatch::ReadAll(BatchRead* reads, std::size_t count) {
  auto alone = [&](std::size_t k) {
    reads[k].got = ReadAlone(entries_[reads[k].slot].fd, reads[k]);
  };
  if (!ring_works_) {
    for (std::size_t k = 0; k < count; ++k) alone(k);
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const BatchRead& read = reads[k];
    io_uring_prep_read(Queue(k), entries_[read.slot].fd, read.bytes,
                       static_cast<unsigned>(read.size),
                       static_cast<std::uint64_t>(read.position));
  }
  Complete(
      count,
      [&](std::size_t k, int result) {
        if (result == -EAGAIN) return alone(k);
        reads[k].got = result < 0 ? 0 : static_cast<std::size_t>(result);
      },
      alone);
}

// A descriptor whose close failed is gone all the same.
void RingBatch::CloseAll() {
  auto alone = [&](std::size_t slot) {
    close(entries_[slot].fd);
    entries_[slot].fd = -1;
  };
  std::size_t queued = 0;
  for (std::size_t slot = 0; slot < opened_; ++slot) {
    if (entries_[slot].fd < 0) continue;
    if (!ring_works_) {
      alone(slot);
      continue;
    }
    io_uring_prep_close(Queue(slot), entries_[slot].fd);
    ++queued;
  }
  Complete(
      queued, [&](std::size_t slot, int) { entries_[slot].fd = -1; }, alone);
  opened_ = 0;
}

void RingBatch::Retire(std::size_t count) {
  std::rotate(entries_.begin(), entries_.begin() + count,
              entries_.begin() + size_);
  size_ -= count;
}

}  // namespace

std::unique_ptr<FileBatch> FileBatch::Create() { return RingBatch::Make(); }

}  // namespace quarvel::platform
