// The cross-folder yardsticks: floor.cc's walk and batch_floor's probe with
// quarvel's constraints, but with batches that fill across folders:
//
//     cross_floor [--ahead] ROOT
//
// prints exactly what `floor ROOT` prints, in the same order: a folder's files
// in listing order, then each subfolder walked whole. Files join the batch in
// that order, whichever folder they are in, until it holds 256; a folder
// whose files wait keeps its descriptor open until they are probed, and those
// descriptors count against the same budget as the batch's files: a quarter
// of RLIMIT_NOFILE, as quarvel's batch has.
//
//   (default)  one thread lists a folder, queues its files, and walks on;
//   --ahead    a second thread walks and lists the folders ahead of the
//              probing one, through a queue capped in bytes and in folders,
//              so that a cold tree's folder reads overlap the probes.

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "floor_common.h"

namespace {

// What the listing ahead may hold in memory, whatever the tree.
constexpr std::size_t kQueueBytes = 256 << 10;

// A folder as the walk listed it, with the names of its files; it owns its
// descriptor.
struct Folder {
  struct File {
    std::size_t name;  // where the name starts in `names`
    unsigned char listed;
    unsigned char type;
  };

  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (fd >= 0) close(fd);
  }

  std::size_t Bytes() const {
    return sizeof *this + prefix.capacity() + names.capacity() +
           files.capacity() * sizeof(File);
  }

  int fd = -1;
  std::string prefix;  // its path, ending in "/"
  std::string names;   // each ending in NUL
  std::vector<File> files;
  bool waits = false;  // some of its files are in the batch
};

struct Slot : ProbeSlot {
  const Folder* owner;
};

// Takes the folders in walk order and probes their files in batches that
// span folders, reporting them in walk order.
class CrossBatch {
 public:
  // `budget`: the descriptors that the batch's files and the folders it
  // holds may take together.
  explicit CrossBatch(std::size_t budget)
      : probes_(false), out_(kBlockSize), budget_(budget) {}

  // A folder, listed; its subfolders come next.
  void Enter(std::unique_ptr<Folder> folder) {
    Folder& entered = *folder;
    walked_.push_back(std::move(folder));
    for (const Folder::File& file : entered.files) {
      if (count_ == kBatchSize ||
          count_ + walked_.size() + held_.size() >= budget_) {
        ProbeAll();
      }
      Slot& slot = slots_[count_++];
      slot.folder = entered.fd;
      slot.name = entered.names.data() + file.name;
      slot.listed = file.listed;
      slot.type = file.type;
      slot.owner = &entered;
      entered.waits = true;
    }
  }

  // The last folder entered and not left, with all its subfolders walked.
  void Leave() {
    std::unique_ptr<Folder> folder = std::move(walked_.back());
    walked_.pop_back();
    if (folder->waits) held_.push_back(std::move(folder));
  }

  void Finish() {
    ProbeAll();
    out_.Flush();
  }

 private:
  void ProbeAll() {
    probes_.Run(slots_, count_);
    for (unsigned i = 0; i < count_; ++i) {
      const Slot& slot = slots_[i];
      ReportLine(out_, slot.owner->prefix, slot.name, slot.verdict);
    }
    for (const std::unique_ptr<Folder>& folder : walked_) folder->waits = false;
    count_ = 0;
    held_.clear();
  }

  RingProbes<Slot> probes_;
  Output out_;
  std::size_t budget_;
  Slot slots_[kBatchSize];
  unsigned count_ = 0;
  std::vector<std::unique_ptr<Folder>> walked_;  // entered and not left
  std::vector<std::unique_ptr<Folder>> held_;    // left, with files waiting
};

// Walks the tree below `root` into `sink`, in walk order: sink.Enter(folder)
// once a folder is listed, sink.Leave() once its subfolders are walked.
template <typename Sink>
void ListTree(int root, std::string& path, Sink& sink) {
  auto listing = std::make_unique<Folder>();
  auto file = [&](int, const char* name, unsigned char listed,
                  unsigned char type) {
    listing->files.push_back({listing->names.size(), listed, type});
    listing->names.append(name, std::strlen(name) + 1);
  };
  auto listed_all = [&](int folder) {
    listing->fd = folder;
    listing->prefix = path;
    sink.Enter(std::move(listing));
    listing = std::make_unique<Folder>();
  };
  auto left = [&](int) { sink.Leave(); };
  WalkTree(root, path, file, listed_all, left);
}

// The folders listed and not yet taken, in walk order, a null one for each
// Leave. The lister waits while the queue holds kQueueBytes or `most_folders`
// folders (each an open descriptor); the prober waits while it is empty.
class FolderQueue {
 public:
  explicit FolderQueue(std::size_t most_folders)
      : most_folders_(most_folders) {}

  void Enter(std::unique_ptr<Folder> folder) { Push(std::move(folder)); }
  void Leave() { Push(nullptr); }

  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    arrived_.notify_one();
  }

  // Hands every folder and every Leave to `batch`, in order, until the walk
  // has ended and nothing is left.
  void Drain(CrossBatch& batch) {
    for (;;) {
      std::unique_ptr<Folder> folder;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [this] { return !items_.empty() || ended_; });
        if (items_.empty()) return;
        folder = std::move(items_.front());
        items_.pop_front();
        bytes_ -= Bytes(folder.get());
        if (folder) --folders_;
        room_.notify_one();
      }
      if (folder) {
        batch.Enter(std::move(folder));
      } else {
        batch.Leave();
      }
    }
  }

 private:
  static std::size_t Bytes(const Folder* folder) {
    return folder ? folder->Bytes() : sizeof folder;
  }

  // A folder larger than the whole cap still goes, alone.
  void Push(std::unique_ptr<Folder> folder) {
    std::size_t bytes = Bytes(folder.get());
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] {
      return items_.empty() || (bytes_ + bytes <= kQueueBytes &&
                                (!folder || folders_ < most_folders_));
    });
    bytes_ += bytes;
    if (folder) ++folders_;
    items_.push_back(std::move(folder));
    arrived_.notify_one();
  }

  const std::size_t most_folders_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::condition_variable room_;
  std::deque<std::unique_ptr<Folder>> items_;
  std::size_t bytes_ = 0;
  std::size_t folders_ = 0;
  bool ended_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const char* root_name;
  bool ahead = FlagAndRoot(argc, argv, "--ahead", "cross_floor [--ahead] ROOT",
                           root_name);
  std::size_t budget = DescriptorBudget();
  std::string path;
  int root = OpenRoot(root_name, path);
  if (!ahead) {
    CrossBatch batch(budget);
    ListTree(root, path, batch);
    batch.Finish();
    return 0;
  }
  // Half the budget for the folders queued, the rest for the batch and the
  // folders it holds, less the one folder being listed.
  std::size_t queued = budget / 2;
  FolderQueue queue(queued);
  CrossBatch batch(budget - queued - 1);
  std::thread lister([&] {
    ListTree(root, path, queue);
    queue.End();
  });
  queue.Drain(batch);
  lister.join();
  batch.Finish();
  return 0;
}
