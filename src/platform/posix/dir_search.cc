#include "platform/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/folder_hold.h"
#include "platform/posix/folder_marks.h"
#include "platform/posix/folder_reader.h"
#include "platform/posix/listed_file.h"
#include "platform/posix/listing_ahead.h"
#include "platform/posix/mask_match.h"
#include "platform/posix/spare_descriptor.h"
#include "platform/posix/stack_room.h"

// A folder is opened relative to the folder that lists it where the walk
// goes down into one of that folder's subfolders, otherwise by its path, and
// read with FolderReader; the mask is matched here. An entry's type comes
// from the listing where it tells, and from stat, links followed, where it
// does not or the entry is a link. An open that finds no descriptor free has
// the spare one given up and is tried once more.
//
// A folder whose path, its "/" and a NUL, would not fit PATH_MAX is not
// listed, as Windows refuses a pattern past its limit, although it could be
// opened relative to its parent: so the walk's depth, and with it its stack
// and the prefixes it holds, stay bounded. Each search makes sure first that
// the stack has room for its level of the walk.
//
// A folder is closed through the folder holds, so that files of it that
// wait in a batch keep it open after its search is done.
//
// A listing read to its end stays with its record when the search is closed,
// with its folder still open and what it saw of the folder's subfolders, so
// that the record's search of those subfolders, which follows it, is served
// from it instead of reading the folder again. Where no such search follows,
// nothing is kept, so a folder's many links or entries of unknown type cost
// no memory.
//
// Where a folder pass follows, the folders are listed ahead on threads
// (ListingAhead): a folder the walk opens itself is handed to the listers,
// who list it and, ahead of the walk, the subfolders the walk will go into
// next; a subfolder they have come to is taken over as they left it, its
// descriptor, its Windows attributes' verdict and its listing, or its
// failed open. The walk still asks, in its order, everything it asks of an
// entry, and a search that ends in a failure stops the listers.

namespace quarvel::platform {
namespace {

constexpr std::uint32_t kFilteredBits =
    kAttrHidden | kAttrSystem | kAttrDirectory;

bool IsHiddenName(std::string_view name) {
  return !name.empty() && name[0] == '.';
}

// What a listing saw of an entry that is, or may be, a folder that is not
// hidden. `device` and `inode` are its own once it is known to be a folder;
// an entry of a type the listing did not tell is asked with stat when it is
// served.
struct SubfolderEntry {
  std::string name;
  unsigned char type;
  dev_t device;
  ino_t inode;
  AheadFolder* ahead;  // the listers' record of it, where they keep one
};

// The records that exist; the listers end with the last.
std::size_t live_records = 0;

// Between a folder's file pass and the pass of its subfolders the folder's
// search is out of the chain of open ones: what the pass to come will
// serve, or that it may list or open something itself.
AheadFolder* pass_to_come = nullptr;
bool pass_unknown = false;

}  // namespace

struct TSearchRec::State {
  FolderReader reader;
  int fd = -1;  // the folder, while the search is open
  NativeString prefix;
  std::uint32_t exclude = 0;
  NativeString mask;
  dev_t device = 0;  // of the folder being listed
  ino_t inode = 0;
  State* enclosing = nullptr;  // the search opened before this one
  static State* innermost;

  bool listed_whole = false;
  bool subfolder_pass_follows = true;
  // A search of subfolders that lists the folder again, as a file pass does.
  bool lists_subfolders = false;
  // The folder of a listing read whole, kept open after its search closed.
  int kept = -1;
  // A search of subfolders served from a kept listing reads nothing itself.
  bool serving = false;
  std::vector<SubfolderEntry> subfolders;
  std::size_t served = 0;

  // The current entry's folder, opened to ask its Windows attributes, until
  // the walk's search of it takes it over.
  int entry_folder = -1;
  // Or the listers' record of it, and what they came to, for that search.
  AheadFolder* entry_ahead = nullptr;
  ClaimedFolder entry_claimed;

  // The listers' record of the folder listed, and the listers.
  AheadFolder* ahead = nullptr;
  ListingAhead* listers = nullptr;
  std::size_t position = 0;  // of the next entry in the listing

  NativeStringView name;  // the entry's, measured once
  const char* name_data = nullptr;
  std::uint32_t attr = 0;
  ListedFile listed{};

  bool Open(const NativeString& folder_prefix);
  bool OpenClaimed(State& parent);
  void Read(std::size_t prefix_size);
  void Leave();
  std::vector<FolderId> OpenAround() const;
  AheadFolder* AheadAt(std::size_t entry_position) const;
  bool ClaimOrAsk(SubfolderEntry& entry);
  int OpenFolder(const NativeString& folder_prefix) const;
  void Enter(int folder, dev_t folder_device, ino_t folder_inode);
  void Release();
  void Drop();
  bool Advance();
  bool AdvanceServed();
  bool Classify(const FolderReader::Entry& candidate);
  std::uint32_t FolderMarksOf(const char* entry_name);
  void DropEntryFolder();
  void NoteSubfolder(const FolderReader::Entry& candidate);
  bool IsOpenAbove(dev_t folder_device, ino_t folder_inode) const;
  bool IsCurrentSubfolder(const NativeString& folder_prefix) const;
};

// The searches that are open, innermost first. The walk opens and closes them
// strictly nested, and a folder that one of them lists is never yielded as a
// folder again: that is what keeps a walk through a link cycle finite.
TSearchRec::State* TSearchRec::State::innermost = nullptr;

// Whether `folder_prefix` names the folder this search has just yielded, as
// the walk makes a subfolder's prefix: this one's, the name and "/".
bool TSearchRec::State::IsCurrentSubfolder(
    const NativeString& folder_prefix) const {
  return name_data != nullptr &&
         folder_prefix.size() == prefix.size() + name.size() + 1 &&
         folder_prefix.compare(0, prefix.size(), prefix) == 0 &&
         folder_prefix.compare(prefix.size(), name.size(), name) == 0 &&
         folder_prefix.back() == '/';
}

// Relative to the folder that lists it, the walk's next level costs the
// system no resolving of the whole path again; the link of a linked folder
// is followed either way.
int TSearchRec::State::OpenFolder(const NativeString& folder_prefix) const {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (innermost != nullptr && innermost->IsCurrentSubfolder(folder_prefix)) {
    int asked = std::exchange(innermost->entry_folder, -1);
    if (asked >= 0) return asked;
    return openat(innermost->fd, innermost->name_data, kFlags);
  }
  return open(folder_prefix.empty() ? "." : folder_prefix.c_str(), kFlags);
}

// The listing gives a mount point the inode of the folder it covers, so a
// bind mount of a folder being listed is known only once it is open: it
// lists nothing.
bool TSearchRec::State::Open(const NativeString& folder_prefix) {
  if (innermost != nullptr && innermost->entry_ahead != nullptr &&
      innermost->IsCurrentSubfolder(folder_prefix)) {
    return OpenClaimed(*innermost);
  }
  int folder = OpenFolder(folder_prefix);
  while (folder < 0 && FreedSpareFor(errno)) folder = OpenFolder(folder_prefix);
  if (folder < 0) return false;
  struct stat folder_stat;
  if (fstat(folder, &folder_stat) != 0 ||
      IsOpenAbove(folder_stat.st_dev, folder_stat.st_ino)) {
    close(folder);
    return false;
  }
  Enter(folder, folder_stat.st_dev, folder_stat.st_ino);
  Read(folder_prefix.size());
  return true;
}

// A lister has done the open, and its checks, that Open does.
bool TSearchRec::State::OpenClaimed(State& parent) {
  AheadFolder* folder = std::exchange(parent.entry_ahead, nullptr);
  ClaimedFolder claimed = std::exchange(parent.entry_claimed, {});
  if (claimed.outcome != ClaimedFolder::Outcome::kListed) return false;
  Enter(claimed.fd, claimed.id.device, claimed.id.inode);
  ahead = folder;
  listers = parent.listers;
  position = 0;
  reader.Serve(listers->TakeListing(folder), fd);
  listers->ListBelow(folder);
  return true;
}

// Without listers the walk lists alone.
void TSearchRec::State::Read(std::size_t prefix_size) {
  position = 0;
  ListingAhead* available =
      subfolder_pass_follows ? ListingAhead::Get() : nullptr;
  if (available != nullptr) {
    ahead = available->Adopt(fd, {device, inode}, prefix_size, OpenAround());
  }
  if (ahead == nullptr) return reader.Open(fd);
  listers = available;
  reader.Serve(listers->TakeListing(ahead), fd);
  listers->ListBelow(ahead);
}

// The listers hold nothing below a folder once the walk has closed it.
void TSearchRec::State::Leave() {
  if (ahead != nullptr) listers->Leave(ahead);
  ahead = nullptr;
}

std::vector<FolderId> TSearchRec::State::OpenAround() const {
  std::vector<FolderId> around;
  for (const State* open = enclosing; open != nullptr; open = open->enclosing) {
    around.push_back({open->device, open->inode});
  }
  return around;
}

AheadFolder* TSearchRec::State::AheadAt(std::size_t entry_position) const {
  return ahead != nullptr ? listers->SubfolderAt(ahead, entry_position)
                          : nullptr;
}

void TSearchRec::State::Enter(int folder, dev_t folder_device,
                              ino_t folder_inode) {
  fd = folder;
  device = folder_device;
  inode = folder_inode;
  enclosing = innermost;
  innermost = this;
  listed.folder = folder;
  listed.device = folder_device;
}

// A listing read whole is kept for the search of its subfolders, unless its
// folder closed with the reading; that search then lists the folder again.
void TSearchRec::State::Release() {
  if (fd < 0) return;
  DropEntryFolder();
  bool still_open = reader.Close();
  if (still_open && !serving && listed_whole && subfolder_pass_follows) {
    kept = fd;
    if (!lists_subfolders) {
      pass_unknown = ahead == nullptr;
      pass_to_come = ahead;
    }
  } else {
    Leave();
    if (still_open) CloseFolder(fd);
    subfolders.clear();
  }
  fd = -1;
  serving = false;
  listed_whole = false;
  name = NativeStringView();
  name_data = nullptr;
  for (State** link = &innermost; *link != nullptr;
       link = &(*link)->enclosing) {
    if (*link == this) {
      *link = enclosing;
      break;
    }
  }
}

// The record a pass to come would have served goes with the listing.
void TSearchRec::State::Drop() {
  if (kept >= 0 && pass_to_come == ahead && ahead != nullptr) {
    pass_to_come = nullptr;
    pass_unknown = true;
  }
  if (kept >= 0) Leave();
  CloseFolder(kept);
  kept = -1;
  subfolders.clear();
}

// Asked only of a folder that the filter would let through otherwise.
std::uint32_t TSearchRec::State::FolderMarksOf(const char* entry_name) {
  DropEntryFolder();
  FolderMarks marks = AskFolderMarks(fd, device, entry_name);
  entry_folder = marks.opened;
  return marks.attributes;
}

void TSearchRec::State::DropEntryFolder() {
  if (entry_folder >= 0) close(entry_folder);
  entry_folder = -1;
  if (entry_ahead == nullptr) return;
  // No lister lists below it any more once it is passed.
  listers->Pass(std::exchange(entry_ahead, nullptr));
  if (entry_claimed.fd >= 0) close(entry_claimed.fd);
  entry_claimed = {};
}

// The listers' verdict where they came to the folder, else the walk's own.
bool TSearchRec::State::ClaimOrAsk(SubfolderEntry& entry) {
  DropEntryFolder();
  if (entry.ahead != nullptr) {
    ClaimedFolder claimed = listers->Claim(entry.ahead);
    switch (claimed.outcome) {
      case ClaimedFolder::Outcome::kPassed:
        return false;
      case ClaimedFolder::Outcome::kStartFails:
      case ClaimedFolder::Outcome::kListed:
        entry_ahead = entry.ahead;
        entry_claimed = claimed;
        return true;
      case ClaimedFolder::Outcome::kWalkOpens:
        break;
    }
  }
  return FolderMarksOf(entry.name.c_str()) == 0;
}

bool TSearchRec::State::IsOpenAbove(dev_t folder_device,
                                    ino_t folder_inode) const {
  for (const State* open = innermost; open != nullptr; open = open->enclosing) {
    if (open->device == folder_device && open->inode == folder_inode) {
      return true;
    }
  }
  return false;
}

// Sets attr and the listed type for `candidate`; false when it is a folder
// already being listed. The type that the listing reports saves a stat for
// plain files and folders; links and unknown types are asked with stat,
// links followed, except "." and "..", which are folders whatever a stat
// (that may fail in a folder that cannot be searched) would say of them. A
// link to a file stays of unknown type, so the probe opens it following the
// link and checks what it opened, instead of first trying the open without
// following that is bound to fail.
bool TSearchRec::State::Classify(const FolderReader::Entry& candidate) {
  std::string_view entry_name = candidate.name;
  attr = IsHiddenName(entry_name) ? kAttrHidden : 0;
  EntryType& type = listed.type;
  type = EntryType::kOther;
  dev_t entry_device = device;
  ino_t entry_inode = candidate.inode;
  unsigned char listed_type = candidate.type;
  if (entry_name == "." || entry_name == "..") listed_type = DT_DIR;
  switch (listed_type) {
    case DT_REG:
      type = EntryType::kRegular;
      return true;
    case DT_DIR:
      attr |= kAttrDirectory;
      break;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat target;
      if (fstatat(fd, candidate.name, &target, 0) != 0) return true;
      if (S_ISREG(target.st_mode)) {
        type =
            listed_type == DT_LNK ? EntryType::kUnknown : EntryType::kRegular;
      }
      if (!S_ISDIR(target.st_mode)) return true;
      attr |= kAttrDirectory;
      entry_device = target.st_dev;
      entry_inode = target.st_ino;
      break;
    }
    default:
      return true;
  }
  if (IsOpenAbove(entry_device, entry_inode)) {
    // No subfolder pass comes to it: what was listed ahead of it goes now.
    if (AheadFolder* record =
            listed_type == DT_DIR ? AheadAt(position - 1) : nullptr) {
      listers->Pass(record);
    }
    return false;
  }
  if (subfolder_pass_follows && !IsHiddenName(entry_name)) {
    AheadFolder* listed_ahead =
        listed_type == DT_DIR ? AheadAt(position - 1) : nullptr;
    subfolders.push_back({std::string(entry_name), DT_DIR, entry_device,
                          entry_inode, listed_ahead});
    if ((exclude & kAttrHidden) != 0) attr |= FolderMarksOf(candidate.name);
  }
  return true;
}

// An entry the mask does not match may still be a subfolder to walk: a
// folder is noted as it is, a link or an entry of unknown type for a stat
// when it is served, so that a listing whose subfolders are never searched
// costs no stat more.
void TSearchRec::State::NoteSubfolder(const FolderReader::Entry& candidate) {
  if (IsHiddenName(candidate.name)) return;
  switch (candidate.type) {
    case DT_DIR:
    case DT_LNK:
    case DT_UNKNOWN:
      subfolders.push_back(
          {candidate.name, candidate.type, device, candidate.inode,
           candidate.type == DT_DIR ? AheadAt(position - 1) : nullptr});
      break;
    default:
      break;
  }
}

// The end of the listing and a failure to read it end the pass alike.
bool TSearchRec::State::Advance() {
  for (;;) {
    const FolderReader::Entry* candidate = reader.Next();
    if (candidate == nullptr) {
      listed_whole = !reader.Failed();
      return false;
    }
    ++position;
    NativeStringView candidate_name(candidate->name);
    if (!MaskMatches(mask, candidate_name)) {
      if (subfolder_pass_follows) NoteSubfolder(*candidate);
      continue;
    }
    if (!Classify(*candidate) || (attr & exclude) != 0) continue;
    name = candidate_name;
    name_data = candidate->name;
    listed.name = candidate->name;
    return true;
  }
}

// What a second listing of the folder would yield of its subfolders, in the
// same order, asked of the system no more than it would be.
bool TSearchRec::State::AdvanceServed() {
  while (served < subfolders.size()) {
    SubfolderEntry& entry = subfolders[served++];
    if (entry.type != DT_DIR) {
      struct stat target;
      if (fstatat(fd, entry.name.c_str(), &target, 0) != 0 ||
          !S_ISDIR(target.st_mode)) {
        continue;
      }
      entry.device = target.st_dev;
      entry.inode = target.st_ino;
    }
    if (IsOpenAbove(entry.device, entry.inode)) {
      if (entry.ahead != nullptr) listers->Pass(entry.ahead);
      continue;
    }
    if (!ClaimOrAsk(entry)) continue;
    attr = kAttrDirectory;
    name = entry.name;
    name_data = entry.name.c_str();
    return true;
  }
  return false;
}

TSearchRec::TSearchRec() : state_(std::make_unique<State>()) {
  ++live_records;
}

TSearchRec::~TSearchRec() {
  if (std::uncaught_exceptions() > 0) ListingAhead::StopAfterFailure();
  Close();
  state_->Drop();
  if (--live_records != 0) return;
  ListingAhead::End();
  pass_to_come = nullptr;
  pass_unknown = false;
}

bool TSearchRec::Start(const NativeString& folder_prefix,
                       const NativeString& mask, std::uint32_t requested) {
  EnsureStackRoom();
  Close();
  state_->Drop();
  state_->lists_subfolders = false;
  pass_unknown = true;
  pass_to_come = nullptr;
  if (mask.empty() || folder_prefix.size() >= PATH_MAX) return false;
  state_->exclude = ~requested & kFilteredBits;
  state_->mask = mask;
  state_->prefix = folder_prefix;
  if (!state_->Open(folder_prefix)) return false;
  if (state_->Advance()) return true;
  Close();
  return false;
}

// A folder that this record listed whole just before is served from its
// listing; it is still open, and already known not to be open above.
bool TSearchRec::StartSubfolders(const NativeString& folder_prefix) {
  Close();
  pass_to_come = nullptr;
  pass_unknown = false;
  State& state = *state_;
  if (state.kept < 0 || state.prefix != folder_prefix) {
    static const NativeString every_name = Ascii("*.*");
    bool started = Start(folder_prefix, every_name, kAttrDirectory);
    state.lists_subfolders = started;
    return started;
  }
  state.serving = true;
  state.served = 0;
  int folder = state.kept;
  state.kept = -1;
  state.Enter(folder, state.device, state.inode);
  if (state.AdvanceServed()) return true;
  Close();
  return false;
}

// The walk's next searches, until it asks again, are the pass of a folder
// whose file pass kept its listing, or the search of the subfolder the
// innermost search has just yielded, then the passes of what the open
// searches have yet to yield. Each of them meets only what the listers
// listed where every one of those folders' records says so.
bool TSearchRec::MeetsOnlyListedAhead() {
  if (pass_unknown) return false;
  const State* innermost = State::innermost;
  AheadFolder* next = pass_to_come;
  if (next == nullptr) {
    if (innermost == nullptr || innermost->entry_ahead == nullptr) return false;
    if (innermost->entry_claimed.outcome == ClaimedFolder::Outcome::kListed) {
      next = innermost->entry_ahead;
    }
  }
  ListingAhead* listers = ListingAhead::Get();
  if (listers == nullptr) return false;
  for (const State* open = innermost; open != nullptr; open = open->enclosing) {
    if (open->ahead == nullptr || !listers->OnlyListedAhead(open->ahead)) {
      return false;
    }
  }
  return next == nullptr || listers->OnlyListedAhead(next);
}

void TSearchRec::SetSubfolderPassFollows(bool follows) {
  state_->subfolder_pass_follows = follows;
}

bool TSearchRec::Step() {
  if (state_->fd < 0) return false;
  return state_->serving ? state_->AdvanceServed() : state_->Advance();
}

void TSearchRec::Close() { state_->Release(); }

std::uint32_t TSearchRec::Attr() const { return state_->attr; }

NativeStringView TSearchRec::Name() const { return state_->name; }

const ListedFile* TSearchRec::Listed() const { return &state_->listed; }

}  // namespace quarvel::platform
