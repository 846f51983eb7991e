#include "platform/posix/file_batch_ways.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/posix/folder_hold.h"
#include "platform/posix/helper_threads.h"
#include "platform/posix/kept_files.h"
#include "platform/posix/listed_file.h"
#include "platform/posix/lone_steps.h"
#include "platform/posix/open_listed.h"
#include "platform/posix/read_at.h"
#include "platform/posix/spare_descriptor.h"

// The batch without an io_uring: a few worker threads make the requests of a
// step, each by one call of the system, the same call one at a time makes
// for it, and the main thread makes those that no worker has taken yet
// while it waits. The open of a plain file and the read of a file opened so
// are requests; whatever takes more than that call (a link, a file of a
// file system that does not simply store data, the rest of an open that
// failed) is done by the main thread in its turn, as the ring leaves it to
// it. Workers only open, read and close: they hold no descriptor between
// requests, allocate nothing and raise nothing, and the main thread alone
// writes, raises and keeps the folders.

namespace quarvel::platform {
namespace {

// What `results` holds for a file of the opening besides the result of its
// open (a descriptor or minus errno).
constexpr int kPending = INT_MIN;     // to be taken
constexpr int kTaken = INT_MIN + 1;   // a thread makes it
constexpr int kUndone = INT_MIN + 2;  // to be opened on its own, in its turn

constexpr std::size_t kNone = SIZE_MAX;  // no request

// The longest name a request holds with its NUL; a longer one is opened on
// its own, in its turn.
constexpr std::size_t kNameRoom = 256;

// Enough for the calls a worker makes, whatever the main thread's limit.
constexpr std::size_t kStackSize = 64 * 1024;

// How long the end of the batch waits for opens given up but still under
// way before it leaves them to end on their own: a local file's open ends
// well within it, one that a server does not answer may never end.
constexpr long kEndPatienceNanoseconds = 100'000'000;

std::size_t PageSize() {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t StackSize() {
  std::size_t size = std::max<std::size_t>(kStackSize, PTHREAD_STACK_MIN);
  return (size + PageSize() - 1) / PageSize() * PageSize();
}

// A worker's stack, with a page below it that is never mapped readable, so
// that an overflow faults; null where it cannot be had.
void* MapStack() {
  void* stack = mmap(nullptr, PageSize() + StackSize(), PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return nullptr;
  if (mprotect(static_cast<char*>(stack) + PageSize(), StackSize(),
               PROT_READ | PROT_WRITE) != 0) {
    munmap(stack, PageSize() + StackSize());
    return nullptr;
  }
  return stack;
}

void* StackTop(void* stack) { return static_cast<char*>(stack) + PageSize(); }

void UnmapStack(void* stack) { munmap(stack, PageSize() + StackSize()); }

// One request as the thread that makes it holds it, a copy of what it
// needs, so that nothing of it is read once the main thread has gone on.
struct Request {
  bool open = false;  // else a read
  std::size_t index = 0;
  std::uint64_t generation = 0;  // an open's opening
  int fd = -1;                   // an open's folder, a read's file
  char name[kNameRoom] = {};
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::int64_t position = 0;
};

struct Pool;

struct Worker {
  Pool* pool = nullptr;
  // The folder of an open it made after it had been given up, which the
  // main thread lets go; it takes no request until then.
  int folder_to_let_go = -1;
};

// What the threads share, under `lock`. A request of the opening or of the
// reading goes
//
//   pending --(a thread takes it: Take)--> taken --(made: Complete)--> made
//
// and the main thread waits on `done` for the ones it needs. An opening
// ends where a file before the last cannot be opened: its pending opens are
// dropped, never made, and its taken ones are given up: a new generation
// starts, and the thread that makes one closes what it opened, sets its
// `folder_to_let_go` (the main thread held that folder for it, so that its
// descriptor could not be reused while the open might still use it) and
// counts it out of `stale`. An opening may be under way beside a reading;
// reads are never given up, their bytes go straight to the caller's.
//
// The batch owns the pool, but for one thing: a thread still in an open
// given up when the batch ends may stay in it as long as its server does
// not answer; the batch then leaves the pool `orphaned`, and the last
// thread out frees it.
struct Pool {
  explicit Pool(std::size_t threads) : workers(threads) {
    for (Worker& worker : workers) worker.pool = this;
    opens.reserve(kMostFiles);
    results.resize(kMostFiles);
    reads.reserve(kMostFiles);
  }

  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // a request, or the end
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // made, or a thread gone
  std::vector<Worker> workers;

  BatchFile* const* files = nullptr;  // the opening's
  std::vector<std::size_t> opens;     // indexes into files, in order
  std::size_t next_open = 0;          // the first of opens not taken
  std::size_t opens_out = 0;          // not made yet
  std::vector<int> results;           // by index into files
  std::uint64_t generation = 0;
  // The open the main thread waits for, if any: a thread wakes it for that
  // one, or for the last read, only.
  std::size_t awaited = kNone;

  BatchRead* batch_reads = nullptr;  // the reading's
  std::vector<std::size_t> reads;    // indexes into batch_reads
  std::size_t next_read = 0;
  std::size_t reads_out = 0;

  std::size_t stale = 0;  // opens given up, still under way
  std::size_t running = 0;
  bool stop = false;
  bool orphaned = false;
};

// Under the lock: takes the first pending request, opens before reads, as
// the walk waits for the opens. The main thread takes no open of a file
// behind a server: one that the server does not answer would hold it, and
// the run with it, where a worker's is given up.
bool Take(Pool& pool, Request& request, bool by_main) {
  if (pool.next_open < pool.opens.size() &&
      !(by_main && pool.files[pool.opens[pool.next_open]]->aside)) {
    request.open = true;
    request.index = pool.opens[pool.next_open++];
    request.generation = pool.generation;
    const BatchFile& file = *pool.files[request.index];
    request.fd = static_cast<int>(file.folder);
    std::memcpy(request.name, file.name.c_str(), file.name.size() + 1);
    pool.results[request.index] = kTaken;
    return true;
  }
  if (pool.next_read < pool.reads.size()) {
    request.open = false;
    request.index = pool.reads[pool.next_read++];
    const BatchRead& read = pool.batch_reads[request.index];
    request.fd = static_cast<int>(read.file->handle);
    request.bytes = read.bytes;
    request.size = read.size;
    request.position = read.position;
    return true;
  }
  return false;
}

// Without the lock.
long Make(Request& request) {
  if (request.open) return OpenPlainFile(request.fd, request.name);
  return static_cast<long>(
      ReadAt(request.fd, request.bytes, request.size, request.position));
}

// Under the lock: false for an open given up while it was made.
bool Complete(Pool& pool, const Request& request, long result) {
  if (request.open) {
    if (request.generation != pool.generation) return false;
    pool.results[request.index] = static_cast<int>(result);
    --pool.opens_out;
    if (request.index == pool.awaited) pthread_cond_signal(&pool.done);
  } else {
    pool.batch_reads[request.index].got = static_cast<std::size_t>(result);
    if (--pool.reads_out == 0) pthread_cond_signal(&pool.done);
  }
  return true;
}

// Under the lock, which it leaves while the request is made. Gives the
// folder of an open given up meanwhile, whose descriptor it has closed, or
// -1.
int MakeOne(Pool& pool, Request& request) {
  pthread_mutex_unlock(&pool.lock);
  long result = Make(request);
  pthread_mutex_lock(&pool.lock);
  if (Complete(pool, request, result)) return -1;
  pthread_mutex_unlock(&pool.lock);
  if (result >= 0) close(static_cast<int>(result));
  pthread_mutex_lock(&pool.lock);
  --pool.stale;
  pthread_cond_signal(&pool.done);
  return request.fd;
}

void* Work(void* argument) {
  Worker& self = *static_cast<Worker*>(argument);
  Pool& pool = *self.pool;
  Request request;
  pthread_mutex_lock(&pool.lock);
  while (!pool.stop) {
    if (self.folder_to_let_go < 0 && Take(pool, request, false)) {
      self.folder_to_let_go = MakeOne(pool, request);
    } else {
      pthread_cond_wait(&pool.work, &pool.lock);
    }
  }
  bool last = --pool.running == 0 && pool.orphaned;
  pthread_cond_signal(&pool.done);
  pthread_mutex_unlock(&pool.lock);
  if (last) delete &pool;
  return nullptr;
}

// Four a CPU the process may run on, at least 8 and at most 32: a cold
// disk's waits overlap only as far as threads wait side by side, and 32
// took a cold walk of 8 CPUs 0.78 of the time 8 took, where a warm one
// took 1.12 times as long; 64 were no faster cold, and on two CPUs more
// than 8 cost a warm walk more than they saved a cold one. Under a limit
// on memory, the fewest: their stacks count against it, and the walk,
// which one at a time gets by on less, is left the rest.
std::size_t WorkerCount() {
  constexpr std::size_t kFewest = 8;
  if (MemoryLimited()) return kFewest;
  return std::clamp<std::size_t>(4 * UsableCpus(2), kFewest, 32);
}

timespec EndDeadline() {
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += kEndPatienceNanoseconds;
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  return deadline;
}

class DirectBatch : public KeepingBatch {
 public:
  static std::unique_ptr<FileBatch> Make();
  ~DirectBatch() override;

  std::size_t Capacity() const override { return given_up_ ? 1 : capacity_; }
  void StartOpening(BatchFile* const* files, std::size_t count) override;
  void FinishOpening(BatchFile* const* files, std::size_t count) override;
  void StartReading(BatchRead* reads, std::size_t count) override;
  bool StepDone() override;
  void FinishReading(BatchRead* reads, std::size_t count) override;
  void CloseAll(BatchFile* const* files, std::size_t count) override;

 private:
  DirectBatch() : pool_(new Pool(WorkerCount())) {
    threads_.reserve(pool_->workers.size());
    stacks_.reserve(pool_->workers.size());
  }

  bool StartWorkers();
  void Wake(std::size_t requests);
  bool ByWorker(const BatchFile& file) const {
    return !given_up_ && !file.alone && ListedType(file) == EntryType::kRegular;
  }
  int AwaitOpen(std::size_t index);
  void GiveUpOpens(BatchFile* const* files, std::size_t from, std::size_t count,
                   bool wait_for_taken);
  void LetStaleFoldersGo();
  void GiveUpForAFolder();
  // Closes the reserve, and makes every later step one file at a time.
  void GiveUp();

  std::unique_ptr<Pool> pool_;
  std::vector<pthread_t> threads_;
  std::vector<void*> stacks_;  // by thread
  std::size_t capacity_ = 1;
  std::size_t files_open_ = 0;  // opened by FinishOpening, not yet closed
  bool given_up_ = false;
  // A descriptor held only to be given up: a file kept while the walk went
  // deeper is opened later than one at a time would open it, when the walk
  // may hold every descriptor but this one.
  int reserve_ = -1;
};

// The threads start last, so that a batch whose memory cannot be had
// starts none.
std::unique_ptr<FileBatch> DirectBatch::Make() {
  std::unique_ptr<DirectBatch> batch(new DirectBatch);
  if (!batch->StartWorkers()) return nullptr;
  batch->capacity_ = CapacityFromLimit();
  batch->reserve_ = open("/", O_RDONLY | O_CLOEXEC);
  HoldSpare({[](void* holder) {
               static_cast<DirectBatch*>(holder)->GiveUpForAFolder();
             },
             batch.get()});
  return batch;
}

// Signals stay the main thread's: the workers block them all. A thread that
// cannot be started (a process limit, no memory for its stack, a filter
// that refuses it) leaves the batch without its workers. Each stack is
// mapped here rather than by the C library, which keeps the stacks it maps
// for threads to come: one whose thread does not start is unmapped, and
// nothing of it is left.
bool DirectBatch::StartWorkers() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::vector<Worker>& workers = pool_->workers;
  pool_->running = workers.size();  // before any of them runs
  for (Worker& worker : workers) {
    void* stack = MapStack();
    if (stack == nullptr) break;
    pthread_t thread;
    if (pthread_attr_setstack(&attributes, StackTop(stack), StackSize()) != 0 ||
        pthread_create(&thread, &attributes, Work, &worker) != 0) {
      UnmapStack(stack);
      break;
    }
    threads_.push_back(thread);
    stacks_.push_back(stack);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  pthread_mutex_lock(&pool_->lock);
  pool_->running -= workers.size() - threads_.size();
  pthread_mutex_unlock(&pool_->lock);
  return threads_.size() == workers.size();
}

// Every request but an open given up has been made. A thread still in one
// of those is waited for a while, then left to end on its own.
DirectBatch::~DirectBatch() {
  DropSpare(this);
  if (reserve_ >= 0) close(reserve_);
  Pool& pool = *pool_;
  pthread_mutex_lock(&pool.lock);
  pool.stop = true;
  pthread_cond_broadcast(&pool.work);
  while (pool.running > pool.stale) {
    pthread_cond_wait(&pool.done, &pool.lock);
  }
  timespec deadline = EndDeadline();
  int waited = 0;
  while (pool.running > 0 && waited != ETIMEDOUT) {
    waited = pthread_cond_timedwait(&pool.done, &pool.lock, &deadline);
  }
  LetStaleFoldersGo();
  bool orphaned = pool.running > 0;
  pool.orphaned = orphaned;
  pthread_mutex_unlock(&pool.lock);
  if (orphaned) {
    // The last thread out frees the pool; the stacks stay mapped, as a
    // thread cannot unmap its own.
    for (pthread_t thread : threads_) pthread_detach(thread);
    pool_.release();
    return;
  }
  for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  for (void* stack : stacks_) UnmapStack(stack);
}

// As many workers as there are requests: a cold disk's waits overlap only
// as far as threads wait side by side, and waking one and the rest once a
// request turns out slow costs a cold run more than the wakes cost a warm
// one.
void DirectBatch::Wake(std::size_t requests) {
  if (requests >= pool_->workers.size()) {
    pthread_cond_broadcast(&pool_->work);
    return;
  }
  for (std::size_t k = 0; k < requests; ++k) {
    pthread_cond_signal(&pool_->work);
  }
}

// Under the lock.
void DirectBatch::LetStaleFoldersGo() {
  for (Worker& worker : pool_->workers) {
    if (worker.folder_to_let_go < 0) continue;
    LetFolderGo(worker.folder_to_let_go);
    worker.folder_to_let_go = -1;
  }
}

// The walk's open of a folder found no descriptor free: the folders kept
// for waiting files go, once those files are probed, then the reserve, and
// every later step is made one file at a time, so that the walk has what it
// would have one file at a time. The workers hold no descriptor to give.
void DirectBatch::GiveUpForAFolder() {
  kept_.ProbeEveryKeptFile();
  GiveUp();
}

void DirectBatch::GiveUp() {
  if (reserve_ >= 0) close(std::exchange(reserve_, -1));
  given_up_ = true;
}

void DirectBatch::StartOpening(BatchFile* const* files, std::size_t count) {
  Pool& pool = *pool_;
  pthread_mutex_lock(&pool.lock);
  LetStaleFoldersGo();
  pool.files = files;
  pool.opens.clear();
  pool.next_open = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (ByWorker(*files[i]) && files[i]->name.size() < kNameRoom) {
      pool.results[i] = kPending;
      pool.opens.push_back(i);
    } else {
      pool.results[i] = kUndone;
    }
  }
  std::size_t queued = pool.opens_out = pool.opens.size();
  pthread_mutex_unlock(&pool.lock);
  Wake(queued);
}

// The outcomes are settled in the files' order, each as soon as its open
// is made, so that whatever a file's outcome takes beyond that open (a
// stat, an open of its own) is done as one at a time would, and nothing of
// it after a file that failed.
void DirectBatch::FinishOpening(BatchFile* const* files, std::size_t count) {
  bool others_open = files_open_ > 0;
  std::size_t next = 0;
  bool failed = false;
  while (!failed && next < count) {
    BatchFile& file = *files[next];
    int result = AwaitOpen(next);
    if (result == kUndone) {
      OpenAlone(file);
    } else {
      SettlePlainOpen(file, result);
    }
    failed = file.opened == BatchOpen::kFailed;
    ++next;
  }
  // Out of descriptors, the opens of the others are waited for, so that
  // when the first is opened again, every descriptor of the step is free.
  if (next < count) {
    GiveUpOpens(files, next, count, OutOfDescriptors(files[next - 1]->error));
  }
  if (RetryFromOutOfDescriptors(files, next, others_open)) {
    BatchFile& lone = *files[0];
    OpenAlone(lone);
    if (lone.opened == BatchOpen::kFailed && OutOfDescriptors(lone.error) &&
        reserve_ >= 0) {
      GiveUp();
      OpenAlone(lone);
    }
    OpenAloneAfterSpares(lone, this);
  }
  for (std::size_t i = 0; i < next; ++i) {
    files_open_ += files[i]->opened == BatchOpen::kOpened;
  }
}

// Meanwhile the main thread makes the requests no worker has taken yet.
int DirectBatch::AwaitOpen(std::size_t index) {
  Pool& pool = *pool_;
  Request request;
  pthread_mutex_lock(&pool.lock);
  pool.awaited = index;
  while (pool.results[index] == kPending || pool.results[index] == kTaken) {
    if (Take(pool, request, true)) {
      MakeOne(pool, request);
    } else {
      pthread_cond_wait(&pool.done, &pool.lock);
    }
  }
  pool.awaited = kNone;
  int result = pool.results[index];
  pthread_mutex_unlock(&pool.lock);
  return result;
}

// The pending opens are never made; a taken one is left to its thread,
// which closes what it opens, with its folder held until then, or waited
// for with `wait_for_taken`.
void DirectBatch::GiveUpOpens(BatchFile* const* files, std::size_t from,
                              std::size_t count, bool wait_for_taken) {
  Pool& pool = *pool_;
  pthread_mutex_lock(&pool.lock);
  pool.next_open = pool.opens.size();
  for (std::size_t i = from; i < count; ++i) {
    int& result = pool.results[i];
    pool.awaited = i;
    while (wait_for_taken && result == kTaken) {
      pthread_cond_wait(&pool.done, &pool.lock);
    }
    pool.awaited = kNone;
    if (result == kTaken) {
      HoldFolder(static_cast<int>(files[i]->folder));
      ++pool.stale;
    } else if (result >= 0) {
      close(result);
    }
    files[i]->handle = -1;
    files[i]->opened = BatchOpen::kRetry;
  }
  pool.opens_out = 0;
  ++pool.generation;
  pthread_mutex_unlock(&pool.lock);
}

void DirectBatch::StartReading(BatchRead* reads, std::size_t count) {
  Pool& pool = *pool_;
  pthread_mutex_lock(&pool.lock);
  pool.batch_reads = reads;
  pool.reads.clear();
  pool.next_read = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (ByWorker(*reads[k].file)) pool.reads.push_back(k);
  }
  std::size_t queued = pool.reads_out = pool.reads.size();
  pthread_mutex_unlock(&pool.lock);
  Wake(queued);
  for (std::size_t k = 0; k < count; ++k) {
    if (!ByWorker(*reads[k].file)) ReadAlone(reads[k]);
  }
}

bool DirectBatch::StepDone() {
  pthread_mutex_lock(&pool_->lock);
  bool done = pool_->opens_out == 0 && pool_->reads_out == 0;
  pthread_mutex_unlock(&pool_->lock);
  return done;
}

void DirectBatch::FinishReading(BatchRead*, std::size_t) {
  Pool& pool = *pool_;
  Request request;
  pthread_mutex_lock(&pool.lock);
  while (pool.reads_out > 0) {
    if (Take(pool, request, true)) {
      MakeOne(pool, request);
    } else {
      pthread_cond_wait(&pool.done, &pool.lock);
    }
  }
  pthread_mutex_unlock(&pool.lock);
}

void DirectBatch::CloseAll(BatchFile* const* files, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (files[i]->handle < 0) continue;
    --files_open_;
    CloseAlone(*files[i]);
  }
}

}  // namespace

std::unique_ptr<FileBatch> MakeDirectBatch() { return DirectBatch::Make(); }

}  // namespace quarvel::platform
