// Standard output as the console text output sees it: which device it is, the
// code page its text gets, how text becomes bytes, and one write of a block.
//
// On Windows: GetStdHandle and GetFileType; the console output code page on a
// character device, the ANSI code page (read once at start-up) otherwise or
// when the console code page reads 0; WideCharToMultiByte; WriteFile. On
// POSIX: fstat on descriptor 1 (a character device is S_ISCHR); text is
// already in the locale's bytes, so encoding gives it as it is; write(2), resumed
// after a partial write, and after EAGAIN once poll says the descriptor takes
// more. Standard output counts as having no valid handle when descriptor 1
// was closed at start-up.

#ifndef QUARVEL_PLATFORM_STD_OUTPUT_H_
#define QUARVEL_PLATFORM_STD_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/native_string.h"

namespace quarvel::platform {

enum class DeviceKind { kInvalid, kCharacter, kOther };

struct OutputDevice {
  std::intptr_t handle;
  DeviceKind kind;
  unsigned code_page;
};

// Looks at standard output as it is now.
OutputDevice OpenStandardOutput();

// The bytes of `text` in `code_page`, converted into `scratch` where a
// conversion is needed; valid while `text` and `scratch` are. A character the
// code page cannot hold becomes its default or a best-fit character.
std::string_view EncodeText(NativeStringView text, unsigned code_page,
                            std::string* scratch);

// Writes `size` bytes to `handle`. Gives 0, or the Windows error code of the
// failure.
int WriteBlock(std::intptr_t handle, const char* data, std::size_t size);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_STD_OUTPUT_H_
