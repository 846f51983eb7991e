#include "platform/posix/listing_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/posix/descriptor_budget.h"
#include "platform/posix/file_storage.h"
#include "platform/posix/folder_marks.h"
#include "platform/posix/helper_threads.h"
#include "platform/posix/mount_points.h"
#include "platform/posix/spare_descriptor.h"

// One lock guards everything the listers and the walk share: the records,
// the line and the counts. A lister holds it only to take a folder and to
// hand in what it read; the system's calls are made without it. A record's
// parent keeps its descriptor open while a lister lists below it: the walk
// leaves a folder, and a budget gives folders back, only once no lister is
// at work below it.

namespace quarvel::platform {
namespace {

constexpr std::size_t kReadSize = 32 * 1024;
// Records of subfolders not yet listed cost memory, not descriptors.
constexpr std::size_t kMostRecords = 4096;
// The listers' stacks: they call the system and copy names, no more.
constexpr std::size_t kListerStack = 256 * 1024;
// Enough that a folder that waits for its device holds up no other, few
// enough that the listers seldom meet on their lock: eight of them took a
// warm walk of many CPUs longer. While listings wait for the device, more
// listers list at once, and further ahead, up to ListingAhead::kStretch
// times as many and as far: sixteen of them, 256 folders ahead, made a
// cold walk of 15 CPUs a tenth shorter.
constexpr std::size_t kListers = 4;
constexpr std::size_t kMostListers = kListers * ListingAhead::kStretch;
// A listing that took longer than this waited for the device; after this
// many that did not, one lister fewer lists. Only with this many CPUs do
// the listers stretch.
constexpr auto kSlowListing = std::chrono::microseconds(250);
constexpr std::size_t kFastToEase = 8;
constexpr std::size_t kStretchingCpus = 8;
// A lister that found the line full sleeps until the walk has taken this
// many of the folders listed ahead: enough that a wake lists several, and
// the walk, which wakes it, pays for few wakes; few enough that the
// folders the walk comes to next are listed before it comes to them.
constexpr std::size_t kRefill = 8;
// Below this share of the free descriptors, nothing is listed ahead.
constexpr std::size_t kFewestDescriptors = 4;

enum class Stage : std::uint8_t { kWaiting, kListing, kDone };

// Everything waits on the walk: where a lister holds the lock, for the
// few steps it takes a folder or hands one in, the walk tries again this
// often rather than sleep and wait to be woken.
constexpr int kWalkTries = 200;

std::unique_lock<std::mutex> WalkLock(std::mutex& lock) {
  for (int attempt = 0; attempt < kWalkTries; ++attempt) {
    if (lock.try_lock()) return {lock, std::adopt_lock};
  }
  return std::unique_lock<std::mutex>(lock);
}

}  // namespace

// A folder the walk will come to, or has come to. The fields a lister
// reads while it lists one (the parent's descriptor and id, the name, the
// root's) do not change until the walk leaves the parent. Its stages:
//
//   noted with its parent's listing         kWaiting, not in the line
//     | a lister hands the parent in (LineUpBelow), or the walk takes
//     | the listing of a parent it listed itself (ListBelow)
//   in the line                             kWaiting
//     | a lister takes it                   (the walk, where it comes first)
//   listing: its descriptor charged         kListing
//     | handed in
//   listed: descriptor and listing held     kDone, in the line
//     | the walk claims it (Claim), or passes it by (Pass, Leave)
//   the walk's, out of the line             kDone
//
// The State's lock guards every field past `stage`, but that the walk
// reads a folder that is its own without it: no lister changes its
// listing, its records, or whether they are in the line, once the walk has
// it. The line, `held`, `bytes` and `records` are the State's, and
// CheckCounts holds them to the records in debug builds.
struct AheadFolder {
  AheadFolder* parent = nullptr;  // null for a root, which the walk opened
  std::string name;               // in the parent's listing
  std::size_t position = 0;       // of its entry there
  ino_t listed_inode = 0;         // as that entry gave it
  std::size_t prefix_size = 0;    // of its path as the walk writes it
  // A root's: the folders the walk held open around it, and whether a
  // mount point may lie below it, at `path`.
  std::vector<FolderId> above;
  bool mounts_below = false;
  std::string path;
  std::size_t rank = 0;  // a root's: how many were adopted before it
  bool plain = false;  // OnlyListedAhead's answer, set with the listing

  Stage stage = Stage::kWaiting;
  ClaimedFolder::Outcome outcome = ClaimedFolder::Outcome::kWalkOpens;
  int fd = -1;
  bool charged = false;  // `fd` is the listers', and counted as theirs
  FolderId id{};
  FolderListing listing;
  std::size_t listing_bytes = 0;
  std::vector<std::unique_ptr<AheadFolder>> subfolders;  // by position

  // The line of folders not yet the walk's, in the walk's order.
  AheadFolder* previous = nullptr;
  AheadFolder* next = nullptr;
  bool in_line = false;
  bool ahead = false;  // a subfolder of the line that a lister has taken
};

namespace {

const AheadFolder& RootOf(const AheadFolder& folder) {
  const AheadFolder* root = &folder;
  while (root->parent != nullptr) root = root->parent;
  return *root;
}

std::size_t DepthOf(const AheadFolder* folder) {
  std::size_t depth = 0;
  for (; folder->parent != nullptr; folder = folder->parent) ++depth;
  return depth;
}

// Whether the walk comes to `a` before `b`: in a root, a folder before its
// subfolders and those before the folders after it; the walk goes into a
// root it adopted later from within the others, so it comes first.
bool Precedes(const AheadFolder* a, const AheadFolder* b) {
  const AheadFolder& root_a = RootOf(*a);
  const AheadFolder& root_b = RootOf(*b);
  if (&root_a != &root_b) return root_a.rank > root_b.rank;
  std::size_t depth_a = DepthOf(a);
  std::size_t depth_b = DepthOf(b);
  for (; depth_a > depth_b; --depth_a) {
    a = a->parent;
    if (a == b) return false;
  }
  for (; depth_b > depth_a; --depth_b) {
    b = b->parent;
    if (b == a) return true;
  }
  while (a->parent != b->parent) {
    a = a->parent;
    b = b->parent;
  }
  return a->position < b->position;
}

// As the walk asks it: the folders open around a subfolder of `parent` are
// `parent`'s and those above it.
bool OpenAbove(const AheadFolder& parent, const FolderId& id) {
  const AheadFolder* folder = &parent;
  for (; folder->parent != nullptr; folder = folder->parent) {
    if (folder->id == id) return true;
  }
  if (folder->id == id) return true;
  return std::find(folder->above.begin(), folder->above.end(), id) !=
         folder->above.end();
}

std::string PathOf(const AheadFolder& parent, const char* name) {
  std::vector<const AheadFolder*> chain;
  for (const AheadFolder* folder = &parent; folder->parent != nullptr;
       folder = folder->parent) {
    chain.push_back(folder);
  }
  std::string path = RootOf(parent).path;
  for (auto folder = chain.rbegin(); folder != chain.rend(); ++folder) {
    path.append("/").append((*folder)->name);
  }
  return path.append("/").append(name);
}

// What a lister found of one folder, handed in under the lock.
struct Found {
  ClaimedFolder::Outcome outcome = ClaimedFolder::Outcome::kWalkOpens;
  int fd = -1;
  FolderId id{};
  FolderListing listing;
  std::size_t listing_bytes = 0;
  std::vector<std::unique_ptr<AheadFolder>> subfolders;
  bool plain = false;
  bool out_of_descriptors = false;
};

// Each thread reads into a buffer of its own, kept from folder to folder.
thread_local std::unique_ptr<char[]> read_buffer;

// Reads on until the end, a failure, kFolderBytes, or `stop`, where given,
// says to read no more. Everything a read needs is had before it, and a
// chunk that cannot be copied out keeps the thread's buffer before the
// failure is raised, so that running out of memory loses no entry.
void ReadListing(int fd, Found& found, const std::atomic<bool>* stop) {
  FolderListing& listing = found.listing;
  while (found.listing_bytes < ListingAhead::kFolderBytes) {
    if (stop != nullptr && stop->load()) return;
    listing.chunks.reserve(listing.chunks.size() + 1);
    listing.sizes.reserve(listing.sizes.size() + 1);
    if (!read_buffer) read_buffer.reset(new char[kReadSize]);
    std::unique_ptr<char[]>& buffer = read_buffer;
    ssize_t got;
    do {
      got = getdents64(fd, buffer.get(), kReadSize);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      listing.failed = got < 0;
      listing.whole = got == 0;
      return;
    }
    auto size = static_cast<std::size_t>(got);
    listing.sizes.push_back(size);
    found.listing_bytes += size;
    try {
      listing.chunks.emplace_back(new char[size]);
    } catch (const std::bad_alloc&) {
      listing.chunks.push_back(std::move(buffer));
      throw;
    }
    std::memcpy(listing.chunks.back().get(), buffer.get(), size);
  }
}

}  // namespace

struct ListingAhead::State {
  std::mutex lock;
  std::condition_variable work;  // a folder to list, or the end
  // The listers past `wanted` wait here, for more to be wanted, or the end.
  std::condition_variable spare;
  std::size_t started = 0;  // listers, each numbered as it starts
  std::condition_variable done;  // a lister has handed a folder in
  std::size_t waiting_walks = 0;  // how often the walk waits for `done`
  std::vector<pthread_t> listers;
  // Set under the lock; read without it too, by a lister between its calls
  // and by the walk's Get.
  std::atomic<bool> stopping{false};
  std::size_t busy = 0;
  // How many listers list at once: kListers, one more after each listing
  // that waited for the device, one fewer after kFastToEase that did not.
  std::size_t wanted = kListers;
  std::size_t fast_since = 0;  // listings since the last that waited
  // With few CPUs, a listing may wait for one as long as for the device,
  // and more listers would only wait for them longer.
  bool stretches = UsableCpus(1) >= kStretchingCpus;
  std::size_t descriptor_share = 0;
  std::size_t held = 0;     // descriptors the listers hold
  // Of listings not yet the walk's; the walk takes a listing off it
  // without the lock.
  std::atomic<std::size_t> bytes{0};
  std::size_t records = 0;  // of subfolders, in every root
  std::size_t ahead = 0;    // subfolders of the line that listers have taken
  AheadFolder* first = nullptr;
  AheadFolder* last = nullptr;
  // The first folder of the line that waits for a lister: none before it
  // does, so that a lister finds the next folder without a look along the
  // line.
  AheadFolder* first_waiting = nullptr;
  std::vector<std::unique_ptr<AheadFolder>> roots;
  std::size_t adopted = 0;
  MountPoints mounts;
  DeviceStorage storage;  // the walk's, for the folders it adopts

  void Serve();
  AheadFolder* Next();
  // How many folders, and how many bytes of listings, may be listed ahead
  // past the walk now.
  std::size_t Reach() const {
    return ListingAhead::kMostAhead * wanted / kListers;
  }
  std::size_t ReachBytes() const {
    return ListingAhead::kAheadBytes * wanted / kListers;
  }
  void Pace(bool slow);
  // A lister's listing (`by_lister`) stops short once a failure stops the
  // listers: no open or read is started after it.
  void List(const AheadFolder& folder, std::size_t room, bool by_lister,
            Found& found);
  Found ListAhead(const AheadFolder& folder, std::size_t room);
  Found ListHere(AheadFolder& folder, std::size_t room,
                 std::unique_lock<std::mutex>& held_lock);
  void OpenSubfolder(const AheadFolder& folder, Found& found);
  void NoteSubfolders(const AheadFolder& folder, std::size_t room,
                      Found& found);
  void HandIn(AheadFolder& folder, Found found);
  void Record(AheadFolder& folder, Found found);
  std::size_t RecordsLeft() const;
  void Remove(AheadFolder& folder);
  void InsertFirst(AheadFolder& folder);
  void InsertAfter(AheadFolder& before, AheadFolder& folder);
  void NoteWaiting(AheadFolder& folder);
  void TakeFromWaiting(AheadFolder& folder);
  void LineUpBelow(AheadFolder& folder);
  void Forget(AheadFolder& folder);
  void DropBelow(AheadFolder& folder, std::unique_lock<std::mutex>& held_lock);
  void GiveBack();
  void WaitForLister(std::unique_lock<std::mutex>& held_lock);
  void CheckCounts() const;
};

namespace {

std::unique_ptr<ListingAhead>& Instance() {
  static std::unique_ptr<ListingAhead> instance;
  return instance;
}

}  // namespace

void* ListingAhead::ListerMain(void* state) {
  static_cast<State*>(state)->Serve();
  return nullptr;
}

bool ListingAhead::StartListers(State& state) {
  return StartHelpers(state.stretches ? kMostListers : kListers, kListerStack,
                      ListerMain, &state,
                      state.listers) > 0;
}

// A lister wakes the walk only when it waits.
void ListingAhead::State::WaitForLister(
    std::unique_lock<std::mutex>& held_lock) {
  ++waiting_walks;
  done.wait(held_lock);
  --waiting_walks;
}

// The listers' descriptors are those of the folders of the line that they
// hold or are opening; the line runs both ways.
void ListingAhead::State::CheckCounts() const {
#if QUARVEL_CHECK_INVARIANTS
  std::size_t holding = 0;
  const AheadFolder* before = nullptr;
  bool sound = true;
  for (const AheadFolder* folder = first; folder != nullptr;
       folder = folder->next) {
    sound = sound && folder->in_line && folder->previous == before;
    bool opening = folder->stage == Stage::kListing;
    holding += folder->charged || opening ? 1 : 0;
    before = folder;
  }
  sound = sound && before == last && held == holding &&
          held <= descriptor_share && records <= kMostRecords;
  const AheadFolder* waiting = first;
  while (waiting != nullptr && waiting->stage != Stage::kWaiting) {
    waiting = waiting->next;
  }
  sound = sound && waiting == first_waiting;
  if (!sound) std::abort();
#endif
}

// The first folder of the line that waits for a lister, while fewer than
// kMostAhead are listed past the walk, within the budget.
AheadFolder* ListingAhead::State::Next() {
  if (busy >= wanted || held >= descriptor_share || bytes >= ReachBytes() ||
      ahead >= Reach()) {
    return nullptr;
  }
  return first_waiting;
}

void ListingAhead::State::Pace(bool slow) {
  if (slow && stretches) {
    fast_since = 0;
    if (wanted < kMostListers) {
      ++wanted;
      spare.notify_all();
    }
  } else if (++fast_since == kFastToEase && wanted > kListers) {
    fast_since = 0;
    --wanted;
  }
}

std::size_t ListingAhead::State::RecordsLeft() const {
  return kMostRecords > records ? kMostRecords - records : 0;
}

void ListingAhead::State::Serve() {
  std::unique_lock<std::mutex> guard(lock);
  std::size_t number = started++;
  while (!stopping) {
    if (number >= wanted) {
      spare.wait(guard);
      continue;
    }
    AheadFolder* folder = Next();
    if (folder == nullptr) {
      work.wait(guard);
      continue;
    }
    TakeFromWaiting(*folder);
    folder->stage = Stage::kListing;
    ++busy;
    ++held;
    ++ahead;
    folder->ahead = true;
    std::size_t room = RecordsLeft();
    // The walk wakes one lister; each wakes the next while there is more.
    if (Next() != nullptr) work.notify_one();
    guard.unlock();
    auto start = std::chrono::steady_clock::now();
    Found found = ListAhead(*folder, room);
    bool slow = std::chrono::steady_clock::now() - start > kSlowListing;
    guard.lock();
    Pace(slow);
    HandIn(*folder, std::move(found));
  }
}

// Raises std::bad_alloc where memory runs out, with what was read so far
// in `found`.
void ListingAhead::State::List(const AheadFolder& folder, std::size_t room,
                               bool by_lister, Found& found) {
  const std::atomic<bool>* stop = by_lister ? &stopping : nullptr;
  if (folder.parent != nullptr) {
    if (stop != nullptr && stop->load()) return;
    OpenSubfolder(folder, found);
    if (found.fd < 0) return;
  } else {
    found.outcome = ClaimedFolder::Outcome::kListed;
    found.id = folder.id;
  }
  ReadListing(folder.parent != nullptr ? found.fd : folder.fd, found, stop);
  NoteSubfolders(folder, room, found);
}

// Nothing raises out of a lister: where memory runs out, what was read is
// handed in, and the walk reads the rest itself.
Found ListingAhead::State::ListAhead(const AheadFolder& folder,
                                     std::size_t room) {
  Found found;
  try {
    List(folder, room, true, found);
  } catch (...) {
    found.subfolders.clear();
    found.plain = false;
  }
  return found;
}

// On the walk's thread, memory running out ends the walk, as where it
// reads a folder itself; the record is left listed, with what was read.
Found ListingAhead::State::ListHere(AheadFolder& folder, std::size_t room,
                                    std::unique_lock<std::mutex>& held_lock) {
  Found found;
  held_lock.unlock();
  try {
    List(folder, room, false, found);
  } catch (...) {
    found.subfolders.clear();
    found.plain = false;
    held_lock.lock();
    Record(folder, std::move(found));
    throw;
  }
  held_lock.lock();
  return found;
}

// The walk's own steps for a subfolder it would go into, in its order.
void ListingAhead::State::OpenSubfolder(const AheadFolder& folder,
                                        Found& found) {
  const AheadFolder& parent = *folder.parent;
  if (OpenAbove(parent, {parent.id.device, folder.listed_inode})) return;
  FolderMarks marks =
      AskFolderMarks(parent.fd, parent.id.device, folder.name.c_str());
  if (marks.attributes != 0) {
    found.outcome = ClaimedFolder::Outcome::kPassed;
    return;
  }
  int fd = marks.opened;
  if (fd < 0) {
    fd = openat(parent.fd, folder.name.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    found.out_of_descriptors = OutOfDescriptors(errno) || errno == ENOMEM;
    if (!found.out_of_descriptors) {
      found.outcome = ClaimedFolder::Outcome::kStartFails;
    }
    return;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 ||
      OpenAbove(parent, {opened.st_dev, opened.st_ino})) {
    close(fd);
    found.outcome = ClaimedFolder::Outcome::kStartFails;
    return;
  }
  found.outcome = ClaimedFolder::Outcome::kListed;
  found.fd = fd;
  found.id = {opened.st_dev, opened.st_ino};
}

// The subfolders the walk may go into next get records, in the listing's
// order: folders as the listing tells them, not hidden by their name, not
// mount points, whose paths the walk would not refuse.
void ListingAhead::State::NoteSubfolders(const AheadFolder& folder,
                                         std::size_t room, Found& found) {
  std::size_t position = 0;
  bool mounts_below = RootOf(folder).mounts_below;
  bool plain = found.listing.whole && !mounts_below;
  for (std::size_t c = 0; c < found.listing.chunks.size(); ++c) {
    const char* chunk = found.listing.chunks[c].get();
    for (std::size_t at = 0; at < found.listing.sizes[c]; ++position) {
      const auto* record = reinterpret_cast<const dirent64*>(chunk + at);
      at += record->d_reclen;
      if (record->d_type == DT_LNK || record->d_type == DT_UNKNOWN) {
        plain = false;
      }
      if (record->d_type != DT_DIR || record->d_name[0] == '.') continue;
      std::size_t name_size = std::strlen(record->d_name);
      std::size_t prefix_size = folder.prefix_size + name_size + 1;
      if (prefix_size >= PATH_MAX || found.subfolders.size() >= room) {
        plain = false;
        continue;
      }
      if (mounts_below &&
          mounts.MayBeMountPoint(PathOf(folder, record->d_name))) {
        continue;
      }
      auto subfolder = std::make_unique<AheadFolder>();
      subfolder->name.assign(record->d_name, name_size);
      subfolder->position = position;
      subfolder->listed_inode = static_cast<ino_t>(record->d_ino);
      subfolder->prefix_size = prefix_size;
      found.subfolders.push_back(std::move(subfolder));
    }
  }
  found.plain = plain;
}

// A lister's folder keeps its descriptor, charged to the listers, until
// the walk claims it.
void ListingAhead::State::HandIn(AheadFolder& folder, Found found) {
  --busy;
  if (found.fd < 0) --held;
  if (found.out_of_descriptors) stopping = true;
  folder.charged = found.fd >= 0;
  Record(folder, std::move(found));
  LineUpBelow(folder);
  CheckCounts();
  if (waiting_walks > 0) done.notify_all();
}

// Listers that list side by side each took the room left when they began:
// what the others recorded meanwhile is taken off the last to come, whose
// subfolders beyond it the walk lists itself.
void ListingAhead::State::Record(AheadFolder& folder, Found found) {
  if (found.subfolders.size() > RecordsLeft()) {
    found.subfolders.resize(RecordsLeft());
    found.plain = false;
  }
  folder.stage = Stage::kDone;
  folder.outcome = found.outcome;
  folder.id = found.id;
  if (folder.parent != nullptr) folder.fd = found.fd;
  folder.listing = std::move(found.listing);
  folder.listing_bytes = found.listing_bytes;
  bytes += found.listing_bytes;
  folder.subfolders = std::move(found.subfolders);
  folder.plain = found.plain;
  records += folder.subfolders.size();
  for (std::unique_ptr<AheadFolder>& below : folder.subfolders) {
    below->parent = &folder;
  }
}

void ListingAhead::State::InsertFirst(AheadFolder& folder) {
  folder.previous = nullptr;
  folder.next = first;
  (first != nullptr ? first->previous : last) = &folder;
  first = &folder;
  folder.in_line = true;
  if (folder.stage == Stage::kWaiting) first_waiting = &folder;
}

void ListingAhead::State::InsertAfter(AheadFolder& before,
                                      AheadFolder& folder) {
  folder.previous = &before;
  folder.next = before.next;
  (before.next != nullptr ? before.next->previous : last) = &folder;
  before.next = &folder;
  folder.in_line = true;
  NoteWaiting(folder);
}

// A folder that joins the line waiting may come before the first that
// waited, unless one that waits comes right before it.
void ListingAhead::State::NoteWaiting(AheadFolder& folder) {
  if (folder.stage != Stage::kWaiting) return;
  if (folder.previous != nullptr &&
      folder.previous->stage == Stage::kWaiting) {
    return;
  }
  if (first_waiting == nullptr || Precedes(&folder, first_waiting)) {
    first_waiting = &folder;
  }
}

// `folder` waits no more, or leaves the line: the first that waits is
// after it.
void ListingAhead::State::TakeFromWaiting(AheadFolder& folder) {
  if (&folder != first_waiting) return;
  AheadFolder* waiting = folder.next;
  while (waiting != nullptr && waiting->stage != Stage::kWaiting) {
    waiting = waiting->next;
  }
  first_waiting = waiting;
}

// The walk comes to a folder's subfolders right after the folder itself,
// before anything that follows it in the line, so a lister that has listed
// one lines its subfolders up there at once: the walk, going into the
// first of them, finds it listed rather than lists it itself.
void ListingAhead::State::LineUpBelow(AheadFolder& folder) {
  if (!folder.in_line || stopping) return;
  AheadFolder* before = &folder;
  for (std::unique_ptr<AheadFolder>& below : folder.subfolders) {
    InsertAfter(*before, *below);
    before = below.get();
  }
}

void ListingAhead::State::Remove(AheadFolder& folder) {
  if (!folder.in_line) return;
  TakeFromWaiting(folder);
  (folder.previous != nullptr ? folder.previous->next : first) = folder.next;
  (folder.next != nullptr ? folder.next->previous : last) = folder.previous;
  folder.previous = folder.next = nullptr;
  folder.in_line = false;
  if (!folder.ahead) return;
  folder.ahead = false;
  if (--ahead + kRefill == Reach() && Next() != nullptr) work.notify_one();
}

// What the listers hold of a folder the walk will not take.
void ListingAhead::State::Forget(AheadFolder& folder) {
  Remove(folder);
  if (folder.charged) {
    close(folder.fd);
    folder.fd = -1;
    folder.charged = false;
    --held;
  }
  bytes -= folder.listing_bytes;
  folder.listing_bytes = 0;
  folder.listing = FolderListing();
}

void ListingAhead::State::DropBelow(AheadFolder& folder,
                                    std::unique_lock<std::mutex>& held_lock) {
  for (std::unique_ptr<AheadFolder>& below : folder.subfolders) {
    while (below->stage == Stage::kListing) WaitForLister(held_lock);
    DropBelow(*below, held_lock);
    Forget(*below);
  }
  records -= folder.subfolders.size();
  folder.subfolders.clear();
}

// An open found no descriptor free: every folder the listers hold goes, and
// nothing more is listed ahead, so that the walk has the descriptors it
// would have without them.
void ListingAhead::State::GiveBack() {
  std::unique_lock<std::mutex> guard(lock);
  stopping = true;
  work.notify_all();
  spare.notify_all();
  while (busy > 0) WaitForLister(guard);
  for (;;) {
    AheadFolder* folder = first;
    while (folder != nullptr && !folder->charged) folder = folder->next;
    if (folder == nullptr) break;
    DropBelow(*folder, guard);
    Forget(*folder);
    folder->outcome = ClaimedFolder::Outcome::kWalkOpens;
  }
  CheckCounts();
}

ListingAhead::ListingAhead(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

ListingAhead::~ListingAhead() {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.stopping = true;
  }
  state.work.notify_all();
  state.spare.notify_all();
  for (pthread_t lister : state.listers) pthread_join(lister, nullptr);
  DropSpare(this);
  std::unique_lock<std::mutex> guard(state.lock);
  for (std::unique_ptr<AheadFolder>& root : state.roots) {
    state.DropBelow(*root, guard);
    state.Remove(*root);
  }
}

// Where the listers cannot be had, the walk does not ask again.
ListingAhead* ListingAhead::Get() {
  static bool refused = false;
  std::unique_ptr<ListingAhead>& instance = Instance();
  if (instance) return instance->state_->stopping ? nullptr : instance.get();
  if (refused) return nullptr;
  refused = true;
  if (MemoryLimited()) return nullptr;
  std::size_t share =
      std::min(FreeDescriptorsAtStart() / 8, kMostAhead * kStretch);
  if (share < kFewestDescriptors) return nullptr;
  try {
    auto state = std::make_unique<State>();
    state->descriptor_share = share;
    state->mounts.Read();
    std::unique_ptr<ListingAhead> made(new ListingAhead(std::move(state)));
    if (!StartListers(*made->state_)) return nullptr;
    instance = std::move(made);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  refused = false;
  HoldSpare({[](void* ahead) {
               static_cast<ListingAhead*>(ahead)->state_->GiveBack();
             },
             instance.get()});
  return instance.get();
}

void ListingAhead::StopAfterFailure() {
  std::unique_ptr<ListingAhead>& instance = Instance();
  if (!instance) return;
  State& state = *instance->state_;
  std::lock_guard<std::mutex> guard(state.lock);
  state.stopping = true;
  state.work.notify_all();
  state.spare.notify_all();
}

void ListingAhead::End() { Instance().reset(); }

// A folder whose file system may stream or wait is listed by the walk
// alone, as are those below it. One the walk opened itself it lists itself
// too, as it waits for that listing anyway.
AheadFolder* ListingAhead::Adopt(int fd, FolderId id, std::size_t prefix_size,
                                 std::vector<FolderId> above) {
  State& state = *state_;
  if (state.storage.Of(fd, id.device) != Storage::kLocal) return nullptr;
  auto root = std::make_unique<AheadFolder>();
  if (!MountPoints::PathOf(fd, root->path)) return nullptr;
  root->fd = fd;
  root->id = id;
  root->prefix_size = prefix_size;
  root->above = std::move(above);
  root->mounts_below = state.mounts.AnyBelow(root->path);
  std::unique_lock<std::mutex> guard = WalkLock(state.lock);
  if (state.stopping) return nullptr;
  std::size_t room = state.RecordsLeft();
  root->rank = state.adopted++;
  state.roots.push_back(std::move(root));
  AheadFolder* adopted = state.roots.back().get();
  adopted->stage = Stage::kListing;
  state.Record(*adopted, state.ListHere(*adopted, room, guard));
  return adopted;
}

// A folder's listing is the walk's alone once it has the folder.
FolderListing ListingAhead::TakeListing(AheadFolder* folder) {
  State& state = *state_;
  state.bytes -= folder->listing_bytes;
  folder->listing_bytes = 0;
  return std::move(folder->listing);
}

// The records below a folder the walk has are set before it had it, and
// only the walk drops them.
AheadFolder* ListingAhead::SubfolderAt(AheadFolder* folder,
                                       std::size_t position) {
  auto found = std::lower_bound(
      folder->subfolders.begin(), folder->subfolders.end(), position,
      [](const std::unique_ptr<AheadFolder>& subfolder, std::size_t at) {
        return subfolder->position < at;
      });
  if (found == folder->subfolders.end() || (*found)->position != position) {
    return nullptr;
  }
  return found->get();
}

// A subfolder no lister has come to yet the walk lists itself, as a lister
// would, rather than wait for one.
ClaimedFolder ListingAhead::Claim(AheadFolder* subfolder) {
  State& state = *state_;
  std::unique_lock<std::mutex> guard = WalkLock(state.lock);
  while (subfolder->stage == Stage::kListing) state.WaitForLister(guard);
  state.Remove(*subfolder);
  if (subfolder->stage == Stage::kWaiting) {
    subfolder->stage = Stage::kListing;
    Found found = state.ListHere(*subfolder, state.RecordsLeft(), guard);
    if (found.out_of_descriptors) state.stopping = true;
    state.Record(*subfolder, std::move(found));
  }
  if (subfolder->charged) {
    subfolder->charged = false;
    --state.held;
  }
  state.CheckCounts();
  // The descriptor stays in the record, the walk's now: the listers open
  // the folders below it through it.
  return {subfolder->outcome, subfolder->fd, subfolder->id};
}

// Those of a folder a lister listed are in the line already: it put them
// there before the walk had the folder, and only the walk takes them out.
void ListingAhead::ListBelow(AheadFolder* folder) {
  State& state = *state_;
  std::vector<std::unique_ptr<AheadFolder>>& below = folder->subfolders;
  if (below.empty() || below.front()->in_line) return;
  std::unique_lock<std::mutex> guard = WalkLock(state.lock);
  if (state.stopping) return;
  for (std::size_t i = below.size(); i > 0; --i) {
    if (below[i - 1]->stage == Stage::kWaiting) state.InsertFirst(*below[i - 1]);
  }
  state.CheckCounts();
  if (state.Next() != nullptr) state.work.notify_one();
}

// A record's listing and verdict do not change once the walk has it, and
// it had them under the lock.
bool ListingAhead::OnlyListedAhead(const AheadFolder* folder) {
  return folder->plain;
}

void ListingAhead::Pass(AheadFolder* subfolder) {
  State& state = *state_;
  std::unique_lock<std::mutex> guard = WalkLock(state.lock);
  while (subfolder->stage == Stage::kListing) state.WaitForLister(guard);
  subfolder->stage = Stage::kDone;
  state.DropBelow(*subfolder, guard);
  state.Forget(*subfolder);
  state.CheckCounts();
}

void ListingAhead::Leave(AheadFolder* folder) {
  State& state = *state_;
  std::unique_lock<std::mutex> guard = WalkLock(state.lock);
  state.DropBelow(*folder, guard);
  state.Forget(*folder);
  state.CheckCounts();
  if (folder->parent != nullptr) return;
  auto root = std::find_if(
      state.roots.begin(), state.roots.end(),
      [folder](const std::unique_ptr<AheadFolder>& held) {
        return held.get() == folder;
      });
  if (root != state.roots.end()) state.roots.erase(root);
}

}  // namespace quarvel::platform
