#include "platform/posix/os_error.h"

#include <cerrno>
#include <cstring>

namespace quarvel::platform {
namespace {

struct Mapping {
  int error;
  int windows_code;
};

// Windows numbers: ERROR_FILE_NOT_FOUND 2, ERROR_PATH_NOT_FOUND 3,
// ERROR_TOO_MANY_OPEN_FILES 4, ERROR_ACCESS_DENIED 5, ERROR_INVALID_HANDLE 6,
// ERROR_NOT_ENOUGH_MEMORY 8, ERROR_WRITE_PROTECT 19, ERROR_NOT_READY 21,
// ERROR_NOT_SUPPORTED 50, ERROR_FILE_EXISTS 80,
// ERROR_INVALID_PARAMETER 87, ERROR_DISK_FULL 112, ERROR_BUSY 170,
// ERROR_FILENAME_EXCED_RANGE 206, ERROR_FILE_TOO_LARGE 223, ERROR_NO_DATA 232
// (what WriteFile gives on a pipe whose reader has gone), ERROR_DIRECTORY 267,
// ERROR_OPERATION_ABORTED 995, ERROR_IO_DEVICE 1117,
// ERROR_DISK_QUOTA_EXCEEDED 1295, ERROR_CANT_RESOLVE_FILENAME 1921.
constexpr Mapping kMappings[] = {
    {ENOENT, 2},       {ENOTDIR, 3},   {EMFILE, 4},     {ENFILE, 4},
    {EACCES, 5},       {EPERM, 5},     {EBADF, 6},      {ENOMEM, 8},
    {EROFS, 19},       {ENXIO, 21},    {ENODEV, 21},
    {ENOTSUP, 50},     {EEXIST, 80},   {EINVAL, 87},    {ENOSPC, 112},
    {EBUSY, 170},      {ENAMETOOLONG, 206},             {EFBIG, 223},
    {EPIPE, 232},      {EISDIR, 267},  {EINTR, 995},    {EIO, 1117},
    {EDQUOT, 1295},    {ELOOP, 1921},
};

constexpr int kApplicationCodes = 0x20000000;

}  // namespace

int WindowsErrorCode(int error) {
  for (const Mapping& mapping : kMappings) {
    if (mapping.error == error) return mapping.windows_code;
  }
  return kApplicationCodes + error;
}

NativeString SystemErrorText(int error) { return std::strerror(error); }

}  // namespace quarvel::platform
