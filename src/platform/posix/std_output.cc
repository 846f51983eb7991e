#include "platform/std_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/start_state.h"
#include "platform/posix/write_all.h"

// The device is asked with fstat on descriptor 1: a character device is
// S_ISCHR. Text needs no conversion, and blocks are written with write(2).

namespace quarvel::platform {

struct OutputDevice::State {};

OutputDevice::OutputDevice() = default;

OutputDevice::~OutputDevice() = default;

DeviceKind OutputDevice::Open() {
  struct stat info;
  if (Started().stdout_closed || fstat(STDOUT_FILENO, &info) != 0) {
    return DeviceKind::kInvalid;
  }
  return S_ISCHR(info.st_mode) ? DeviceKind::kCharacter : DeviceKind::kOther;
}

std::string_view OutputDevice::Encode(NativeStringView text) { return text; }

int OutputDevice::Write(const char* data, std::size_t size) {
  return WriteAll(STDOUT_FILENO, data, size);
}

}  // namespace quarvel::platform
