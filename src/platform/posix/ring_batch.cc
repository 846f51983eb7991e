#include "platform/posix/file_batch_ways.h"

#include <liburing.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "platform/posix/descriptor_budget.h"
#include "platform/posix/folder_hold.h"
#include "platform/posix/kept_files.h"
#include "platform/posix/listed_file.h"
#include "platform/posix/lone_steps.h"
#include "platform/posix/open_listed.h"
#include "platform/posix/ring_crew.h"
#include "platform/posix/spare_descriptor.h"

// The batch is an io_uring: each step queues one request a file, submits them
// in one io_uring_enter and reaps every completion before the next step, but
// for an opening that meets a file that cannot be opened: it ends once that
// file and every file before it have their outcome, and the opens after it
// are cancelled, not waited for. The open of a plain file goes through the
// ring; a link or an entry of unknown type takes the checked open, which
// needs a stat before and after, and is read on its own, as its target may
// lie on any file system.
// Where the process has CPUs to spare, the plain opens, reads and closes of a
// step large enough to share go to a crew of rings instead (ring_crew.h),
// on threads of their own and, for what is left when the walk waits, on
// the walk's; a file behind a server stays on the walk's ring, whose
// requests can be given up. An opening that the crew makes whole has its
// first reads made by the crew too, behind its read frontier, and where the
// kernel opens regular files only when asked, into the crew's own tables
// of fixed files, each file read for the last time closed there. With four
// members or more, such openings queue behind one another, and the batch
// may hold kMostFiles: the crew's rings then always have chunks to make,
// where one opening at a time left them idle while the walk took it.
// Whatever the ring cannot do is done one file at a time, with pread, which
// neither waits for a writer nor reads a stream: a request it gives back for
// want of a kernel worker, a read that would wait for a writer, every request
// once the ring itself fails, and every step once the batch has given its
// descriptor up.

namespace quarvel::platform {
namespace {

// Room for a read and the timeout linked to it, for every file of a step.
constexpr unsigned kRingEntries = 2 * kMostFiles;

// A request's tag: the index of its file or read in the step, the opening's
// generation above it, and marks: its kind and whether it tells anything. An
// opening that cancels what is left of it starts a new generation, so that
// an open that completes after its step is known for one and its descriptor
// closed. An opening may be under way beside a reading, and the reads that
// complete while it waits are kept for the reading's step.
constexpr std::uint64_t kUntold = std::uint64_t{1} << 63;  // a cancel's own
constexpr std::uint64_t kAnOpen = std::uint64_t{1} << 62;
constexpr std::uint64_t kARead = std::uint64_t{1} << 61;
constexpr std::uint64_t kKinds = kAnOpen | kARead;
constexpr std::uint64_t kIndexBits = 0xFFFFFFFF;
constexpr std::uint64_t kGenerationBits = (std::uint64_t{1} << 30) - 1;
// The index of a linked timeout, whose own completion tells nothing.
constexpr std::uint64_t kTimeoutIndex = kIndexBits;

// An opening that meets a file that cannot be opened is looked at this
// often while opens before it are still under way.
constexpr __kernel_timespec kOpeningGlance{0, 10'000'000};

// What FinishOpening knows of a file's open besides a ring's result.
constexpr int kPending = INT_MIN;     // the ring has not answered yet
constexpr int kUndone = INT_MIN + 1;  // to be opened on its own
constexpr int kSettled = INT_MIN + 2;

// Asked as fio asks before it relies on them: a kernel before 5.6 has
// io_uring without these operations, and a filter may let a ring be set up
// yet refuse them.
bool OffersOperations(io_uring& ring) {
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  if (probe == nullptr) return false;
  bool offered = true;
  for (int operation :
       {IORING_OP_OPENAT2, IORING_OP_READ, IORING_OP_CLOSE,
        IORING_OP_LINK_TIMEOUT, IORING_OP_EPOLL_CTL, IORING_OP_ASYNC_CANCEL}) {
    offered = offered && io_uring_opcode_supported(probe, operation);
  }
  io_uring_free_probe(probe);
  return offered;
}

// The smallest page any system has: a read that crosses none of its
// boundaries crosses none of a larger page's either.
constexpr std::int64_t kSmallestPage = 4096;

bool CrossesAPage(const BatchRead& read) {
  return read.position % kSmallestPage + static_cast<std::int64_t>(read.size) >
         kSmallestPage;
}

// A request a ring gave back undone: a kernel worker could not be had for
// it, a linked timeout ran out, or it was cancelled.
bool GivenBack(int result) { return result == -ECANCELED || result == -EINTR; }

// The answer to a read that was let wait: what still could not be read, or
// was given back, is read on its own, which answers at once.
void TakeWaitedRead(BatchRead& read, int result) {
  if (result == -EAGAIN || GivenBack(result)) return ReadAlone(read);
  read.got = result < 0 ? 0 : static_cast<std::size_t>(result);
}

class RingBatch : public KeepingBatch {
 public:
  static std::unique_ptr<FileBatch> Make();
  ~RingBatch() override { GiveUp(); }

  std::size_t Capacity() const override { return ring_open_ ? capacity_ : 1; }
  void StartOpening(BatchFile* const* files, std::size_t count) override;
  void StartOpeningToRead(BatchFile* const* files, BatchRead* reads,
                          std::size_t count, ReadsOn reads_on) override;
  void FinishOpening(BatchFile* const* files, std::size_t count) override;
  std::size_t OpeningsAtOnce() const override {
    return crew_ && crew_->QueuesOpenings() ? RingCrew::kMostOpenings : 1;
  }
  bool MayOpenBeside(BatchFile* const* files,
                     std::size_t count) const override;
  bool OpeningDone() override;
  void GiveOpeningUp(BatchFile* const* files, std::size_t count) override;
  void StartReading(BatchRead* reads, std::size_t count) override;
  void FinishReading(BatchRead* reads, std::size_t count) override;
  bool StepDone() override {
    return !ring_open_ || ((!crew_ || crew_->Idle()) &&
                           io_uring_cq_ready(&ring_) + kept_reads_.size() >=
                               opening_ + reading_);
  }
  void CloseAll(BatchFile* const* files, std::size_t count) override;
  void FinishClosing() override;
  // Gives the ring's descriptor up; every later step is made alone.
  void GiveUp();

 private:
  RingBatch() = default;

  // Takes over the close of a folder the walk lets go.
  void CloseFolderLater(int fd);
  // Hands the folders waiting to the crew, with the files' closes of a
  // round, `with_files`, or as many as a share on their own.
  void HandFoldersToCrew(bool with_files);

  void GiveUpForAFolder();
  // Closes the folders taken over and not yet handed to the crew.
  void CloseFoldersLeft();

  bool ThroughRing(const BatchFile& file) const {
    return ring_open_ && !file.alone && ListedType(file) == EntryType::kRegular;
  }
  // Whether the crew may make a request of `file`'s, and whether a step of
  // `crewable` such requests is worth handing to it.
  bool Crewable(const BatchFile& file) const {
    return ThroughRing(file) && !file.aside;
  }
  bool Crewed(std::size_t crewable) const {
    return crew_ && crewable >= RingCrew::kLeastShare;
  }
  void HandToCrew(RingCrew::Job job, std::vector<CrewRequest>& requests) {
    if (!requests.empty()) crew_->Hand(job, requests.data(), requests.size());
  }
  void AddCrewOpen(const BatchFile& file, std::size_t index,
                   std::vector<CrewRequest>& requests);
  void AddCrewRead(BatchRead& read, std::size_t index, bool watch_first,
                   std::vector<CrewRequest>& requests);
  // Whether the crew can make every open of the step, each with its read.
  bool OpensToRead(BatchFile* const* files, std::size_t count) const;
  // Takes the outcomes of the crew's opens: of the oldest opening it makes
  // whole, or of its share of a plain opening.
  void TakeCrewOpens(bool crew_whole);
  void TakeCrewReads(BatchRead* reads);
  void TakeCrewRead(BatchRead& taken, const CrewRequest& read);
  void TakeReadsWithOpens(BatchFile* const* files);
  // The read frontier's promise: a read made with the opens is of a file
  // that settled opened, as every file before it of the step did.
  void CheckReadsBehindOpens(BatchFile* const* files) const;
  void SettleRingOpen(BatchFile& file, int result);
  static void SettleReadAndClosed(BatchFile& file);
  void SettleOutOfDescriptors(BatchFile* const* files, std::size_t count,
                              bool others_open);
  io_uring_sqe* Queue(std::size_t index, std::uint64_t marks = 0);
  void CheckBeforeFirstRead(BatchRead* reads, std::size_t count, bool crewed);
  io_uring_sqe* QueueRead(const BatchRead& read, std::size_t tag);
  void StartReadingAgain(BatchRead* reads);
  template <typename Done, typename Alone, typename Enough>
  void Step(std::uint64_t kind, std::size_t expected, Done done, Alone alone,
            Enough enough, const __kernel_timespec* glance);
  template <typename Done, typename Alone>
  void Step(std::uint64_t kind, std::size_t expected, Done done, Alone alone) {
    Step(
        kind, expected, done, alone, [] { return false; }, nullptr);
  }
  void CancelWaiting();

  io_uring ring_{};
  bool ring_open_ = false;
  // Asked to watch each file before its first read: a file that can be
  // watched (a FIFO, a terminal, most devices) is no regular file.
  int watch_ = -1;
  epoll_event watched_{EPOLLIN, {}};
  std::uint64_t generation_ = 0;
  // The ring's open of a plain file stays on its folder's file system: a
  // file mounted over the listed one (a pseudo file bound there) fails with
  // EXDEV instead, and is opened and read on its own.
  open_how plain_open_{static_cast<std::uint64_t>(kPlainOpenFlags), 0,
                       RESOLVE_NO_XDEV};
  std::size_t capacity_ = 1;
  std::size_t files_open_ = 0;  // opened by FinishOpening, not yet closed
  std::vector<std::uint8_t> waiting_;        // by index, during Step
  std::vector<std::uint8_t> opens_waiting_;  // the same, for an opening
  std::vector<int> results_;                 // by index, during FinishOpening
  // Completions of the reading under way, tag and result, reaped while an
  // opening waited.
  std::vector<std::pair<std::uint64_t, int>> kept_reads_;
  std::size_t opening_ = 0;  // the opens StartOpening left to FinishOpening
  std::size_t reading_ = 0;  // the completions StartReading left to Finish
  std::vector<std::size_t> again_;  // the reads to make again, waiting
  // A ring read waits this long at most; past it, it is made on its own.
  // Only a device put in a listed file's place could make a read wait for
  // anything but stored data, which is only made slower.
  __kernel_timespec read_patience_{0, 500'000'000};
  std::unique_ptr<RingCrew> crew_;
  // The crew's requests of a plain opening under way and of the reading
  // under way.
  std::vector<CrewRequest> crew_opening_;
  std::vector<CrewRequest> crew_reading_;
  // The openings the crew makes whole, each with its files' first reads,
  // queued as the crew queues them, from the oldest on.
  struct CrewOpening {
    std::vector<CrewRequest> opens;
    std::vector<CrewRequest> reads;
    BatchRead* reads_with_opens = nullptr;
  };
  CrewOpening crew_openings_[RingCrew::kMostOpenings];
  CrewOpening& OldestCrewOpening() {
    return crew_openings_[oldest_crew_opening_];
  }
  // Whether the oldest opening under way is one the crew makes whole.
  bool CrewWholeUnderWay() const {
    return !plain_under_way_ && crew_ && crew_->OpeningsUnderWay() > 0;
  }
  void LetOldestCrewOpeningGo() {
    oldest_crew_opening_ = (oldest_crew_opening_ + 1) % RingCrew::kMostOpenings;
  }
  std::size_t oldest_crew_opening_ = 0;
  // An opening not made whole by the crew is under way: none queues behind
  // it.
  bool plain_under_way_ = false;
  std::vector<CrewRequest> crew_closing_;  // the round's closes under way
  // Whether the crew's closes may stay under way beside the next opening:
  // where the files of two steps fit in the batch's quarter of the
  // descriptors, no open waits for theirs.
  bool closes_outlast_openings_ = false;
  // Where the closes may stay under way so, the crew closes the folders the
  // walk lets go: a folder's close frees what the kernel kept of its
  // listing, which costs the walk as much as a file's open. They wait here
  // for a share's worth, or the next round's closes; while the crew is
  // still closing, kMostFoldersWaiting at most, and the walk closes any
  // more itself.
  std::vector<int> folders_to_close_;
};

constexpr std::size_t kMostFoldersWaiting = 4 * RingCrew::kLeastShare;

// The request of a folder's close, which belongs to no file of the step.
constexpr std::size_t kAFolder = SIZE_MAX;

// The ring is set up before the batch that owns it, so that a batch never
// tears down a ring it does not have.
std::unique_ptr<FileBatch> RingBatch::Make() {
  io_uring ring{};
  if (io_uring_queue_init(kRingEntries, &ring, 0) < 0) return nullptr;
  int watch = -1;
  if (!OffersOperations(ring) || (watch = epoll_create1(EPOLL_CLOEXEC)) < 0) {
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
  batch->watch_ = watch;
  batch->crew_ = RingCrew::Start(batch->read_patience_);
  batch->capacity_ = CapacityFromLimit(
      batch->OpeningsAtOnce() > 1 ? kMostFiles : kMostStepFiles);
  batch->closes_outlast_openings_ =
      2 * batch->capacity_ <= FreeDescriptorsAtStart() / 4;
  // No step holds more files than the capacity.
  std::size_t most = batch->capacity_;
  batch->waiting_.resize(most);
  batch->opens_waiting_.resize(most);
  batch->results_.resize(most);
  batch->kept_reads_.reserve(2 * most);
  batch->again_.reserve(most);
  if (batch->crew_) {
    batch->crew_opening_.reserve(most);
    batch->crew_reading_.reserve(most);
    for (CrewOpening& opening : batch->crew_openings_) {
      opening.opens.reserve(std::min(most, RingCrew::kMostOpenedToRead));
      opening.reads.reserve(std::min(most, RingCrew::kMostOpenedToRead));
    }
    batch->crew_closing_.reserve(most + kMostFoldersWaiting);
  }
  if (batch->crew_ && batch->closes_outlast_openings_) {
    batch->folders_to_close_.reserve(kMostFoldersWaiting);
    SetFolderCloser({[](void* holder, int fd) {
                       static_cast<RingBatch*>(holder)->CloseFolderLater(fd);
                     },
                     batch.get()});
  }
  HoldSpare({[](void* holder) {
               static_cast<RingBatch*>(holder)->GiveUpForAFolder();
             },
             batch.get()});
  return batch;
}

// liburing's teardown only unmaps the ring and closes it: a request still
// under way, an open cancelled after a file that failed, is not waited for.
void RingBatch::GiveUp() {
  FinishClosing();
  CloseFoldersLeft();
  if (!ring_open_) return;
  DropSpare(this);
  io_uring_queue_exit(&ring_);
  close(watch_);
  ring_open_ = false;
}

// The walk's open of a folder found no descriptor free: the descriptors of
// the folders kept for waiting files go too, once those files are probed,
// and then the ring's, which the probes may still need for an opening
// under way. The walk then has what it would have one file at a time.
void RingBatch::GiveUpForAFolder() {
  kept_.ProbeEveryKeptFile();
  GiveUp();
}

io_uring_sqe* RingBatch::Queue(std::size_t index, std::uint64_t marks) {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  io_uring_sqe_set_data64(sqe, marks | generation_ << 32 | index);
  if (index != kTimeoutIndex) {
    ((marks & kAnOpen) != 0 ? opens_waiting_ : waiting_)[index] = 1;
  }
  return sqe;
}

// Submits what is queued and reaps `expected` completions of `kind` (0 for
// a step that has the ring to itself), handing each request's index and
// result to `done`. A request the ring gave back undone (no kernel worker
// could be had for it, or a linked timeout ran out) goes to `alone` instead,
// and so does every request still waiting when the ring fails: the ring's
// health is read here and nowhere else. With a `glance`, the step waits that
// long at a time and asks `enough()` after each wait; once it says so, the
// requests still waiting are cancelled and not waited for.
template <typename Done, typename Alone, typename Enough>
void RingBatch::Step(std::uint64_t kind, std::size_t expected, Done done,
                     Alone alone, Enough enough,
                     const __kernel_timespec* glance) {
  std::vector<std::uint8_t>& waiting =
      kind == kAnOpen ? opens_waiting_ : waiting_;
  std::size_t reaped = 0;
  auto take = [&](std::uint64_t tag, int result) {
    ++reaped;
    std::size_t index = tag & kIndexBits;
    if (index == kTimeoutIndex) return;
    waiting[index] = 0;
    if (GivenBack(result)) {
      alone(index);
    } else {
      done(index, result);
    }
  };
  if (kind == kARead) {
    for (const auto& [tag, result] : kept_reads_) take(tag, result);
    kept_reads_.clear();
  }
  while (ring_open_ && reaped < expected) {
    // Waits for every completion still out, so that a step costs one call of
    // the system however the completions trickle in.
    auto wait_for = static_cast<unsigned>(expected - reaped);
    io_uring_cqe* first;
    __kernel_timespec timeout =
        glance != nullptr ? *glance : __kernel_timespec{};
    int submitted = glance != nullptr
                        ? io_uring_submit_and_wait_timeout(
                              &ring_, &first, wait_for, &timeout, nullptr)
                        : io_uring_submit_and_wait(&ring_, wait_for);
    if (submitted < 0 && submitted != -EINTR && submitted != -EAGAIN &&
        submitted != -EBUSY && submitted != -ETIME) {
      GiveUp();
      break;
    }
    io_uring_cqe* cqe;
    while (reaped < expected && io_uring_peek_cqe(&ring_, &cqe) == 0) {
      std::uint64_t tag = io_uring_cqe_get_data64(cqe);
      int result = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      if ((tag & kUntold) != 0) continue;
      if ((tag & kAnOpen) != 0 &&
          (tag >> 32 & kGenerationBits) != generation_) {
        if (result >= 0) close(result);
      } else if ((tag & kKinds) != kind) {
        kept_reads_.emplace_back(tag, result);
      } else {
        take(tag, result);
      }
    }
    if (glance != nullptr && reaped < expected && enough()) {
      return CancelWaiting();
    }
  }
  if (reaped == expected) return;
  for (std::size_t index = 0; index < waiting.size(); ++index) {
    if (!waiting[index]) continue;
    waiting[index] = 0;
    alone(index);
  }
}

// Cancels every request still waiting, without waiting for the cancels,
// and starts a new generation.
void RingBatch::CancelWaiting() {
  for (std::size_t index = 0; index < opens_waiting_.size(); ++index) {
    if (!opens_waiting_[index]) continue;
    opens_waiting_[index] = 0;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) break;
    io_uring_prep_cancel64(sqe, kAnOpen | generation_ << 32 | index, 0);
    io_uring_sqe_set_data64(sqe, kUntold);
  }
  io_uring_submit(&ring_);
  generation_ = (generation_ + 1) & kGenerationBits;
}

// A submission that fails here is made again, or the ring given up, when
// FinishOpening waits. A file that is not opened through the ring is opened
// there too, in its turn.
void RingBatch::StartOpening(BatchFile* const* files, std::size_t count) {
  if (!closes_outlast_openings_) FinishClosing();
  opening_ = 0;
  plain_under_way_ = true;
  bool crewed = Crewed(static_cast<std::size_t>(std::count_if(
      files, files + count, [&](BatchFile* file) { return Crewable(*file); })));
  for (std::size_t i = 0; i < count; ++i) {
    BatchFile& file = *files[i];
    if (!ThroughRing(file)) {
      results_[i] = kUndone;
      continue;
    }
    results_[i] = kPending;
    if (crewed && Crewable(file)) {
      AddCrewOpen(file, i, crew_opening_);
      continue;
    }
    io_uring_sqe* sqe = Queue(i, kAnOpen);
    io_uring_prep_openat2(sqe, static_cast<int>(file.folder), file.name.c_str(),
                          &plain_open_);
    // Made inline, the open of a file behind a server that does not answer
    // would hold the submission, and the program with it; a kernel worker's
    // can be given up.
    if (file.aside) sqe->flags |= IOSQE_ASYNC;
    ++opening_;
  }
  HandToCrew(RingCrew::Job::kOpening, crew_opening_);
  if (opening_ > 0) io_uring_submit(&ring_);
}

// Only a step the crew makes whole reads with its opens: a file opened
// elsewhere would settle after the crew had read past it.
bool RingBatch::OpensToRead(BatchFile* const* files, std::size_t count) const {
  return Crewed(count) && count <= RingCrew::kMostOpenedToRead &&
         std::all_of(files, files + count,
                     [&](BatchFile* file) { return Crewable(*file); });
}

void RingBatch::StartOpeningToRead(BatchFile* const* files, BatchRead* reads,
                                   std::size_t count, ReadsOn reads_on) {
  if (!OpensToRead(files, count)) return StartOpening(files, count);
  if (!closes_outlast_openings_) FinishClosing();
  CrewOpening& opening =
      crew_openings_[(oldest_crew_opening_ + crew_->OpeningsUnderWay()) %
                     RingCrew::kMostOpenings];
  opening.opens.clear();
  opening.reads.clear();
  for (std::size_t i = 0; i < count; ++i) {
    AddCrewOpen(*files[i], i, opening.opens);
    AddCrewRead(reads[i], i, true, opening.reads);
  }
  opening.reads_with_opens = reads;
  crew_->HandOpensToRead(opening.opens.data(), opening.reads.data(), count,
                         reads_on);
}

// Only openings the crew makes whole queue: the walk's ring has none under
// way beside them, and a reading's answers are its own.
bool RingBatch::MayOpenBeside(BatchFile* const* files,
                              std::size_t count) const {
  return crew_ && !plain_under_way_ &&
         crew_->OpeningsUnderWay() < RingCrew::kMostOpenings &&
         OpensToRead(files, count);
}

bool RingBatch::OpeningDone() {
  if (CrewWholeUnderWay()) return crew_->OldestOpeningFinished();
  return StepDone();
}

// The opens the crew made are closed again, and the reads made with them
// not taken; an open it gave back, behind a file not opened, was never made.
void RingBatch::GiveOpeningUp(BatchFile* const* files, std::size_t count) {
  if (!CrewWholeUnderWay()) return FinishOpening(files, count);
  crew_->WaitOldestOpening();
  CrewOpening& opening = OldestCrewOpening();
  LetOldestCrewOpeningGo();
  for (const CrewRequest& open : opening.opens) {
    if (open.result >= 0) close(open.result);
    files[open.index]->handle = -1;
    files[open.index]->opened = BatchOpen::kRetry;
  }
  opening.reads_with_opens = nullptr;
}

void RingBatch::AddCrewOpen(const BatchFile& file, std::size_t index,
                            std::vector<CrewRequest>& requests) {
  CrewRequest& open = requests.emplace_back();
  open.fd = static_cast<int>(file.folder);
  open.name = file.name.c_str();
  open.how = &plain_open_;
  open.index = index;
}

// A file's first read asks first whether it is a regular file: one made
// with the open, whatever its record says of the file that held it before.
void RingBatch::AddCrewRead(BatchRead& read, std::size_t index,
                            bool watch_first,
                            std::vector<CrewRequest>& requests) {
  CrewRequest& request = requests.emplace_back();
  request.kind = CrewRequest::Kind::kRead;
  request.watch_first = watch_first;
  request.watch = watch_;
  request.watched = &watched_;
  request.short_is_uncached = CrossesAPage(read);
  request.fd = static_cast<int>(read.file->handle);
  request.bytes = read.bytes;
  request.size = static_cast<unsigned>(read.size);
  request.position = static_cast<std::uint64_t>(read.position);
  request.index = index;
}

// The crew's opens are of files that keep their data themselves: waiting
// for all of them waits for no server.
void RingBatch::TakeCrewOpens(bool crew_whole) {
  if (crew_whole) {
    crew_->WaitOldestOpening();
    for (const CrewRequest& open : OldestCrewOpening().opens) {
      results_[open.index] = GivenBack(open.result) ? kUndone : open.result;
    }
    return;
  }
  if (crew_opening_.empty()) return;
  crew_->Wait(RingCrew::Job::kOpening);
  for (const CrewRequest& open : crew_opening_) {
    results_[open.index] = GivenBack(open.result) ? kUndone : open.result;
  }
  crew_opening_.clear();
}

// The outcomes are settled in the files' order, each as soon as the ones
// before it have theirs, so that whatever a file's outcome takes beyond the
// ring's answer (a stat, an open of its own) is done as one at a time would,
// and nothing of it after a file that failed.
void RingBatch::FinishOpening(BatchFile* const* files, std::size_t count) {
  bool others_open = files_open_ > 0;
  bool crew_whole = CrewWholeUnderWay();
  plain_under_way_ = false;
  TakeCrewOpens(crew_whole);
  std::size_t queued = opening_;
  opening_ = 0;
  std::size_t next = 0;
  bool failed = false;
  auto settle_in_order = [&] {
    for (; !failed && next < count; ++next) {
      int& result = results_[next];
      if (result == kPending) return false;
      if (result != kSettled) {
        SettleRingOpen(*files[next], result);
        result = kSettled;
      }
      failed = files[next]->opened == BatchOpen::kFailed;
    }
    return failed;
  };
  Step(
      kAnOpen, queued, [&](std::size_t i, int result) { results_[i] = result; },
      [&](std::size_t i) { results_[i] = kUndone; }, settle_in_order,
      &kOpeningGlance);
  settle_in_order();
  for (std::size_t i = next; i < count; ++i) {
    if (results_[i] >= 0) close(results_[i]);
    files[i]->handle = -1;
    files[i]->opened = BatchOpen::kRetry;
  }
  SettleOutOfDescriptors(files, next, others_open);
  for (std::size_t i = 0; i < next; ++i) files_open_ += files[i]->handle >= 0;
  if (!crew_whole) return;
  TakeReadsWithOpens(files);
  LetOldestCrewOpeningGo();
}

// The crew read only files whose opens, and every earlier one's, gave a
// file. A file that found no descriptor free after its read, as the crew
// left its table, settles to be opened again, and so does every file
// after it: what was read of those is not taken.
void RingBatch::TakeReadsWithOpens(BatchFile* const* files) {
  CrewOpening& opening = OldestCrewOpening();
  CheckReadsBehindOpens(files);
  for (const CrewRequest& read : opening.reads) {
    if (read.result == RingCrew::kNotRead ||
        files[read.index]->opened != BatchOpen::kOpened) {
      continue;
    }
    BatchRead& taken = opening.reads_with_opens[read.index];
    taken.file->checked = true;
    taken.made = true;
    TakeCrewRead(taken, read);
  }
  opening.reads_with_opens = nullptr;
}

void RingBatch::CheckReadsBehindOpens(
    [[maybe_unused]] BatchFile* const* files) const {
#if QUARVEL_CHECK_INVARIANTS
  bool opened = true;
  for (const CrewRequest& read : crew_openings_[oldest_crew_opening_].reads) {
    bool file_opened = files[read.index]->opened == BatchOpen::kOpened;
    opened = opened && file_opened;
    if (read.result != RingCrew::kNotRead && file_opened && !opened) {
      std::abort();
    }
  }
#endif
}

// Opened through the ring, and closed there already: it is a regular file.
void RingBatch::SettleReadAndClosed(BatchFile& file) {
  file.opened = BatchOpen::kOpened;
  file.handle = -1;
  file.error = 0;
  file.batched_open = true;
  file.checked = true;
}

void RingBatch::SettleRingOpen(BatchFile& file, int result) {
  if (result == kUndone) return OpenAlone(file);
  if (result == RingCrew::kReadAndClosed) return SettleReadAndClosed(file);
  SettlePlainOpen(file, result);
}

// When the very first file found no descriptor free while no file of an
// earlier step holds one, the others' have been let go and it is opened
// again on its own, after the batch's own descriptor, and the folders
// listed ahead, if need be: then it fails only where it would fail alone.
// From the first file that found none free on, the walk closes its folders
// itself.
void RingBatch::SettleOutOfDescriptors(BatchFile* const* files,
                                       std::size_t count, bool others_open) {
  bool alone = RetryFromOutOfDescriptors(files, count, others_open);
  if (count > 0 && files[count - 1]->opened == BatchOpen::kRetry) {
    CloseFoldersLeft();
  }
  if (!alone) return;
  FinishClosing();
  BatchFile& lone = *files[0];
  OpenAlone(lone);
  if (lone.opened == BatchOpen::kFailed && OutOfDescriptors(lone.error) &&
      ring_open_) {
    GiveUp();
    OpenAlone(lone);
  }
  OpenAloneAfterSpares(lone, this);
}

// Every read is first made without waiting: what is cached comes at once.
// One that would have had to wait for the device answers EAGAIN, one on a
// file system that cannot tell answers EOPNOTSUPP, and one that runs from a
// cached page into one that is not comes short; only those are made again,
// waiting, each with a timeout, and left under way. A short read within one
// page met the end of the file.
void RingBatch::StartReading(BatchRead* reads, std::size_t count) {
  bool crewed = Crewed(static_cast<std::size_t>(
      std::count_if(reads, reads + count,
                    [&](const BatchRead& read) { return Crewable(*read.file); })));
  CheckBeforeFirstRead(reads, count, crewed);
  again_.clear();
  reading_ = 0;
  std::size_t queued = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (!ThroughRing(*reads[k].file)) {
      ReadAlone(reads[k]);
      continue;
    }
    if (crewed && Crewable(*reads[k].file)) {
      AddCrewRead(reads[k], k, !reads[k].file->checked, crew_reading_);
      reads[k].file->checked = true;
      continue;
    }
    QueueRead(reads[k], k)->rw_flags = RWF_NOWAIT;
    ++queued;
  }
  HandToCrew(RingCrew::Job::kReading, crew_reading_);
  Step(
      kARead, queued,
      [&](std::size_t k, int result) {
        if (ReadsAgain(result, reads[k].size, CrossesAPage(reads[k]))) {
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
    io_uring_prep_link_timeout(Queue(kTimeoutIndex, kARead), &read_patience_,
                               0);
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
      kARead, expected,
      [&](std::size_t k, int result) { TakeWaitedRead(reads[k], result); },
      [&](std::size_t k) { ReadAlone(reads[k]); });
  TakeCrewReads(reads);
}

// A crew's read has been made again already where it had to wait: what it
// still could not read is read on its own, as the walk's ring's is. A file
// whose watch took it, or was not answered, is read on its own from then on.
void RingBatch::TakeCrewReads(BatchRead* reads) {
  if (crew_reading_.empty()) return;
  crew_->Wait(RingCrew::Job::kReading);
  for (const CrewRequest& read : crew_reading_) {
    TakeCrewRead(reads[read.index], read);
  }
  crew_reading_.clear();
}

void RingBatch::TakeCrewRead(BatchRead& taken, const CrewRequest& read) {
  if (read.watch_first && (read.result == RingCrew::kNoRegularFile ||
                           GivenBack(read.result))) {
    taken.file->alone = true;
    return ReadAlone(taken);
  }
  TakeWaitedRead(taken, read.result);
}

// A FIFO or a device renamed over a listed file between the listing and the
// open would have a ring read take bytes from its stream, or wait for its
// writer, where pread refuses it at once. Before a file's first read, one
// step asks to watch every such file for input, which a regular file
// refuses (EPERM) and a FIFO, a terminal or a device that can be waited on
// takes; a file taken, or not answered, is read on its own. A file stays
// what it was when opened, so once is enough, and closing it ends the watch.
// The crew asks it itself of the files whose reads it makes, when `crewed`.
void RingBatch::CheckBeforeFirstRead(BatchRead* reads, std::size_t count,
                                     bool crewed) {
  std::size_t queued = 0;
  for (std::size_t k = 0; k < count; ++k) {
    BatchFile& file = *reads[k].file;
    if (!ThroughRing(file) || file.checked) continue;
    if (crewed && Crewable(file)) continue;
    file.checked = true;
    io_uring_prep_epoll_ctl(Queue(k), watch_, static_cast<int>(file.handle),
                            EPOLL_CTL_ADD, &watched_);
    ++queued;
  }
  Step(
      0, queued,
      [&](std::size_t k, int result) {
        if (result != -EPERM) reads[k].file->alone = true;
      },
      [&](std::size_t k) { reads[k].file->alone = true; });
}

io_uring_sqe* RingBatch::QueueRead(const BatchRead& read, std::size_t tag) {
  io_uring_sqe* sqe = Queue(tag, kARead);
  io_uring_prep_read(sqe, static_cast<int>(read.file->handle), read.bytes,
                     static_cast<unsigned>(read.size),
                     static_cast<std::uint64_t>(read.position));
  return sqe;
}

// A descriptor whose close failed is gone all the same. One opened on its
// own is closed on its own too, so that a trace of the program's calls
// shows every descriptor it opened closed. The crew's closes are left under
// way while the walk writes the round's lines out, and beside the next
// opening where two steps' files fit in the batch's quarter: nothing the
// walk does before then, or before its next search, needs their
// descriptors.
void RingBatch::CloseAll(BatchFile* const* files, std::size_t count) {
  FinishClosing();
  auto closed_by_ring = [&](const BatchFile& file) {
    return ring_open_ && file.handle >= 0 && file.batched_open;
  };
  bool crewed = Crewed(static_cast<std::size_t>(
      std::count_if(files, files + count, [&](BatchFile* file) {
        return closed_by_ring(*file) && !file->aside;
      })));
  std::size_t queued = 0;
  for (std::size_t i = 0; i < count; ++i) {
    BatchFile& file = *files[i];
    if (file.handle < 0) continue;
    --files_open_;
    if (!closed_by_ring(file)) {
      CloseAlone(file);
      continue;
    }
    if (crewed && !file.aside) {
      CrewRequest& close = crew_closing_.emplace_back();
      close.kind = CrewRequest::Kind::kClose;
      close.fd = static_cast<int>(file.handle);
      close.index = i;
      continue;
    }
    io_uring_prep_close(Queue(i), static_cast<int>(file.handle));
    ++queued;
  }
  for (const CrewRequest& close : crew_closing_) {
    files[close.index]->handle = -1;
  }
  HandFoldersToCrew(crewed);
  HandToCrew(RingCrew::Job::kClosing, crew_closing_);
  Step(
      0, queued, [&](std::size_t i, int) { files[i]->handle = -1; },
      [&](std::size_t i) { CloseAlone(*files[i]); });
}

// A close the crew never made is made here. Any answer of the system's
// means the descriptor is gone, and its number may be another's by now.
void RingBatch::FinishClosing() {
  if (crew_closing_.empty()) return;
  crew_->Wait(RingCrew::Job::kClosing);
  for (const CrewRequest& close : crew_closing_) {
    if (close.result == -ECANCELED) ::close(close.fd);
  }
  crew_closing_.clear();
}

// A walk that meets no file to probe hands its folders out on their own,
// once the crew's closes before them are made.
void RingBatch::CloseFolderLater(int fd) {
  if (folders_to_close_.size() == kMostFoldersWaiting) {
    ::close(fd);
    return;
  }
  folders_to_close_.push_back(fd);
  if (folders_to_close_.size() < RingCrew::kLeastShare) return;
  if (!crew_closing_.empty()) {
    if (!crew_->Finished(RingCrew::Job::kClosing)) return;
    FinishClosing();
  }
  HandFoldersToCrew(false);
  HandToCrew(RingCrew::Job::kClosing, crew_closing_);
}

void RingBatch::HandFoldersToCrew(bool with_files) {
  if (!with_files && folders_to_close_.size() < RingCrew::kLeastShare) return;
  for (int fd : folders_to_close_) {
    CrewRequest& close = crew_closing_.emplace_back();
    close.kind = CrewRequest::Kind::kCloseFolder;
    close.fd = fd;
    close.index = kAFolder;
  }
  folders_to_close_.clear();
}

// From here on, the walk closes its folders itself.
void RingBatch::CloseFoldersLeft() {
  SetFolderCloser({});
  for (int fd : folders_to_close_) ::close(fd);
  folders_to_close_.clear();
}

}  // namespace

std::unique_ptr<FileBatch> MakeRingBatch() { return RingBatch::Make(); }

}  // namespace quarvel::platform
