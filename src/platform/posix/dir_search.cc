#include "platform/dir_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/posix/listed_file.h"
#include "platform/posix/mask_match.h"
#include "platform/posix/spare_descriptor.h"

// The folder is opened with opendir and read with readdir; the mask is
// matched here. An opendir that finds no descriptor free has the spare one
// given up and is tried once more. An entry's type comes from readdir where
// it tells, and from stat, links followed, where it does not or the entry is
// a link.

namespace quarvel::platform {
namespace {

constexpr std::uint32_t kFilteredBits =
    kAttrHidden | kAttrSystem | kAttrDirectory;

}  // namespace

struct TSearchRec::State {
  DIR* dir = nullptr;
  std::uint32_t exclude = 0;
  NativeString mask;
  dev_t device = 0;  // of the folder being listed
  ino_t inode = 0;
  State* enclosing = nullptr;  // the search opened before this one
  static State* innermost;

  NativeStringView name;  // the entry's, measured once
  std::uint32_t attr = 0;
  ListedFile listed{};

  bool Open(const NativeString& folder_prefix);
  void Release();
  bool Advance();
  bool Classify(const dirent& candidate);
  bool IsOpenAbove(dev_t folder_device, ino_t folder_inode) const;
};

// The searches that are open, innermost first. The walk opens and closes them
// strictly nested, and a folder that one of them lists is never yielded as a
// folder again: that is what keeps a walk through a link cycle finite.
TSearchRec::State* TSearchRec::State::innermost = nullptr;

// opendir rather than open and fdopendir: the latter asks fstat and fcntl
// twice about a descriptor it cannot vouch for, a folder at a time. The
// listing gives a mount point the inode of the folder it covers, so a bind
// mount of a folder being listed is known only once it is open: it lists
// nothing.
bool TSearchRec::State::Open(const NativeString& folder_prefix) {
  const char* folder = folder_prefix.empty() ? "." : folder_prefix.c_str();
  dir = opendir(folder);
  if (dir == nullptr && FreedSpareFor(errno)) dir = opendir(folder);
  if (dir == nullptr) return false;
  struct stat folder_stat;
  if (fstat(dirfd(dir), &folder_stat) != 0 ||
      IsOpenAbove(folder_stat.st_dev, folder_stat.st_ino)) {
    closedir(dir);
    dir = nullptr;
    return false;
  }
  device = folder_stat.st_dev;
  inode = folder_stat.st_ino;
  enclosing = innermost;
  innermost = this;
  listed.folder = dirfd(dir);
  listed.device = device;
  return true;
}

void TSearchRec::State::Release() {
  if (dir == nullptr) return;
  closedir(dir);
  dir = nullptr;
  name = NativeStringView();
  for (State** link = &innermost; *link != nullptr;
       link = &(*link)->enclosing) {
    if (*link == this) {
      *link = enclosing;
      break;
    }
  }
}

bool TSearchRec::State::IsOpenAbove(dev_t folder_device,
                                    ino_t folder_inode) const {
  for (const State* open = innermost; open != nullptr; open = open->enclosing) {
    if (open->device == folder_device && open->inode == folder_inode)
      return true;
  }
  return false;
}

// Sets attr and the listed type for `candidate`; false when it is a folder
// already being listed. The type that readdir reports saves a stat for plain
// files and folders; links and unknown types are asked with stat, links
// followed, except "." and "..", which are folders whatever a stat (that may
// fail in a folder that cannot be searched) would say of them. A
// link to a file stays of unknown type, so the probe opens it following the
// link and checks what it opened, instead of first trying the open without
// following that is bound to fail.
bool TSearchRec::State::Classify(const dirent& candidate) {
  attr = candidate.d_name[0] == '.' ? kAttrHidden : 0;
  EntryType& type = listed.type;
  type = EntryType::kOther;
  dev_t entry_device = device;
  ino_t entry_inode = candidate.d_ino;
  std::string_view entry_name = candidate.d_name;
  unsigned char listed_type = candidate.d_type;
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
      if (fstatat(dirfd(dir), candidate.d_name, &target, 0) != 0) return true;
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
  return !IsOpenAbove(entry_device, entry_inode);
}

// The end of the listing and a failure to read it end the pass alike.
bool TSearchRec::State::Advance() {
  for (;;) {
    const dirent* candidate = readdir(dir);
    if (candidate == nullptr) return false;
    NativeStringView candidate_name(candidate->d_name);
    if (!MaskMatches(mask, candidate_name)) continue;
    if (!Classify(*candidate) || (attr & exclude) != 0) continue;
    name = candidate_name;
    listed.name = candidate->d_name;
    return true;
  }
}

TSearchRec::TSearchRec() : state_(std::make_unique<State>()) {}

TSearchRec::~TSearchRec() { Close(); }

bool TSearchRec::Start(const NativeString& folder_prefix,
                       const NativeString& mask, std::uint32_t requested) {
  Close();
  if (mask.empty()) return false;
  state_->exclude = ~requested & kFilteredBits;
  state_->mask = mask;
  if (!state_->Open(folder_prefix)) return false;
  if (state_->Advance()) return true;
  Close();
  return false;
}

bool TSearchRec::Step() { return state_->dir != nullptr && state_->Advance(); }

void TSearchRec::Close() { state_->Release(); }

std::uint32_t TSearchRec::Attr() const { return state_->attr; }

NativeStringView TSearchRec::Name() const { return state_->name; }

const ListedFile* TSearchRec::Listed() const { return &state_->listed; }

}  // namespace quarvel::platform
