#include "platform/dir_search.h"

#include <windows.h>

#include <cwchar>

#include "platform/win32/fs_redirection.h"
#include "platform/win32/os_error.h"

namespace quarvel::platform {
namespace {

constexpr std::uint32_t kFilteredBits = kAttrHidden | kAttrSystem | kAttrDirectory;

}  // namespace

struct TSearchRec::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  std::uint32_t exclude = 0;
  WIN32_FIND_DATAW data;

  // Passes over the entries that have an excluded bit, asking for the next
  // one each time; the error of that ask, if it fails, is the result.
  int SkipExcluded() {
    while ((data.dwFileAttributes & exclude) != 0) {
      if (!FindNextFileW(find, &data)) return LastErrorCode();
    }
    return 0;
  }
};

TSearchRec::TSearchRec() : state_(std::make_unique<State>()) {}

TSearchRec::~TSearchRec() { Close(); }

int TSearchRec::Start(const NativeString& folder_prefix,
                      const NativeString& mask, std::uint32_t requested) {
  Close();
  state_->exclude = ~requested & kFilteredBits;
  NativeString pattern = folder_prefix + mask;
  ScopedRedirectionOff redirection_off;
  state_->find = FindFirstFileW(pattern.c_str(), &state_->data);
  if (state_->find == INVALID_HANDLE_VALUE) return LastErrorCode();
  int result = state_->SkipExcluded();
  if (result != 0) Close();
  return result;
}

int TSearchRec::Step() {
  if (!FindNextFileW(state_->find, &state_->data)) return LastErrorCode();
  return state_->SkipExcluded();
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

FileRef TSearchRec::File(const NativeString& path) const { return FileRef(path); }

}  // namespace quarvel::platform
