// Standard output as the console text output sees it: which device it is, how
// text becomes its bytes, and one write of a block.
//
// On Windows text gets the console output code page on a character device and
// the ANSI code page of start-up otherwise, or when no console is attached. On
// POSIX text is already in the locale's bytes and goes out as it is; a block
// is written whole, resumed after a partial write and, on a non-blocking
// descriptor that is full, once it takes more; standard output counts as
// having no valid handle when descriptor 1 was closed at start-up.

#ifndef QUARVEL_PLATFORM_STD_OUTPUT_H_
#define QUARVEL_PLATFORM_STD_OUTPUT_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/native_string.h"

namespace quarvel::platform {

enum class DeviceKind { kInvalid, kCharacter, kOther };

class OutputDevice {
 public:
  OutputDevice();
  ~OutputDevice();
  OutputDevice(const OutputDevice&) = delete;
  OutputDevice& operator=(const OutputDevice&) = delete;

  // Looks at standard output as it is now and fixes how its text is encoded.
  DeviceKind Open();

  // The bytes of `text` for the device; valid until the next call and while
  // `text` is. A character the device's code page cannot hold becomes its
  // default or a best-fit character.
  std::string_view Encode(NativeStringView text);

  // Writes `size` bytes. Gives 0, or the Windows error code of the failure.
  int Write(const char* data, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_STD_OUTPUT_H_
