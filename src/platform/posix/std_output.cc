#include "platform/std_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/os_error.h"
#include "platform/posix/start_state.h"
#include "platform/posix/write_again.h"

namespace quarvel::platform {
namespace {

constexpr int kStandardOutput = 1;

}  // namespace

OutputDevice OpenStandardOutput() {
  OutputDevice device{kStandardOutput, DeviceKind::kInvalid, 0};
  struct stat info;
  if (Started().stdout_closed || fstat(kStandardOutput, &info) != 0) {
    return device;
  }
  device.kind = S_ISCHR(info.st_mode) ? DeviceKind::kCharacter : DeviceKind::kOther;
  return device;
}

std::string_view EncodeText(NativeStringView text, unsigned, std::string*) {
  return text;
}

// A pipe or a slow device may take part of a block; the rest follows, so
// that no byte is lost while the writes succeed.
int WriteBlock(std::intptr_t handle, const char* data, std::size_t size) {
  int fd = static_cast<int>(handle);
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      int error = errno;
      if (ShouldWriteAgain(fd, error)) continue;
      return WindowsErrorCode(error);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace quarvel::platform
