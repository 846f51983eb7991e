#include "platform/file_stream.h"

#include <windows.h>

#include "platform/file_open_error.h"
#include "platform/win32/file_exists.h"
#include "platform/win32/fs_redirection.h"
#include "platform/win32/os_error.h"

// The existence test is the run-time's (file_exists.h); the open is
// CreateFileW, then SetFilePointer and ReadFile.

namespace quarvel::platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Share mode 3: other processes may go on reading and writing the file;
// deleting it is not granted.
HANDLE OpenToRead(const NativeString& path) {
  ScopedRedirectionOff redirection_off;
  return CreateFileW(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

NativeString FullPath(const NativeString& path) {
  ScopedRedirectionOff redirection_off;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  NativeString full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

}  // namespace

TFileStream::TFileStream(std::intptr_t handle) : handle_(handle) {}

TFileStream::TFileStream(TFileStream&& other) noexcept
    : handle_(other.handle_), position_(other.position_) {
  other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

TFileStream::~TFileStream() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(handle_));
}

// A negative position is refused by SetFilePointer itself, which then leaves
// the position where it was.
std::int64_t TFileStream::Seek(std::int64_t offset) {
  LONG high = static_cast<LONG>(offset >> 32);
  DWORD low = SetFilePointer(AsHandle(handle_), static_cast<LONG>(offset),
                             &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
  return (static_cast<std::int64_t>(high) << 32) | low;
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), buffer, static_cast<DWORD>(count), &got,
                nullptr)) {
    return 0;
  }
  return got;
}

void RaiseOpenFailure(const NativeString& path, int error) {
  RaiseFileOpenError(FullPath(path), SystemErrorText(error));
}

// The listing knows nothing here that the path does not tell.
std::optional<TFileStream> OpenExistingFile(const NativeString& path,
                                            const ListedFile*) {
  if (!FileExists(path)) return std::nullopt;
  HANDLE handle = OpenToRead(path);
  if (handle == INVALID_HANDLE_VALUE) RaiseOpenFailure(path, LastErrorCode());
  return TFileStream(reinterpret_cast<std::intptr_t>(handle));
}

}  // namespace quarvel::platform
