// Folders listed ahead of the walk on threads of their own, so that the
// walk, when it goes into a subfolder, finds its listing read already. The
// directory search keeps the walk itself: one thread, in its own order,
// asking and deciding everything it asks and decides one at a time; the
// listers only do beforehand the opens and reads it would do there, for
// the folders it would go into next, in its order, and hand it what they
// met, a failed open included.
//
// What a lister does for a subfolder is what the walk does when it comes
// to it: it passes a folder that is open above it, asks its Windows
// attributes and passes a hidden or system one, opens it, passes it when
// it turns out to be open above, and reads its listing. It lists only
// folders of a file system that keeps its data on a device or in memory,
// and no mount point, so that no lister waits on a server or a stream; the
// walk goes into any other folder itself, and its subfolders are listed
// ahead again from there where they may be.
//
// How far ahead: at most kMostAhead folders past the walk, holding at most
// an eighth of the descriptors that were free at start-up and kAheadBytes
// of listings; with many CPUs, while listings wait for the device, more
// listers list at once, up to kStretch times as many and as far. Where a
// folder's listing is longer than kFolderBytes, the walk reads the rest
// itself. The listers stop for good the moment the
// walk ends in a failure, and they give every folder they hold back when an
// open anywhere finds no descriptor free; from then on the walk lists
// everything itself, as it does where no thread can be started.

#ifndef QUARVEL_PLATFORM_POSIX_LISTING_AHEAD_H_
#define QUARVEL_PLATFORM_POSIX_LISTING_AHEAD_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quarvel::platform {

// A folder's device and inode, as fstat gives them.
struct FolderId {
  dev_t device;
  ino_t inode;
};

inline bool operator==(const FolderId& a, const FolderId& b) {
  return a.device == b.device && a.inode == b.inode;
}

// What a lister read of a folder: the system's own records, getdents64's,
// in the order it gave them.
struct FolderListing {
  std::vector<std::unique_ptr<char[]>> chunks;
  std::vector<std::size_t> sizes;
  bool whole = false;   // read to its end
  bool failed = false;  // a read failed after the chunks
};

// A folder the listers know of; the directory search holds it by pointer
// from the moment it is handed one until it leaves the folder above it.
struct AheadFolder;

// What became of a subfolder that the walk is about to go into.
struct ClaimedFolder {
  enum class Outcome : std::uint8_t {
    kWalkOpens,   // not listed ahead: the walk asks, opens and lists it
    kPassed,      // hidden or system: the walk does not go into it
    kStartFails,  // its open failed, or it is open above once opened
    kListed,      // open, and listed: `fd`, `id` and TakeListing are the walk's
  };
  Outcome outcome = Outcome::kWalkOpens;
  int fd = -1;
  FolderId id{};
};

// The process's listers. Every call is the walk's, from the one thread
// that walks.
class ListingAhead {
 public:
  static constexpr std::size_t kMostAhead = 64;
  static constexpr std::size_t kAheadBytes = 1 << 20;
  // While listings wait for the device, up to this many times further.
  static constexpr std::size_t kStretch = 4;
  static constexpr std::size_t kFolderBytes = 128 * 1024;

  // The listers, started on the first call; null where they cannot be had
  // (no thread, too few descriptors free), or once they were stopped.
  static ListingAhead* Get();

  // The walk's searches have ended with a failure: nothing more is started.
  static void StopAfterFailure();

  // No search is left open: the listers end, and whatever they hold goes.
  static void End();

  // The walk has opened the folder `fd` at `id` itself, inside the open
  // folders `above` (innermost first), with a path of `prefix_size` bytes
  // with its "/": lists it and gives its record, or null where its folders
  // are not to be listed ahead. `fd` stays the walk's.
  AheadFolder* Adopt(int fd, FolderId id, std::size_t prefix_size,
                     std::vector<FolderId> above);

  // What was read of `folder`, adopted or claimed listed; the walk reads on
  // from there where the listing is not whole and has not failed.
  FolderListing TakeListing(AheadFolder* folder);

  // The record of the subfolder that is the entry at `position` of the
  // listing of `folder`; null where the listers keep none for it.
  AheadFolder* SubfolderAt(AheadFolder* folder, std::size_t position);

  // The walk has taken `folder`'s listing over: the listers may list its
  // subfolders now, the first the walk will come to first, where they
  // did not line them up when they listed `folder`.
  void ListBelow(AheadFolder* folder);

  // Whether the walk, going through `folder`'s listing and into its
  // subfolders, asks and opens nothing itself: the listing is whole, has
  // no link and no entry of unknown type, every subfolder the walk may go
  // into has a record, and no mount point lies below, so that every
  // subfolder is one the listers come to, on the same file system. Asked
  // of a folder the walk has taken over, and of the listers while Get
  // gives them: once stopped, they leave to the walk what they did not do.
  bool OnlyListedAhead(const AheadFolder* folder);

  // The walk comes to `subfolder`: waits until a lister is done with it,
  // or lists it itself where none has begun, and gives what came of it;
  // from then on it is the walk's.
  ClaimedFolder Claim(AheadFolder* subfolder);

  // The walk passes `subfolder` by: what a lister holds of it goes.
  void Pass(AheadFolder* subfolder);

  // The walk leaves `folder`, whose descriptor it closes next: what the
  // listers hold below it goes, once no lister uses that descriptor.
  void Leave(AheadFolder* folder);

  ~ListingAhead();
  ListingAhead(const ListingAhead&) = delete;
  ListingAhead& operator=(const ListingAhead&) = delete;

 private:
  struct State;
  explicit ListingAhead(std::unique_ptr<State> state);
  static void* ListerMain(void* state);
  static bool StartListers(State& state);
  std::unique_ptr<State> state_;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_LISTING_AHEAD_H_
