// The parallel yardstick: the cross-folder floor's walk and probe with
// quarvel's constraints, spread over threads as far as those constraints let
// it be spread:
//
//     parallel_floor ROOT
//
// prints exactly what `floor ROOT` prints, in the same order: a folder's files
// in listing order, then each subfolder walked whole. The work flows through
// four stages:
//
//   listers    (two a CPU, at least 4; one a CPU lists at once, more while
//              folders read slowly) each take the earliest folder in walk
//              order that nobody lists yet, open it relative to its parent
//              and list it. A folder's place in walk order is
//              the path of child indices from the root, and the folders not
//              yet taken wait in a heap keyed by it. The listers stay at most
//              kAheadFolders folders ahead of the sequencer, with at most
//              kListingBytes of listings held; the folder that the sequencer
//              waits for is taken whatever those bounds say, so that the walk
//              always moves.
//   sequencer  walks the listed folders in walk order and numbers their files
//              into a window of slots, kWindow files numbered and not yet
//              written, handing them on in chunks of up to kChunk files; a
//              chunk goes early when the sequencer would otherwise wait.
//   probers    (one a CPU), each with its own io_uring, take chunks in walk
//              order, open a chunk's files in one submission into the ring's
//              fixed-file table, mark the chunk opened, wait for the read
//              frontier (every earlier chunk opened) before the first read,
//              make quarvel's reads (2 bytes at 0, 4 at 0x3C only after "MZ",
//              2 at the Machine field), close the files and format the lines.
//              A file that cannot be opened stops the frontier: no later file
//              is read, and the run ends after its path, as quarvel's does.
//   writer     (the main thread) writes the chunks' lines in walk order, in
//              128-byte blocks, each one write.
//
// One descriptor budget, a quarter of RLIMIT_NOFILE as in quarvel, covers the
// folders held open (from their listing until their files and subfolders are
// opened) and one descriptor a prober for a file taken out of its fixed-file
// table; files in the tables hold none.

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "floor_common.h"

namespace {

constexpr unsigned kChunk = 64;
constexpr std::size_t kWindow = 2048;
constexpr std::size_t kAheadFolders = 256;
constexpr std::size_t kListingBytes = 1 << 20;
constexpr unsigned kLeastListers = 4;
// A listing that takes longer than this waited for the disk: the lister then
// wakes another beyond one a CPU, up to two a CPU, so that more folders are
// read at once.
constexpr auto kSlowListing = std::chrono::microseconds(250);

// IORING_OP_FIXED_FD_INSTALL, which Linux has had since 6.8 and liburing
// 2.3's headers do not know yet.
constexpr unsigned char kFixedFdInstall = 54;

// The CPUs this process may run on, as taskset leaves them.
unsigned CpuCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

// A folder from its listing until its files' lines are formatted, its
// subfolders opened and the sequencer has walked it whole.
struct Folder {
  struct File {
    std::uint32_t name;  // where it starts in `names`
    unsigned char listed;
    unsigned char type;
  };

  std::size_t Bytes() const {
    return sizeof *this + prefix.capacity() + names.capacity() +
           files.capacity() * sizeof(File) +
           subfolders.capacity() * sizeof(std::uint32_t) +
           subfolders.size() * sizeof(std::atomic<Folder*>) +
           key.capacity() * sizeof(std::uint32_t);
  }

  int fd = -1;
  std::string prefix;  // its path, ending in "/"
  std::string names;   // each ending in NUL
  std::vector<File> files;
  std::vector<std::uint32_t> subfolders;  // where their names start
  // A subfolder's listing once it is listed, by subfolder; null before.
  std::unique_ptr<std::atomic<Folder*>[]> children;
  std::vector<std::uint32_t> key;  // the child indices from the root
  std::size_t bytes = 0;
  // Files and subfolders still to be opened relative to `fd`.
  std::atomic<std::size_t> openers{0};
  // Those files' lines still to be formatted, the subfolders still to be
  // opened and the sequencer.
  std::atomic<std::size_t> holders{0};
};

// Where a subfolder that could not be opened is listed.
Folder g_skipped;

struct Slot : ProbeSlot {
  Folder* owner;
};

// The folders: the listers list them, the sequencer takes them in walk order,
// and whoever lets go of a folder last frees it.
class Listing {
 public:
  // `root` is open, its path `prefix`; `descriptors` is what the folders held
  // open may take, `ahead` how many folders may be listed ahead, `eager` how
  // many listers list at once while listings are quick.
  Listing(int root, std::string prefix, std::size_t descriptors,
          std::size_t ahead, std::size_t eager)
      : root_(root),
        root_prefix_(std::move(prefix)),
        budget_(descriptors),
        most_ahead_(ahead),
        eager_(eager) {
    top_.children = std::make_unique<std::atomic<Folder*>[]>(1);
    unlisted_.push_back({{}, &top_, 0});
    unlisted_count_ = 1;
  }

  // A lister: lists folders until none is left to list.
  void List() {
    std::vector<char> listing(1 << 16);
    std::vector<Unlisted> found;
    bool slow = false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      listers_.wait(lock, [this] { return Claimable() || Finished(); });
      --idle_;
      if (!Claimable()) {
        listers_.notify_all();
        return;
      }
      std::pop_heap(unlisted_.begin(), unlisted_.end(), Later());
      Unlisted next = std::move(unlisted_.back());
      unlisted_.pop_back();
      --unlisted_count_;
      ++listing_;
      ++ahead_;
      ++descriptors_;
      if (idle_ > 0 && Claimable() && (listing_ < eager_ || slow)) {
        listers_.notify_one();
      }
      lock.unlock();
      auto start = std::chrono::steady_clock::now();
      Folder* folder = ListOne(next, listing, found);
      slow = std::chrono::steady_clock::now() - start > kSlowListing;
      lock.lock();
      Publish(next, folder, found);
    }
  }

  // The root's listing, once it is listed.
  template <typename Wait>
  Folder* Root(Wait& before_waiting) {
    return Child(&top_, 0, before_waiting);
  }

  // The listing of `parent`'s subfolder `index`, once it is listed, or null
  // when it could not be opened; calls before_waiting() first when it must
  // wait.
  template <typename Wait>
  Folder* Child(Folder* parent, std::size_t index, Wait& before_waiting) {
    std::atomic<Folder*>& child = parent->children[index];
    if (!child.load(std::memory_order_acquire)) {
      before_waiting();
      std::unique_lock<std::mutex> lock(mutex_);
      wanted_ = parent;
      wanted_index_ = index;
      if (idle_ > 0 && Claimable()) listers_.notify_one();
      sequencer_.wait(lock, [&] { return child.load() != nullptr; });
      wanted_ = nullptr;
    }
    Folder* listed = child.load(std::memory_order_acquire);
    return listed == &g_skipped ? nullptr : listed;
  }

  // The sequencer has numbered the folder's files: it is no longer ahead.
  void Sequenced() {
    --ahead_;
    Nudge();
  }

  // `count` of the files and subfolders to be opened relative to the folder
  // are; the last closes it.
  void Opened(Folder* folder, std::size_t count) {
    if (count == 0 || folder->openers.fetch_sub(count) != count) return;
    close(folder->fd);
    if (descriptors_-- < budget_) return Nudge();
    std::lock_guard<std::mutex> lock(mutex_);
    WakeForRoom();
  }

  // Lets go of `count` holds on the folder; the last frees it.
  void Release(Folder* folder, std::size_t count) {
    if (count == 0 || folder->holders.fetch_sub(count) != count) return;
    bytes_ -= folder->bytes;
    delete folder;
    Nudge();
  }

 private:
  // A folder whose parent is listed, and which no lister has taken yet.
  struct Unlisted {
    std::vector<std::uint32_t> key;
    Folder* parent;
    std::uint32_t index;
  };
  // The heap's top is the earliest in walk order: a folder comes before its
  // subfolders, which come before its next sibling.
  struct Later {
    bool operator()(const Unlisted& a, const Unlisted& b) const {
      return a.key > b.key;
    }
  };

  bool Claimable() const {
    if (unlisted_.empty() || descriptors_ >= budget_) return false;
    const Unlisted& first = unlisted_.front();
    if (first.parent == wanted_ && first.index == wanted_index_) return true;
    return ahead_ < most_ahead_ && bytes_ < kListingBytes;
  }

  bool Roomy() const {
    return ahead_ <= most_ahead_ * 3 / 4 && bytes_ <= kListingBytes * 3 / 4;
  }

  // Under the lock: wakes an idle lister for the folder the sequencer waits
  // for, or once the bounds have a quarter of their room free, so that the
  // listers do not wake for each folder the sequencer takes. A lister that
  // wakes and takes a folder wakes the next while there are more.
  void WakeForRoom() {
    if (idle_ == 0 || !Claimable()) return;
    const Unlisted& first = unlisted_.front();
    bool wanted = first.parent == wanted_ && first.index == wanted_index_;
    if (wanted || Roomy()) listers_.notify_one();
  }

  // After the bounds have room again: the lock only where a lister may wake.
  // A lister counts itself idle under the lock before it looks at the
  // bounds, so that one whose look came too early is counted here.
  void Nudge() {
    if (idle_ == 0 || unlisted_count_ == 0 || !Roomy()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    WakeForRoom();
  }

  bool Finished() const { return unlisted_.empty() && listing_ == 0; }

  // Opens and lists the folder, and gives its subfolders in `found`; gives
  // g_skipped when it cannot be opened.
  Folder* ListOne(Unlisted& next, std::vector<char>& listing,
                  std::vector<Unlisted>& found) {
    Folder* parent = next.parent;
    bool root = parent == &top_;
    const char* name =
        root ? nullptr : parent->names.data() + parent->subfolders[next.index];
    int fd = root ? root_ : OpenSubfolder(parent->fd, name);
    if (!root) Opened(parent, 1);
    if (fd < 0) return &g_skipped;
    auto* folder = new Folder;
    folder->fd = fd;
    folder->prefix = root ? root_prefix_ : parent->prefix + name + '/';
    Fill(*folder, listing);
    folder->key = std::move(next.key);
    found.clear();
    for (std::uint32_t i = 0; i < folder->subfolders.size(); ++i) {
      std::vector<std::uint32_t> key = folder->key;
      key.push_back(i);
      found.push_back({std::move(key), folder, i});
    }
    folder->bytes =
        folder->Bytes() + folder->subfolders.size() *
                              (sizeof(Unlisted) + (folder->key.size() + 1) *
                                                      sizeof(std::uint32_t));
    return folder;
  }

  void Fill(Folder& folder, std::vector<char>& listing) {
    auto file = [&](const char* name, unsigned char listed,
                    unsigned char type) {
      folder.files.push_back(
          {static_cast<std::uint32_t>(folder.names.size()), listed, type});
      folder.names.append(name, std::strlen(name) + 1);
    };
    auto subfolder = [&](const char* name) {
      folder.subfolders.push_back(
          static_cast<std::uint32_t>(folder.names.size()));
      folder.names.append(name, std::strlen(name) + 1);
    };
    ListFolder(folder.fd, listing.data(), listing.size(), file, subfolder);
    folder.children =
        std::make_unique<std::atomic<Folder*>[]>(folder.subfolders.size());
    std::size_t regular = 0;
    for (const Folder::File& file : folder.files)
      regular += file.type == DT_REG;
    std::size_t subfolders = folder.subfolders.size();
    folder.openers = regular + subfolders;
    folder.holders = folder.files.size() + subfolders + 1;
  }

  // Under the lock: the folder listed as `next` is there for the sequencer,
  // its subfolders join the heap, and a folder with nothing to open gives
  // its descriptor back at once.
  void Publish(const Unlisted& next, Folder* folder,
               std::vector<Unlisted>& found) {
    --listing_;
    if (folder == &g_skipped) {
      --ahead_;
      --descriptors_;
    } else {
      for (Unlisted& subfolder : found) {
        unlisted_.push_back(std::move(subfolder));
        std::push_heap(unlisted_.begin(), unlisted_.end(), Later());
      }
      unlisted_count_ += found.size();
      bytes_ += folder->bytes;
      if (folder->openers == 0) {
        close(folder->fd);
        --descriptors_;
      }
    }
    Folder* parent = next.parent;
    parent->children[next.index].store(folder, std::memory_order_release);
    if (parent == wanted_ && next.index == wanted_index_) {
      sequencer_.notify_one();
    }
    // The lister goes on to look at the bounds itself.
    if (parent != &top_ && parent->holders.fetch_sub(1) == 1) {
      bytes_ -= parent->bytes;
      delete parent;
    }
  }

  const int root_;
  const std::string root_prefix_;
  const std::size_t budget_;
  const std::size_t most_ahead_;
  const std::size_t eager_;
  Folder top_;  // the root's parent, holding the root as its one subfolder

  std::mutex mutex_;
  std::condition_variable listers_;
  std::condition_variable sequencer_;
  std::vector<Unlisted> unlisted_;  // a heap by Later
  const Folder* wanted_ = nullptr;  // with wanted_index_, what the sequencer
  std::size_t wanted_index_ = 0;    // waits for
  std::size_t listing_ = 0;         // folders being listed
  // Changed under the lock where they grow, and read without it by Nudge.
  std::atomic<std::size_t> idle_{0};            // listers waiting
  std::atomic<std::size_t> unlisted_count_{0};  // in unlisted_
  std::atomic<std::size_t> ahead_{0};           // taken and not yet sequenced
  std::atomic<std::size_t> bytes_{0};           // of the listings not yet freed
  std::atomic<std::size_t> descriptors_{0};     // folders held open
};

// A run of files in walk order and where its probe stands.
struct Chunk {
  std::uint64_t index;  // in walk order
  std::uint64_t first;  // the number of its first file
  unsigned count;
  bool opened = false;
  bool done = false;
  int failed = -1;      // the first file that could not be opened
  int error = 0;        // why, as an errno
  bool awaits = false;  // its prober waits for the frontier
  // Only the chunk's own prober wakes when the frontier reaches it.
  std::condition_variable reached;
  std::string text;
};

// The window of numbered files and the chunks that carry them from the
// sequencer through the probers to the writer:
//
//   numbered ─► published ─► taken by a prober ─► opened ─► done ─► written
//                                                   │
//                             the frontier: every chunk before it opened
//
// The sequencer numbers at most `window` files ahead of the writer.
class Chunks {
 public:
  explicit Chunks(std::size_t window) : slots_(window) {}

  // The sequencer's: the slot for the next file number, once the window has
  // room; the files numbered and not yet handed on go first when it has none.
  Slot& Number() {
    if (numbered_ - pending_ == kChunk) Publish();
    if (numbered_ - written_seen_ == slots_.size()) {
      Publish();
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [this] { return numbered_ - written_ < slots_.size(); });
      written_seen_ = written_;
    }
    return slots_[numbered_++ % slots_.size()];
  }

  // The sequencer's: hands the files numbered since the last chunk on as one.
  void Publish() {
    if (numbered_ == pending_) return;
    auto chunk = std::make_unique<Chunk>();
    chunk->first = pending_;
    chunk->count = static_cast<unsigned>(numbered_ - pending_);
    pending_ = numbered_;
    std::lock_guard<std::mutex> lock(mutex_);
    chunk->index = front_index_ + chunks_.size();
    chunks_.push_back(std::move(chunk));
    published_.notify_one();
    written_seen_ = written_;
  }

  // The sequencer's: no more files come.
  void End() {
    Publish();
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    published_.notify_all();
    done_.notify_all();
  }

  Slot& At(std::uint64_t number) { return slots_[number % slots_.size()]; }

  // A prober's: the next chunk nobody probes yet, or null after the last.
  Chunk* Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    published_.wait(lock, [this] {
      return taken_ < front_index_ + chunks_.size() || ended_;
    });
    if (taken_ == front_index_ + chunks_.size()) return nullptr;
    return chunks_[taken_++ - front_index_].get();
  }

  // A prober's: the chunk's files are opened, as far as they could be.
  void Opened(Chunk& chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    chunk.opened = true;
    std::size_t end = front_index_ + chunks_.size();
    while (frontier_ < end) {
      const Chunk& next = *chunks_[frontier_ - front_index_];
      if (!next.opened || next.failed >= 0) break;
      ++frontier_;
      if (frontier_ < end) {
        Chunk& readable = *chunks_[frontier_ - front_index_];
        if (readable.awaits) readable.reached.notify_one();
      }
    }
  }

  // A prober's: waits until every chunk before this one is opened.
  void AwaitFrontier(Chunk& chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    chunk.awaits = true;
    chunk.reached.wait(lock, [&] { return frontier_ >= chunk.index; });
    chunk.awaits = false;
  }

  // A prober's: the chunk's lines are formatted.
  void Done(Chunk& chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    chunk.done = true;
    if (chunk.index == front_index_) done_.notify_one();
  }

  // The writer's: the earliest chunk not yet written, once it is done, or
  // null after the last.
  Chunk* Front() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] {
      return chunks_.empty() ? ended_ : chunks_.front()->done;
    });
    return chunks_.empty() ? nullptr : chunks_.front().get();
  }

  // The writer's: the earliest chunk is written; its slots are free.
  void Written() {
    std::lock_guard<std::mutex> lock(mutex_);
    written_ += chunks_.front()->count;
    chunks_.pop_front();
    ++front_index_;
    room_.notify_one();
  }

 private:
  std::vector<Slot> slots_;
  // The sequencer's own: numbered_ and pending_ (the first file of the chunk
  // being filled), and written_ as it last saw it.
  std::uint64_t numbered_ = 0;
  std::uint64_t pending_ = 0;
  std::uint64_t written_seen_ = 0;

  std::mutex mutex_;
  std::condition_variable published_;
  std::condition_variable done_;
  std::condition_variable room_;
  std::deque<std::unique_ptr<Chunk>> chunks_;  // published, not yet written
  std::uint64_t front_index_ = 0;              // of chunks_.front()
  std::uint64_t taken_ = 0;                    // chunks taken by probers
  std::uint64_t frontier_ = 0;                 // chunks opened before it
  std::uint64_t written_ = 0;                  // files
  bool ended_ = false;
};

// Walks the listed folders in walk order, numbering their files.
void Sequence(Listing& listing, Chunks& chunks) {
  auto hand_on = [&] { chunks.Publish(); };
  struct Level {
    Folder* folder;
    std::size_t next;  // subfolder
  };
  std::vector<Level> stack;
  auto enter = [&](Folder* folder) {
    for (const Folder::File& file : folder->files) {
      Slot& slot = chunks.Number();
      slot.folder = folder->fd;
      slot.name = folder->names.data() + file.name;
      slot.listed = file.listed;
      slot.type = file.type;
      slot.owner = folder;
    }
    listing.Sequenced();
    stack.push_back({folder, 0});
  };
  enter(listing.Root(hand_on));
  while (!stack.empty()) {
    Level& level = stack.back();
    Folder* folder = level.folder;
    if (level.next == folder->subfolders.size()) {
      stack.pop_back();
      listing.Release(folder, 1);
      continue;
    }
    Folder* child = listing.Child(folder, level.next++, hand_on);
    if (child) enter(child);
  }
  chunks.End();
}

// One prober: its ring, whose fixed-file table holds a chunk's files.
class Prober {
 public:
  // Ends the program when the ring cannot be set up.
  Prober(Listing& listing, Chunks& chunks)
      : listing_(listing), chunks_(chunks) {
    int error = io_uring_queue_init(kChunk, &ring_, 0);
    if (error < 0) Fail("io_uring_queue_init", error);
    error = io_uring_register_files_sparse(&ring_, kChunk);
    if (error < 0) Fail("io_uring_register_files_sparse", error);
  }
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  void Run() {
    while (Chunk* chunk = chunks_.Take()) Probe(*chunk);
    io_uring_queue_exit(&ring_);
  }

 private:
  // What a close's completion carries: nothing waits for it.
  static constexpr std::uint64_t kClosed = ~std::uint64_t{0};

  [[noreturn]] static void Fail(const char* call, int error) {
    std::fprintf(stderr, "%s: %s\n", call, std::strerror(-error));
    std::exit(2);
  }

  void Probe(Chunk& chunk) {
    chunk_ = &chunk;
    OpenAll();
    chunks_.Opened(chunk);
    chunks_.AwaitFrontier(chunk);
    while (AnyRead()) {
      ReadAll();
      for (unsigned i = 0; i < chunk.count; ++i) {
        if (Probed(i).size != 0) StepConstrained(Probed(i));
      }
    }
    CloseAll();
    Format();
    chunks_.Done(chunk);
  }

  Slot& Probed(unsigned i) { return chunks_.At(chunk_->first + i); }

  io_uring_sqe* Queue(std::uint64_t data) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    io_uring_sqe_set_data64(sqe, data);
    return sqe;
  }

  // Submits what is queued and waits for `queued` completions, each one's
  // result to its slot's `got`; the closes' completions are passed over.
  void Complete(unsigned queued) {
    if (queued == 0) return;
    int submitted = io_uring_submit_and_wait(&ring_, queued);
    if (submitted < 0) Fail("io_uring_submit", submitted);
    // A request that the kernel refuses outright ends the submission there.
    if (static_cast<unsigned>(submitted) < queued)
      Fail("io_uring_submit", -EINVAL);
    for (unsigned reaped = 0; reaped < queued;) {
      io_uring_cqe* cqe;
      int error = io_uring_wait_cqe(&ring_, &cqe);
      if (error < 0) {
        if (error == -EINTR) continue;
        Fail("io_uring_wait_cqe", error);
      }
      std::uint64_t data = io_uring_cqe_get_data64(cqe);
      if (data != kClosed) {
        Probed(static_cast<unsigned>(data)).got = cqe->res;
        ++reaped;
      }
      io_uring_cqe_seen(&ring_, cqe);
    }
  }

  // Each file into the fixed-file slot of its place in the chunk; files
  // after one that could not be opened are opened too, but never read.
  void OpenAll() {
    unsigned queued = 0;
    for (unsigned i = 0; i < chunk_->count; ++i) {
      Slot& probe = Probed(i);
      probe.fd = -1;
      probe.size = 0;
      probe.verdict = "?";
      if (probe.type != DT_REG) continue;
      // O_CLOEXEC is quarvel's too, but a file in the fixed-file table has
      // no descriptor to keep from a child, and the kernel refuses it there.
      int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
      if (probe.listed == DT_REG) flags |= O_NOFOLLOW;
      io_uring_prep_openat_direct(Queue(i), probe.folder, probe.name, flags, 0,
                                  i);
      ++queued;
    }
    Complete(queued);
    Folder* owner = nullptr;
    std::size_t opened = 0;
    for (unsigned i = 0; i < chunk_->count; ++i) {
      Slot& probe = Probed(i);
      if (probe.type != DT_REG) continue;
      if (probe.owner != owner) {
        if (owner) listing_.Opened(owner, opened);
        owner = probe.owner;
        opened = 0;
      }
      ++opened;
      if (probe.got < 0) {
        if (chunk_->failed < 0) {
          chunk_->failed = static_cast<int>(i);
          chunk_->error = -probe.got;
        }
        continue;
      }
      probe.fd = static_cast<int>(i);
      if (chunk_->failed >= 0) continue;
      probe.stage = ProbeSlot::kSignature;
      probe.position = 0;
      probe.size = 2;
    }
    if (owner) listing_.Opened(owner, opened);
  }

  bool AnyRead() {
    for (unsigned i = 0; i < chunk_->count; ++i) {
      if (Probed(i).size != 0) return true;
    }
    return false;
  }

  // Every read asked for, one submission; a read the ring answers EAGAIN for
  // (the descriptor is non-blocking) is made again with pread, on a
  // descriptor taken out of the table for it.
  void ReadAll() {
    unsigned queued = 0;
    for (unsigned i = 0; i < chunk_->count; ++i) {
      Slot& probe = Probed(i);
      if (probe.size == 0) continue;
      io_uring_sqe* sqe = Queue(i);
      io_uring_prep_read(sqe, probe.fd, probe.bytes, probe.size,
                         static_cast<std::uint64_t>(probe.position));
      sqe->flags |= IOSQE_FIXED_FILE;
      ++queued;
    }
    Complete(queued);
    for (unsigned i = 0; i < chunk_->count; ++i) {
      Slot& probe = Probed(i);
      if (probe.size != 0 && probe.got == -EAGAIN) ReadWaiting(i);
    }
  }

  void ReadWaiting(unsigned i) {
    Slot& probe = Probed(i);
    io_uring_sqe* sqe = Queue(i);
    io_uring_prep_rw(kFixedFdInstall, sqe, probe.fd, nullptr, 0, 0);
    sqe->flags |= IOSQE_FIXED_FILE;
    Complete(1);
    int fd = probe.got;
    if (fd < 0) return;
    ssize_t got = pread(fd, probe.bytes, probe.size, probe.position);
    probe.got = got < 0 ? -errno : static_cast<int>(got);
    close(fd);
  }

  // One submission, not waited for: a chunk's files leave the table before
  // the next chunk's opens are submitted.
  void CloseAll() {
    bool queued = false;
    for (unsigned i = 0; i < chunk_->count; ++i) {
      if (Probed(i).fd < 0) continue;
      io_uring_prep_close_direct(Queue(kClosed), i);
      queued = true;
    }
    if (queued) io_uring_submit(&ring_);
  }

  // The chunk's lines; a file that could not be opened ends them after its
  // path and two spaces.
  void Format() {
    std::string& text = chunk_->text;
    unsigned lines = chunk_->failed < 0 ? chunk_->count : chunk_->failed + 1;
    text.reserve(lines * 96);
    Folder* owner = nullptr;
    std::size_t formatted = 0;
    for (unsigned i = 0; i < chunk_->count; ++i) {
      Slot& probe = Probed(i);
      if (i < lines) {
        text += probe.owner->prefix;
        text += probe.name;
        text += "  ";
        if (static_cast<int>(i) != chunk_->failed) {
          text += probe.verdict;
          text += "\r\n";
        }
      }
      if (probe.owner != owner) {
        if (owner) listing_.Release(owner, formatted);
        owner = probe.owner;
        formatted = 0;
      }
      ++formatted;
    }
    if (owner) listing_.Release(owner, formatted);
  }

  Listing& listing_;
  Chunks& chunks_;
  io_uring ring_{};
  Chunk* chunk_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parallel_floor ROOT\n");
    return 1;
  }
  std::size_t budget = DescriptorBudget();
  std::string path;
  int root = OpenRoot(argv[1], path);
  unsigned cpus = CpuCount();
  // A prober's one descriptor outside its table comes off the top; of the
  // rest, neither the folders ahead nor those in the window may take more
  // than a quarter.
  std::size_t descriptors = budget > cpus + 4 ? budget - cpus : 4;
  std::size_t quarter = std::max<std::size_t>(descriptors / 4, 1);
  unsigned eager = std::max(cpus, kLeastListers);
  Listing listing(root, path, descriptors, std::min(kAheadFolders, quarter),
                  eager);
  Chunks chunks(std::min(kWindow, quarter));

  std::vector<std::unique_ptr<Prober>> probers;
  for (unsigned i = 0; i < cpus; ++i) {
    probers.push_back(std::make_unique<Prober>(listing, chunks));
  }
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < std::max(2 * cpus, kLeastListers); ++i) {
    threads.emplace_back([&] { listing.List(); });
  }
  threads.emplace_back([&] { Sequence(listing, chunks); });
  for (auto& prober : probers) {
    threads.emplace_back([&prober] { prober->Run(); });
  }

  Output out(kBlockSize);
  while (Chunk* chunk = chunks.Front()) {
    out.Emit(chunk->text);
    if (chunk->failed >= 0) {
      out.Flush();
      std::fprintf(stderr, "parallel_floor: cannot open a file: %s\n",
                   std::strerror(chunk->error));
      std::_Exit(1);
    }
    chunks.Written();
  }
  out.Flush();
  for (std::thread& thread : threads) thread.join();
  return 0;
}
