// A crew of threads with an io_uring each, that make a step's plain
// requests side by side: the opens, reads and closes of files on storage
// that keeps its data itself, which the kernel does within the call that
// submits them. One ring makes them one after the other, on the thread
// that walks; a crew spreads that work over the CPUs while the walk lists
// on. The ring batch alone decides which requests go to the crew, and
// reads what came of each as it reads its own ring's answers.
//
// A crew costs no descriptor: each ring, the walk's own too, is registered
// with the kernel and its descriptor closed before the crew is handed any
// work, so that no open of the walk's ever meets one of them. It allocates
// nothing once started, raises nothing, and holds nothing between shares.

#ifndef QUARVEL_PLATFORM_POSIX_RING_CREW_H_
#define QUARVEL_PLATFORM_POSIX_RING_CREW_H_

#include <linux/openat2.h>
#include <linux/time_types.h>
#include <pthread.h>
#include <sys/epoll.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/file_batch.h"

namespace quarvel::platform {

// One request as the batch hands it over; `result` is what its ring
// answered (a descriptor, a count of bytes, 0, or minus errno): -ECANCELED
// or -EINTR for a request it gave back undone.
struct CrewRequest {
  // A folder's close is made by a call of the member's own, not through its
  // ring: the folder was opened by a call, and a trace of the program's
  // calls shows it closed.
  enum class Kind : std::uint8_t { kOpen, kRead, kClose, kCloseFolder };
  Kind kind = Kind::kOpen;
  // A read that finds its data not cached is made again, waiting for the
  // device at most the crew's patience; so is one that comes short, where
  // the batch says a short read means an uncached page, not the end.
  bool short_is_uncached = false;
  // A file's first read: the crew first asks `watch` to watch the file for
  // `watched`, which a regular file refuses, and reads only a file that
  // refused; one that did not answers kNoRegularFile.
  bool watch_first = false;
  int watch = -1;
  epoll_event* watched = nullptr;
  int fd = -1;  // an open's folder, or a read's or close's file
  // The file is a place in its maker's table of fixed files, not a
  // descriptor: set by the crew, for an open into the table and its read.
  bool fixed = false;
  const char* name = nullptr;
  const open_how* how = nullptr;
  std::uint8_t* bytes = nullptr;
  unsigned size = 0;
  std::uint64_t position = 0;
  std::size_t index = 0;  // the batch's own: its file or read in the step
  int result = 0;
};

// Whether a read made without waiting must be made again, waiting: it found
// its data not in the cache (EAGAIN), its file system could not tell
// (EOPNOTSUPP), or it came short where `short_is_uncached`, the read
// running from a cached page into one that is not. The walk's ring and the
// crew ask it alike.
inline bool ReadsAgain(int result, std::size_t size, bool short_is_uncached) {
  return result == -EAGAIN || result == -EOPNOTSUPP ||
         (short_is_uncached && result > 0 &&
          static_cast<std::size_t>(result) < size);
}

class RingCrew {
 public:
  // A read's answer where its file turned out to be no regular file.
  static constexpr int kNoRegularFile = INT_MIN + 1;
  // A read handed out with its file's open and left unmade: an open of its
  // hand-out up to its own chunk's end failed.
  static constexpr int kNotRead = INT_MIN + 2;
  // An open's answer where the crew opened its file, read it and closed it
  // again, the read being the file's last.
  static constexpr int kReadAndClosed = INT_MIN + 3;
  // A step of fewer requests is made on the walk's ring: handing it over
  // would cost more than it saves.
  static constexpr std::size_t kLeastShare = 16;
  // An opening, a reading and a round's closes may be under way together.
  enum class Job : std::uint8_t { kOpening, kReading, kClosing };
  static constexpr std::size_t kJobs = 3;

  // A crew of one thread a CPU but the walk's, at most 4 or half the CPUs
  // and at most 8, or null where the process has only one, where a memory
  // limit is set, or where no thread, ring or registration of a ring can be
  // had. Started, waited on and ended by the walk's thread, which gets a
  // ring of its own too where the kernel can unregister it by its index
  // (Linux 6.3); without that ring, a crew of one member is not started. A
  // read waits `patience` for the device at most.
  static std::unique_ptr<RingCrew> Start(const __kernel_timespec& patience);
  ~RingCrew();
  RingCrew(const RingCrew&) = delete;
  RingCrew& operator=(const RingCrew&) = delete;

  // Hands the `count` requests out, in chunks, and returns without
  // waiting for them; one hand-out a job at a time, until Wait.
  void Hand(Job job, CrewRequest* requests, std::size_t count);
  // Hands the `count` opens out as an opening, each with its file's first
  // read, `reads[i]` for `opens[i]`: a member reads its chunk of them once
  // every open of the chunk and of the chunks before it has given a
  // descriptor, so that nothing is read past a file that was not opened,
  // and a read answers kNotRead where that never came. Each read's `fd` is
  // set from its open's. At most kMostOpenedToRead of them.
  // A member whose ring has a table of fixed files (the kernel refusing, at
  // the open, any file but a regular one: Linux 7.2) opens its chunk into
  // it, which takes no descriptor of the process's and none of the lock of
  // their table. It closes there every file whose read is made and that
  // `reads_on` says is read no more, whose open answers kReadAndClosed,
  // and gives every other file it opened a descriptor of the process's.
  // Where the process has no descriptor free, the chunk's opens answer
  // EMFILE, as they would one at a time, and nothing of it is read.
  // Openings handed out so queue behind one another, up to kMostOpenings
  // under way: their chunks are taken in the order they were handed out,
  // and the read frontier runs on from one to the next, so that nothing is
  // read past a file of an earlier opening that was not opened. An opening
  // handed out behind one whose chunk was not all opened opens nothing:
  // each of its opens answers -ECANCELED and each read kNotRead. The walk
  // waits for them oldest first.
  void HandOpensToRead(CrewRequest* opens, CrewRequest* reads,
                       std::size_t count, ReadsOn reads_on);
  static constexpr std::size_t kMostOpenedToRead = 512;
  static constexpr std::size_t kMostOpenings = 4;
  std::size_t OpeningsUnderWay() const { return openings_under_way_; }
  // Whether openings are worth queueing: with few members, the walk's
  // looks at the oldest take the CPU its members need.
  bool QueuesOpenings() const { return members_.size() >= kQueueingMembers; }
  static constexpr std::size_t kQueueingMembers = 4;
  // Whether every request of the oldest opening handed out with its reads
  // is made.
  bool OldestOpeningFinished() const;
  // Makes what no member has taken of the oldest opening, and of those
  // before it, on the walk's ring, waits until the whole opening is made,
  // and lets it go.
  void WaitOldestOpening();
  // Whether every open and read handed out is made.
  bool Idle() const;
  // Whether every request of `job` handed out is made.
  bool Finished(Job job) const;
  // Makes what no member has taken of `job` on the walk's ring, then waits
  // until every request of it is made and its result set.
  void Wait(Job job);

  struct Member;
  // A job handed out: every member handed it takes its requests a chunk at
  // a time while the job's cursor, of the same generation, has any.
  struct Share {
    CrewRequest* requests = nullptr;
    std::size_t count = 0;
    std::uint32_t generation = 0;
    CrewRequest* reads = nullptr;  // an opening's first reads, or none
    ReadsOn reads_on = nullptr;    // with `reads`
    std::size_t chunk = 0;         // a member takes this many at a time
    std::size_t Chunks() const { return (count + chunk - 1) / chunk; }
  };

 private:
  // A chunk is cut so that each ring has two of a job to make: fewer rings
  // make longer chunks, and so each waits on more of its files' device
  // reads at once, where many rings spread a job of cached files wider.
  static constexpr std::size_t kLeastChunk = 16;
  static constexpr std::size_t kMostChunk = 64;
  static constexpr std::size_t kChunksARing = 2;
  // The chunks the openings under way can have at most, numbered on
  // across them.
  static constexpr std::size_t kChunkStates =
      kMostOpenings * kMostOpenedToRead / kLeastChunk;

  // An opening handed out with its reads; its chunks are numbered from
  // `first_chunk` on in the crew's one sequence.
  struct Opening {
    Share share;
    std::uint32_t first_chunk = 0;
    std::atomic<std::size_t> unfinished{0};
  };

  RingCrew() = default;
  static void* MemberMain(void* member);
  void Serve(Member& member);
  void Stop();
  void SetUpWalksHand(const __kernel_timespec& patience);
  // Wakes up to two of the members that a hand-out found asleep.
  void WakeSleepers();
  // The chunk a job of `count` requests is cut into.
  std::size_t ChunkOf(std::size_t count) const;
  void HandOut(std::size_t job, const Share& share);
  // Hands `share` to as many members as it has chunks, waking those
  // asleep.
  void Post(std::size_t job, const Share& share);
  // Makes chunks of `share`'s job on `member`'s ring while any is left.
  void MakeChunks(Member& member, std::size_t job, const Share& share);
  // Opens the chunk of `share` from `from` on and reads it.
  void OpenToRead(Member& member, const Share& share, std::size_t from,
                  std::size_t size, std::uint32_t chunk);
  // Reads the chunk of `share` from `from` on, the crew's `chunk`, once its
  // opens and every earlier chunk's have given files; else leaves its
  // reads unmade.
  void ReadBehindFrontier(Member& member, const Share& share,
                          std::size_t from, std::size_t size,
                          std::uint32_t chunk);
  // Takes the chunks of the openings handed out with their reads, earliest
  // first, below `end` and while any is left.
  void MakeOpeningChunks(Member& member, std::uint32_t end);
  // Waits, looking first, until `unfinished` is down to 0.
  void AwaitMade(const std::atomic<std::size_t>& unfinished);
  // Counts `made` requests of `unfinished` made, and wakes the walk where
  // they were the last and it sleeps on them.
  void CountMade(std::atomic<std::size_t>& unfinished, std::size_t made);
  // Gives the chunk back unopened: an earlier one was not all opened.
  static void GiveChunkBack(const Share& share, std::size_t from,
                            std::size_t size);
  // Moves the read frontier over every chunk whose opens are settled, up
  // to one not all opened, where it stops until the openings under way
  // are all made.
  void AdvanceFrontier();
  // Waits until the frontier has passed every chunk before `chunk`; false
  // once it stopped short of it.
  bool AwaitFrontier(std::uint32_t chunk);

  std::mutex lock_;  // guards `walk_waits_` and the start's counts
  std::condition_variable finished_;
  std::atomic<bool> stopping_{false};
  bool walk_waits_ = false;
  std::size_t claimed_ = 0;  // members taken by their threads
  std::size_t set_up_ = 0;   // members whose rings are set up, or failed
  // By job: the requests not yet made, and the next one to take below the
  // hand-out's generation.
  std::atomic<std::size_t> unfinished_[kJobs] = {0, 0, 0};
  std::atomic<std::uint64_t> cursors_[kJobs] = {0, 0, 0};
  // The opening handed out with its reads: how far its chunks are all
  // opened from the first on, kFrontierStopped above where one was not,
  // each chunk's state, and how many wait for the frontier to move. Set by
  // the walk's hand-out, moved by whoever settles a chunk's opens.
  std::atomic<std::uint32_t> frontier_{0};
  std::atomic<std::uint8_t> chunk_opens_[kChunkStates] = {};
  // By chunk, as chunk_opens_: the place in `openings_` of its opening.
  std::atomic<std::uint8_t> chunk_openings_[kChunkStates] = {};
  // The openings handed out with their reads, a ring from the oldest under
  // way on; the walk's, but for the counts the members take down.
  Opening openings_[kMostOpenings];
  std::size_t oldest_opening_ = 0;
  std::size_t openings_under_way_ = 0;
  // The chunks of those openings handed out and taken so far, numbered on
  // for the crew's life: a run would need 2^31 of them to reach the
  // frontier's mark.
  std::atomic<std::uint32_t> chunks_handed_{0};
  std::atomic<std::uint32_t> chunks_taken_{0};
  std::atomic<std::uint32_t> frontier_sleepers_{0};
  // The members handed a share while asleep and not woken yet, a bit each.
  std::atomic<std::uint64_t> sleepers_{0};
  std::vector<std::unique_ptr<Member>> members_;
  // The walk's own ring for chunks of the job it waits for, or null.
  std::unique_ptr<Member> walks_hand_;
  // By Job: the latest hand-out, whose generation the next one follows;
  // the walk's alone.
  Share handed_[kJobs];
  std::vector<pthread_t> threads_;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_RING_CREW_H_
