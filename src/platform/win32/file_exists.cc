#include "platform/win32/file_exists.h"

#include <windows.h>

#include "platform/win32/fs_redirection.h"

// GetFileAttributesW; on an error other than ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND and ERROR_INVALID_NAME, FindFirstFileW. A reparse point
// that is not a folder is opened with CreateFileW, sharing reading only.

namespace quarvel::platform {
namespace {

bool IsFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The attributes could not be read for a reason other than absence (access
// denied on the folder, say): the folder's listing may still show the entry.
bool ExistsByListing(const NativeString& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return !IsFolder(data.dwFileAttributes);
}

bool LinkTargetExists(const NativeString& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

bool FileExists(const NativeString& path) {
  ScopedRedirectionOff redirection_off;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME) {
      return false;
    }
    return ExistsByListing(path);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return !IsFolder(attributes);
  if (IsFolder(attributes)) return false;
  return LinkTargetExists(path);
}

}  // namespace quarvel::platform
