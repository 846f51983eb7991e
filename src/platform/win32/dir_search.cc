#include "platform/dir_search.h"

#include <windows.h>

#include "platform/win32/fs_redirection.h"

// FindFirstFileW on folder prefix + mask, then FindNextFileW; the filter is
// applied here, to the attributes the listing gives. Only the search's start
// looks a path up, so only it needs the system folders as they are.

namespace quarvel::platform {
namespace {

constexpr std::uint32_t kFilteredBits = kAttrHidden | kAttrSystem | kAttrDirectory;

}  // namespace

struct TSearchRec::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  std::uint32_t exclude = 0;
  WIN32_FIND_DATAW data;

  // Passes over the entries that have an excluded bit, asking for the next
  // one each time; false when that ask fails.
  bool SkipExcluded() {
    while ((data.dwFileAttributes & exclude) != 0) {
      if (!FindNextFileW(find, &data)) return false;
    }
    return true;
  }
};

TSearchRec::TSearchRec() : state_(std::make_unique<State>()) {}

TSearchRec::~TSearchRec() { Close(); }

bool TSearchRec::Start(const NativeString& folder_prefix,
                       const NativeString& mask, std::uint32_t requested) {
  Close();
  state_->exclude = ~requested & kFilteredBits;
  NativeString pattern = folder_prefix + mask;
  ScopedRedirectionOff redirection_off;
  state_->find = FindFirstFileW(pattern.c_str(), &state_->data);
  if (state_->find == INVALID_HANDLE_VALUE) return false;
  if (state_->SkipExcluded()) return true;
  Close();
  return false;
}

bool TSearchRec::StartSubfolders(const NativeString& folder_prefix) {
  static const NativeString every_name = Ascii("*.*");
  return Start(folder_prefix, every_name, kAttrDirectory);
}

// Each search asks the system anew.
void TSearchRec::SetSubfolderPassFollows(bool) {}

bool TSearchRec::MeetsOnlyListedAhead() { return false; }

bool TSearchRec::Step() {
  return FindNextFileW(state_->find, &state_->data) && state_->SkipExcluded();
}

void TSearchRec::Close() {
  if (state_->find == INVALID_HANDLE_VALUE) return;
  FindClose(state_->find);
  state_->find = INVALID_HANDLE_VALUE;
}

std::uint32_t TSearchRec::Attr() const { return state_->data.dwFileAttributes; }

// cFileName need not hold a NUL when the name fills all of it.
NativeStringView TSearchRec::Name() const {
  const wchar_t* name = state_->data.cFileName;
  constexpr std::size_t kCapacity = sizeof state_->data.cFileName / sizeof *name;
  std::size_t length = 0;
  while (length < kCapacity && name[length] != L'\0') ++length;
  return NativeStringView(name, length);
}

// A file is opened by its path alone here.
const ListedFile* TSearchRec::Listed() const { return nullptr; }

}  // namespace quarvel::platform
