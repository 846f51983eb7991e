#include "platform/posix/ring_crew.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <liburing.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <new>

#include "platform/posix/helper_threads.h"

// Each member has a lock of its own, which the walk takes to hand it a
// share and the member to take one; the members never wait on one
// another. A wake costs the waker several microseconds, so the walk wakes
// at most two sleeping members a hand-out and each member it woke wakes
// two more of those still asleep before it starts its share. The crew's
// lock is taken only by whoever makes a job's last chunk, to wake the walk
// where it sleeps on it. The calls of the system are made without any
// lock. A chunk's requests are its maker's alone from the moment it moves
// the job's cursor past them until it counts them made, and the walk's
// again from then on. The read frontier of an opening handed out with its
// reads is moved, without a lock, by whoever settles a chunk's opens; a
// thread that waits for it looks, then sleeps on the frontier's own word.

namespace quarvel::platform {
namespace {

// More members than four made a walk of 8 CPUs no faster: their opens and
// closes meet on the lock of the process's one table of descriptors, and
// the listers and the writer want CPUs too. With more CPUs, half of them
// made a walk of 15 a little faster, seven members where four were busy
// making requests all along; more than eight meet on that lock again.
constexpr std::size_t kFewCpusMembers = 4;
constexpr std::size_t kMostMembers = 8;
// The members call the system and reap answers, no more.
constexpr std::size_t kMemberStack = 256 * 1024;
// A share larger than the ring is submitted a ringful at a time; the
// installs and closes that take a chunk's files out of the table, two a
// file, go in one.
constexpr unsigned kEntries = 128;
// The tag of an answer that tells nothing: a linked timeout's, or a close's
// in the ring's table of fixed files.
constexpr std::uint64_t kUntoldTag = UINT64_MAX;
constexpr int kUnanswered = INT_MIN;
// The walk looks this often at a job before it sleeps on it, about 70
// microseconds: a chunk of cached files under way is made within that,
// where a sleep and its wake cost the walk as much again.
constexpr int kGlancesBeforeSleep = 100000;
// A member that has made its share looks as long for the next before it
// sleeps: a walk through cached folders hands shares out faster than a
// thread wakes.
constexpr int kMemberGlances = 50000;
// How many sleeping members each waker wakes.
constexpr std::size_t kWakesEach = 2;
constexpr std::uint64_t kIndexBits = 0xFFFFFFFF;
// The kernel's numbers (Linux 6.3) for a ring that is unregistered through
// its registered index, which liburing 2.3 does not name.
constexpr unsigned kFeatureRegisteredRegister = 1U << 13;
constexpr unsigned kUseRegisteredRing = 1U << 31;
// The read frontier's mark of an opening whose chunk at the count below it
// was not all opened: no chunk from there on is read.
constexpr std::uint32_t kFrontierStopped = 1U << 31;
// The open flag that has the kernel refuse any file but a regular one, with
// an error of its own (Linux 7.2), and the operation that gives a file of a
// ring's table a descriptor of the process's (6.8); liburing 2.3 names
// neither.
constexpr std::uint64_t kRegularOnly = std::uint64_t{1} << 32;
constexpr unsigned char kFixedFdInstall = 54;
// A chunk's opens, as the read frontier sees them.
enum ChunkOpens : std::uint8_t { kOpensUnsettled, kAllOpened, kNotAllOpened };

// Errors an open of the root folder may meet that say nothing of the flag:
// no descriptor, memory or permission to be had, or the call refused.
bool SaysNothingOfTheFlag(int error) {
  for (int unrelated : {EINVAL, ENOSYS, EPERM, ENOENT, EACCES, EMFILE, ENFILE,
                        ENOMEM, EAGAIN, EINTR}) {
    if (error == unrelated) return true;
  }
  return false;
}

// The error the kernel refuses an open of no regular file with, asked once
// of the root folder, which is none; 0 where it opens files of any kind
// whatever the flag, refuses the flag, or fails for another reason then.
int NotRegularError() {
  static const int error = [] {
    open_how how{O_RDONLY | O_CLOEXEC | kRegularOnly, 0, 0};
    long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd >= 0) close(static_cast<int>(fd));
    return fd < 0 && !SaysNothingOfTheFlag(errno) ? errno : 0;
  }();
  return error;
}

// Whether the process has a descriptor free: a file opened into a table
// takes none, where one at a time would need one. Where none is free, one
// at a time, holding no more than the process does, would have found none.
bool DescriptorFree(int any_open) {
  int spare = fcntl(any_open, F_DUPFD_CLOEXEC, 0);
  if (spare < 0) return errno != EMFILE && errno != ENFILE;
  close(spare);
  return true;
}

bool OffersInstall(io_uring& ring) {
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  if (probe == nullptr) return false;
  bool offered = io_uring_opcode_supported(probe, kFixedFdInstall) != 0;
  io_uring_free_probe(probe);
  return offered;
}

bool MadeAgain(const CrewRequest& request) {
  return request.kind == CrewRequest::Kind::kRead &&
         ReadsAgain(request.result, request.size, request.short_is_uncached);
}

void PrepareWatch(io_uring_sqe* sqe, const CrewRequest& request) {
  io_uring_prep_epoll_ctl(sqe, request.watch, request.fd, EPOLL_CTL_ADD,
                          request.watched);
}

// A fixed file's open takes the place of its request in the chunk.
void Prepare(io_uring_sqe* sqe, const CrewRequest& request, std::size_t place) {
  switch (request.kind) {
    case CrewRequest::Kind::kOpen:
      if (request.fixed) {
        io_uring_prep_openat2_direct(sqe, request.fd, request.name,
                                     const_cast<open_how*>(request.how),
                                     static_cast<unsigned>(place));
      } else {
        io_uring_prep_openat2(sqe, request.fd, request.name,
                              const_cast<open_how*>(request.how));
      }
      break;
    case CrewRequest::Kind::kRead:
      io_uring_prep_read(sqe, request.fd, request.bytes, request.size,
                         request.position);
      if (request.fixed) sqe->flags |= IOSQE_FIXED_FILE;
      break;
    case CrewRequest::Kind::kClose:
      io_uring_prep_close(sqe, request.fd);
      break;
    case CrewRequest::Kind::kCloseFolder:
      break;
  }
}

}  // namespace

struct RingCrew::Member {
  RingCrew* crew = nullptr;
  io_uring ring{};
  bool ready = false;   // its ring set up and registered
  // Its ring has a table of fixed files, a place for each of a chunk's, and
  // the kernel opens regular files only where asked.
  bool fixed = false;
  // The opens into the table, as a chunk's files are asked to be opened
  // but for the flags, and as asked.
  static_assert(kEntries >= 2 * kMostChunk);
  open_how fixed_hows[kMostChunk]{};
  const open_how* asked_hows[kMostChunk]{};
  bool broken = false;  // its ring failed: every request goes back undone
  __kernel_timespec patience{};
  std::mutex lock;  // guards `shares` and `asleep`
  std::condition_variable work;
  Share shares[kJobs];  // by Job; the walk's until handed over
  bool asleep = false;            // waits on `work`, to be woken
  std::atomic<unsigned> posted{0};  // shares handed to it so far

  // Sets the ring up on the thread that will submit to it, which the
  // registration is made for, and leaves it no descriptor; where
  // `to_unregister`, only where the kernel unregisters it by its index.
  bool SetUp(bool to_unregister = false);
  // Frees the registration's place in the thread's table, which the
  // library's exit cannot, the descriptor being closed. A member's thread
  // frees it as it ends; the walk's lives on and sets up other crews.
  void Unregister();
  void Make(CrewRequest* requests, std::size_t count);
  // Submits `queued` requests of `requests` and reaps their answers; false
  // when the ring fails.
  bool Submit(CrewRequest* requests, unsigned queued);
  void Watch(CrewRequest* requests, std::size_t count);
  void MakeAgain(CrewRequest* requests, std::size_t count);
  // Opens the `count` files into the table; one that is no regular file is
  // opened as asked, to be read as the batch reads such a file. Where the
  // process has no descriptor free, the files opened leave the table and
  // answer EMFILE, as their opens one at a time would.
  void OpenIntoTable(CrewRequest* opens, std::size_t count);
  // Closes the files opened into the table, whose opens answer EMFILE.
  void LeaveTableForNoDescriptor(CrewRequest* opens, std::size_t count);
  // Leaves the files in the table of a broken ring, each open given back,
  // and its read, of `reads` where any, unmade.
  void GiveTableBack(CrewRequest* opens, CrewRequest* reads,
                     std::size_t count);
  // Queues the close of the file at `slot` of the table, whose answer
  // tells nothing.
  void QueueCloseInTable(std::size_t slot);
  // Closes in the table each file read for the last time, and gives every
  // other one a descriptor; a file that cannot have one is left unread.
  void LeaveTable(CrewRequest* opens, CrewRequest* reads, std::size_t count,
                  ReadsOn reads_on);
};

bool RingCrew::Member::SetUp(bool to_unregister) {
  io_uring_params params{};
  params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  if (io_uring_queue_init_params(kEntries, &ring, &params) < 0) {
    params = io_uring_params{};
    if (io_uring_queue_init_params(kEntries, &ring, &params) < 0) return false;
  }
  bool unregisters = (params.features & kFeatureRegisteredRegister) != 0;
  if ((to_unregister && !unregisters) || io_uring_register_ring_fd(&ring) != 1) {
    io_uring_queue_exit(&ring);
    return false;
  }
  fixed = NotRegularError() != 0 && OffersInstall(ring) &&
          io_uring_register_files_sparse(&ring, kMostChunk) == 0;
  // The kernel holds the ring through the registration, and the library
  // enters it by its registered index; the descriptor is needed no more.
  close(ring.ring_fd);
  ring.ring_fd = -1;
  return true;
}

void RingCrew::Member::Unregister() {
  io_uring_rsrc_update update{};
  update.offset = static_cast<unsigned>(ring.enter_ring_fd);
  syscall(__NR_io_uring_register, ring.enter_ring_fd,
          IORING_UNREGISTER_RING_FDS | kUseRegisteredRing, &update, 1);
}

bool RingCrew::Member::Submit(CrewRequest* requests, unsigned queued) {
  unsigned reaped = 0;
  while (reaped < queued) {
    int submitted = io_uring_submit_and_wait(&ring, queued - reaped);
    if (submitted < 0 && submitted != -EINTR && submitted != -EAGAIN &&
        submitted != -EBUSY) {
      return false;
    }
    io_uring_cqe* cqe;
    while (reaped < queued && io_uring_peek_cqe(&ring, &cqe) == 0) {
      std::uint64_t tag = io_uring_cqe_get_data64(cqe);
      if (tag != kUntoldTag) requests[tag].result = cqe->res;
      io_uring_cqe_seen(&ring, cqe);
      ++reaped;
    }
  }
  return true;
}

// Every watch is asked before any read is made: each read then knows
// whether its file is one to read.
void RingCrew::Member::Watch(CrewRequest* requests, std::size_t count) {
  std::size_t next = 0;
  while (!broken && next < count) {
    unsigned queued = 0;
    for (; next < count && queued < kEntries; ++next) {
      if (!requests[next].watch_first) continue;
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      PrepareWatch(sqe, requests[next]);
      io_uring_sqe_set_data64(sqe, next);
      ++queued;
    }
    if (queued > 0) broken = !Submit(requests, queued);
  }
  for (std::size_t i = 0; i < count; ++i) {
    CrewRequest& request = requests[i];
    if (!request.watch_first || request.result == kUnanswered) continue;
    request.result = request.result == -EPERM ? kUnanswered : kNoRegularFile;
  }
}

void RingCrew::Member::Make(CrewRequest* requests, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    CrewRequest& request = requests[i];
    request.result = kUnanswered;
    if (request.kind == CrewRequest::Kind::kCloseFolder) {
      close(request.fd);
      request.result = 0;
    }
  }
  Watch(requests, count);
  std::size_t next = 0;
  while (!broken && next < count) {
    unsigned queued = 0;
    for (; next < count && queued < kEntries; ++next) {
      if (requests[next].result != kUnanswered) continue;
      ++queued;
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      Prepare(sqe, requests[next], next);
      if (requests[next].kind == CrewRequest::Kind::kRead) {
        sqe->rw_flags = RWF_NOWAIT;
      }
      io_uring_sqe_set_data64(sqe, next);
    }
    if (queued > 0) broken = !Submit(requests, queued);
  }
  MakeAgain(requests, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (requests[i].result == kUnanswered) requests[i].result = -ECANCELED;
  }
}

// What did not come from the cache is read waiting, behind a timeout.
void RingCrew::Member::MakeAgain(CrewRequest* requests, std::size_t count) {
  std::size_t next = 0;
  while (!broken && next < count) {
    unsigned queued = 0;
    for (; next < count && queued + 2 <= kEntries; ++next) {
      if (!MadeAgain(requests[next])) continue;
      requests[next].result = kUnanswered;
      io_uring_sqe* sqe = io_uring_get_sqe(&ring);
      Prepare(sqe, requests[next], next);
      sqe->flags |= IOSQE_IO_LINK;
      io_uring_sqe_set_data64(sqe, next);
      io_uring_sqe* timeout = io_uring_get_sqe(&ring);
      io_uring_prep_link_timeout(timeout, &patience, 0);
      io_uring_sqe_set_data64(timeout, kUntoldTag);
      queued += 2;
    }
    if (queued > 0) broken = !Submit(requests, queued);
  }
}

// A file in the table was opened with no O_CLOEXEC, which the kernel
// refuses there; the descriptor it is given later has it.
void RingCrew::Member::OpenIntoTable(CrewRequest* opens, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    asked_hows[i] = opens[i].how;
    fixed_hows[i] = *opens[i].how;
    fixed_hows[i].flags =
        (fixed_hows[i].flags & ~std::uint64_t{O_CLOEXEC}) | kRegularOnly;
    opens[i].how = &fixed_hows[i];
    opens[i].fixed = true;
  }
  Make(opens, count);
  for (std::size_t i = 0; i < count; ++i) {
    opens[i].how = asked_hows[i];
    opens[i].fixed = opens[i].result >= 0;
  }
  if (broken) {
    GiveTableBack(opens, nullptr, count);
  } else if (!DescriptorFree(opens[0].fd)) {
    LeaveTableForNoDescriptor(opens, count);
  }
  // A file the table refused, no regular one, is opened as asked; on a
  // broken ring that open goes back undone too.
  for (std::size_t i = 0; i < count; ++i) {
    if (opens[i].result == -NotRegularError()) Make(&opens[i], 1);
  }
}

void RingCrew::Member::LeaveTableForNoDescriptor(CrewRequest* opens,
                                                 std::size_t count) {
  unsigned closes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    CrewRequest& open = opens[i];
    if (!open.fixed) continue;
    QueueCloseInTable(i);
    ++closes;
    open.fixed = false;
    open.result = -EMFILE;
  }
  if (closes > 0) broken = !Submit(nullptr, closes);
}

// A broken ring may hold requests it never took, and takes no more: the
// files stay in its table until the crew stops, and go back undone, to be
// opened and read again by the batch.
void RingCrew::Member::GiveTableBack(CrewRequest* opens, CrewRequest* reads,
                                     std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!opens[i].fixed) continue;
    opens[i].fixed = false;
    opens[i].result = -ECANCELED;
    if (reads != nullptr) reads[i].result = kNotRead;
  }
}

void RingCrew::Member::QueueCloseInTable(std::size_t slot) {
  io_uring_sqe* close = io_uring_get_sqe(&ring);
  io_uring_prep_close_direct(close, static_cast<unsigned>(slot));
  io_uring_sqe_set_data64(close, kUntoldTag);
}

// A file given a descriptor leaves the table too: the install comes before
// the close, each made within the submission, in its order.
void RingCrew::Member::LeaveTable(CrewRequest* opens, CrewRequest* reads,
                                  std::size_t count, ReadsOn reads_on) {
  if (broken) return GiveTableBack(opens, reads, count);
  unsigned queued = 0;
  for (std::size_t i = 0; i < count; ++i) {
    CrewRequest& open = opens[i];
    if (!open.fixed) continue;
    const CrewRequest& read = reads[i];
    auto slot = static_cast<int>(i);
    if (read.result >= 0 &&
        !reads_on(read.bytes, static_cast<std::size_t>(read.result))) {
      open.result = kReadAndClosed;
    } else {
      open.result = kUnanswered;
      io_uring_sqe* install = io_uring_get_sqe(&ring);
      io_uring_prep_rw(kFixedFdInstall, install, slot, nullptr, 0, 0);
      install->flags |= IOSQE_FIXED_FILE;
      io_uring_sqe_set_data64(install, i);
      ++queued;
    }
    QueueCloseInTable(i);
    ++queued;
  }
  if (queued > 0) broken = !Submit(opens, queued);
  for (std::size_t i = 0; i < count; ++i) {
    CrewRequest& open = opens[i];
    if (!open.fixed || open.result == kReadAndClosed) continue;
    if (open.result == kUnanswered) open.result = -ECANCELED;
    if (open.result < 0) reads[i].result = kNotRead;
  }
}

std::unique_ptr<RingCrew> RingCrew::Start(const __kernel_timespec& patience) {
  // The walk keeps a CPU of its own, and makes chunks of a job itself
  // while it waits for it.
  std::size_t cpus = UsableCpus(1);
  std::size_t wanted = std::min(
      {cpus - 1, std::max(kFewCpusMembers, cpus / 2), kMostMembers});
  if (wanted < 1 || MemoryLimited()) return nullptr;
  std::unique_ptr<RingCrew> crew(new (std::nothrow) RingCrew);
  if (!crew) return nullptr;
  try {
    for (std::size_t i = 0; i < wanted; ++i) {
      crew->members_.push_back(std::make_unique<Member>());
      crew->members_.back()->crew = crew.get();
      crew->members_.back()->patience = patience;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::size_t started =
      StartHelpers(wanted, kMemberStack, MemberMain, crew.get(), crew->threads_);
  std::unique_lock<std::mutex> guard(crew->lock_);
  crew->finished_.wait(guard, [&] { return crew->set_up_ == started; });
  guard.unlock();
  crew->members_.resize(started);
  crew->members_.erase(
      std::remove_if(
          crew->members_.begin(), crew->members_.end(),
          [](const std::unique_ptr<Member>& member) { return !member->ready; }),
      crew->members_.end());
  if (!crew->members_.empty()) crew->SetUpWalksHand(patience);
  // A member alone would only take turns with the walk.
  if (crew->walks_hand_ || crew->members_.size() > 1) return crew;
  crew->Stop();
  return nullptr;
}

RingCrew::~RingCrew() {
  while (openings_under_way_ > 0) WaitOldestOpening();
  Wait(Job::kOpening);
  Wait(Job::kReading);
  Wait(Job::kClosing);
  Stop();
}

void* RingCrew::MemberMain(void* crew) {
  auto& self = *static_cast<RingCrew*>(crew);
  Member* member;
  {
    std::lock_guard<std::mutex> guard(self.lock_);
    member = self.members_[self.claimed_++].get();
  }
  // A member that could not set its ring up is dropped once every member
  // has told: it touches nothing of it after that.
  bool ready = member->SetUp();
  {
    std::lock_guard<std::mutex> guard(self.lock_);
    member->ready = ready;
    ++self.set_up_;
  }
  self.finished_.notify_all();
  if (ready) self.Serve(*member);
  return nullptr;
}

void RingCrew::Serve(Member& member) {
  auto handed = [&] {
    return stopping_ ||
           std::any_of(std::begin(member.shares), std::end(member.shares),
                       [](const Share& share) { return share.count > 0; });
  };
  std::unique_lock<std::mutex> guard(member.lock);
  for (;;) {
    if (!handed()) {
      unsigned seen = member.posted.load(std::memory_order_relaxed);
      guard.unlock();
      for (int glance = 0; glance < kMemberGlances &&
                           member.posted.load(std::memory_order_acquire) == seen;
           ++glance) {
      }
      guard.lock();
      member.asleep = true;
      member.work.wait(guard, handed);
      member.asleep = false;
      guard.unlock();
      WakeSleepers();
      guard.lock();
    }
    // Opens and reads first: the walk waits for those, where closes only
    // give descriptors back.
    std::size_t job = 0;
    while (job + 1 < kJobs && member.shares[job].count == 0) ++job;
    Share share = member.shares[job];
    if (share.count == 0) break;
    member.shares[job] = {};
    guard.unlock();
    if (job == static_cast<std::size_t>(Job::kOpening) &&
        share.reads != nullptr) {
      MakeOpeningChunks(member, UINT32_MAX);
    } else {
      MakeChunks(member, job, share);
    }
    guard.lock();
  }
  guard.unlock();
  io_uring_queue_exit(&member.ring);
}

// A chunk is taken by moving the cursor on only while it is still of the
// share's generation: a member that comes to a job late, after the walk
// has handed the next one of the kind out, takes nothing of either.
void RingCrew::MakeChunks(Member& member, std::size_t job,
                          const Share& share) {
  std::atomic<std::uint64_t>& cursor = cursors_[job];
  std::uint64_t at = cursor.load(std::memory_order_acquire);
  for (;;) {
    std::size_t from = at & kIndexBits;
    if (at >> 32 != share.generation || from >= share.count) return;
    std::size_t size = std::min(share.chunk, share.count - from);
    if (!cursor.compare_exchange_weak(at, at + size,
                                      std::memory_order_acq_rel)) {
      continue;
    }
    member.Make(share.requests + from, size);
    CountMade(unfinished_[job], size);
    at = cursor.load(std::memory_order_acquire);
  }
}

// As many members are handed the job as it has least shares, and they take
// its chunks as they come to it: a member that wakes late finds fewer left,
// and one whose chunks wait for the device leaves the rest to the others.
void RingCrew::Hand(Job job, CrewRequest* requests, std::size_t count) {
  auto which = static_cast<std::size_t>(job);
  HandOut(which, {requests, count, handed_[which].generation + 1, nullptr,
                  nullptr, ChunkOf(count)});
}

// The members are handed the opening as a share of the job, which tells
// them only that there are chunks to take: they take them in the crew's
// sequence. With no opening under way, no chunk is being made, and a
// frontier stopped at one of them starts again from the first chunk handed
// out now.
void RingCrew::HandOpensToRead(CrewRequest* opens, CrewRequest* reads,
                               std::size_t count, ReadsOn reads_on) {
  std::size_t place =
      (oldest_opening_ + openings_under_way_) % kMostOpenings;
  Opening& opening = openings_[place];
  opening.share = {opens, count, 0, reads, reads_on, ChunkOf(count)};
  std::uint32_t first = chunks_handed_.load(std::memory_order_relaxed);
  opening.first_chunk = first;
  opening.unfinished.store(count, std::memory_order_relaxed);
  for (std::size_t chunk = 0; chunk < opening.share.Chunks(); ++chunk) {
    std::size_t state = (first + chunk) % kChunkStates;
    chunk_opens_[state].store(kOpensUnsettled);
    chunk_openings_[state].store(static_cast<std::uint8_t>(place));
  }
  if (openings_under_way_ == 0) frontier_.store(first);
  ++openings_under_way_;
  chunks_handed_.store(
      first + static_cast<std::uint32_t>(opening.share.Chunks()),
      std::memory_order_release);
  Post(static_cast<std::size_t>(Job::kOpening), opening.share);
}

bool RingCrew::OldestOpeningFinished() const {
  return openings_under_way_ == 0 ||
         openings_[oldest_opening_].unfinished.load(
             std::memory_order_acquire) == 0;
}

void RingCrew::WaitOldestOpening() {
  Opening& oldest = openings_[oldest_opening_];
  if (walks_hand_ && !walks_hand_->broken) {
    MakeOpeningChunks(*walks_hand_,
                      oldest.first_chunk +
                          static_cast<std::uint32_t>(oldest.share.Chunks()));
  }
  AwaitMade(oldest.unfinished);
  oldest_opening_ = (oldest_opening_ + 1) % kMostOpenings;
  --openings_under_way_;
}

// A chunk is the taker's from the moment it moves the count of chunks
// taken past it; its opening stays under way, and so in its place, until
// the taker counts its requests made.
void RingCrew::MakeOpeningChunks(Member& member, std::uint32_t end) {
  std::uint32_t at = chunks_taken_.load(std::memory_order_acquire);
  for (;;) {
    std::uint32_t handed = chunks_handed_.load(std::memory_order_acquire);
    if (at >= std::min(handed, end)) return;
    if (!chunks_taken_.compare_exchange_weak(at, at + 1,
                                             std::memory_order_acq_rel)) {
      continue;
    }
    Opening& opening = openings_[chunk_openings_[at % kChunkStates].load()];
    const Share& share = opening.share;
    std::size_t from = (at - opening.first_chunk) * share.chunk;
    std::size_t size = std::min(share.chunk, share.count - from);
    std::uint32_t frontier = frontier_.load();
    if ((frontier & kFrontierStopped) != 0 &&
        (frontier & ~kFrontierStopped) < opening.first_chunk) {
      GiveChunkBack(share, from, size);
    } else {
      OpenToRead(member, share, from, size, at);
    }
    CountMade(opening.unfinished, size);
    at = chunks_taken_.load(std::memory_order_acquire);
  }
}

void RingCrew::GiveChunkBack(const Share& share, std::size_t from,
                             std::size_t size) {
  for (std::size_t i = from; i < from + size; ++i) {
    share.requests[i].result = -ECANCELED;
    share.reads[i].result = kNotRead;
  }
}

std::size_t RingCrew::ChunkOf(std::size_t count) const {
  std::size_t rings = members_.size() + (walks_hand_ ? 1 : 0);
  return std::clamp(count / (kChunksARing * rings), kLeastChunk, kMostChunk);
}

void RingCrew::HandOut(std::size_t which, const Share& share) {
  handed_[which] = share;
  unfinished_[which].store(share.count, std::memory_order_release);
  cursors_[which].store(std::uint64_t{share.generation} << 32,
                        std::memory_order_release);
  Post(which, share);
}

void RingCrew::Post(std::size_t which, const Share& share) {
  std::size_t helpers =
      std::clamp<std::size_t>(share.Chunks(), 1, members_.size());
  for (std::size_t i = 0; i < helpers; ++i) {
    Member& member = *members_[i];
    std::lock_guard<std::mutex> guard(member.lock);
    member.shares[which] = share;
    member.posted.fetch_add(1, std::memory_order_release);
    if (member.asleep) {
      sleepers_.fetch_or(std::uint64_t{1} << i, std::memory_order_acq_rel);
    }
  }
  WakeSleepers();
}

void RingCrew::OpenToRead(Member& member, const Share& share,
                          std::size_t from, std::size_t size,
                          std::uint32_t chunk) {
  CrewRequest* opens = share.requests + from;
  if (member.fixed) {
    member.OpenIntoTable(opens, size);
  } else {
    member.Make(opens, size);
  }
  ReadBehindFrontier(member, share, from, size, chunk);
  if (member.fixed) {
    member.LeaveTable(opens, share.reads + from, size, share.reads_on);
  }
}

// The chunks' states and the frontier are read and written in one order
// for all threads: a chunk settled while the frontier is being moved up to
// it is seen either by its own maker's move or by the other's.
void RingCrew::ReadBehindFrontier(Member& member, const Share& share,
                                  std::size_t from, std::size_t size,
                                  std::uint32_t chunk) {
  CrewRequest* opens = share.requests + from;
  bool opened = std::all_of(opens, opens + size, [](const CrewRequest& open) {
    return open.result >= 0;
  });
  chunk_opens_[chunk % kChunkStates].store(opened ? kAllOpened
                                                  : kNotAllOpened);
  AdvanceFrontier();
  CrewRequest* reads = share.reads + from;
  if (!opened || !AwaitFrontier(chunk)) {
    for (std::size_t i = 0; i < size; ++i) reads[i].result = kNotRead;
    return;
  }
  // A file in the table is a regular one: the kernel refused any other.
  for (std::size_t i = 0; i < size; ++i) {
    reads[i].fixed = opens[i].fixed;
    reads[i].fd = opens[i].fixed ? static_cast<int>(i) : opens[i].result;
    reads[i].watch_first = reads[i].watch_first && !opens[i].fixed;
  }
  member.Make(reads, size);
}

void RingCrew::AdvanceFrontier() {
  std::uint32_t chunks = chunks_handed_.load(std::memory_order_acquire);
  std::uint32_t at = frontier_.load();
  bool moved = false;
  while ((at & kFrontierStopped) == 0 && at < chunks) {
    std::uint8_t opens = chunk_opens_[at % kChunkStates].load();
    if (opens == kOpensUnsettled) break;
    std::uint32_t next = opens == kAllOpened ? at + 1 : at | kFrontierStopped;
    if (frontier_.compare_exchange_weak(at, next)) {
      at = next;
      moved = true;
    }
  }
  if (moved && frontier_sleepers_.load() > 0) {
    syscall(SYS_futex, &frontier_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
  }
}

// The chunks before this one are being made, by the members that took them
// first: a wait here is for opens under way, never for a thread that waits
// itself.
bool RingCrew::AwaitFrontier(std::uint32_t chunk) {
  for (int glance = 0;; ++glance) {
    std::uint32_t at = frontier_.load();
    if ((at & ~kFrontierStopped) >= chunk) return true;
    if ((at & kFrontierStopped) != 0) return false;
    if (glance < kGlancesBeforeSleep) continue;
    frontier_sleepers_.fetch_add(1);
    if (frontier_.load() == at) {
      syscall(SYS_futex, &frontier_, FUTEX_WAIT_PRIVATE, at, nullptr, nullptr,
              0);
    }
    frontier_sleepers_.fetch_sub(1);
  }
}

// A member taken off the set is woken by its taker alone; one that woke
// of itself meanwhile finds its wake spent, which costs nothing.
void RingCrew::WakeSleepers() {
  for (std::size_t woken = 0; woken < kWakesEach; ++woken) {
    std::uint64_t set = sleepers_.load(std::memory_order_acquire);
    std::uint64_t taken;
    do {
      if (set == 0) return;
      taken = set & (~set + 1);
    } while (!sleepers_.compare_exchange_weak(set, set & ~taken,
                                              std::memory_order_acq_rel));
    // It was seen asleep under its lock, which it lets go only within its
    // wait: it waits already, and the wake cannot come too early.
    members_[static_cast<std::size_t>(__builtin_ctzll(taken))]
        ->work.notify_one();
  }
}

bool RingCrew::Idle() const {
  for (std::size_t i = 0; i < openings_under_way_; ++i) {
    const Opening& opening = openings_[(oldest_opening_ + i) % kMostOpenings];
    if (opening.unfinished.load(std::memory_order_acquire) != 0) return false;
  }
  return Finished(Job::kOpening) && Finished(Job::kReading);
}

bool RingCrew::Finished(Job job) const {
  return unfinished_[static_cast<std::size_t>(job)].load(
             std::memory_order_acquire) == 0;
}

// Set up on the walk's thread, which alone submits to it. Without it the
// walk waits for the members alone.
void RingCrew::SetUpWalksHand(const __kernel_timespec& patience) {
  std::unique_ptr<Member> hand(new (std::nothrow) Member);
  if (!hand) return;
  hand->crew = this;
  hand->patience = patience;
  if (hand->SetUp(true)) walks_hand_ = std::move(hand);
}

// The walk makes what is left of the job on its own ring before it looks
// and sleeps: a crew of one would otherwise only take turns with it.
void RingCrew::Wait(Job job) {
  auto which = static_cast<std::size_t>(job);
  if (walks_hand_ && !walks_hand_->broken) {
    MakeChunks(*walks_hand_, which, handed_[which]);
  }
  AwaitMade(unfinished_[which]);
}

void RingCrew::AwaitMade(const std::atomic<std::size_t>& unfinished) {
  for (int glance = 0; glance < kGlancesBeforeSleep; ++glance) {
    if (unfinished.load(std::memory_order_acquire) == 0) return;
  }
  std::unique_lock<std::mutex> guard(lock_);
  walk_waits_ = true;
  finished_.wait(guard, [&] { return unfinished.load() == 0; });
  walk_waits_ = false;
}

void RingCrew::CountMade(std::atomic<std::size_t>& unfinished,
                         std::size_t made) {
  if (unfinished.fetch_sub(made, std::memory_order_acq_rel) != made) return;
  std::lock_guard<std::mutex> crew_guard(lock_);
  if (walk_waits_) finished_.notify_all();
}

void RingCrew::Stop() {
  stopping_ = true;
  for (const std::unique_ptr<Member>& member : members_) {
    // Taken so that no member is between its look and its sleep.
    { std::lock_guard<std::mutex> guard(member->lock); }
    member->work.notify_one();
  }
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  threads_.clear();
  if (!walks_hand_) return;
  walks_hand_->Unregister();
  io_uring_queue_exit(&walks_hand_->ring);
  walks_hand_.reset();
}

}  // namespace quarvel::platform
