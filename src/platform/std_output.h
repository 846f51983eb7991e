// Standard output as the console text output sees it: which device it is, how
// text becomes its bytes, and one write of a block.
//
// On Windows text gets the console output code page on a character device and
// the ANSI code page of start-up otherwise, or when no console is attached. On
// POSIX text is already in the locale's bytes and goes out as it is; a block
// is written whole, resumed after a partial write and, on a non-blocking
// descriptor that is full, once it takes more; standard output counts as
// having no valid handle when descriptor 1 was closed at start-up.
//
// Blocks go out at once, each by the call that writes it, unless the caller
// asks them written behind it: then, on POSIX where a thread can be had,
// each block is still written whole and by a write of its own, in order, but
// by a thread of its own: a failure is told once, by a later write, by
// Failure or by CatchUp, and every write after it fails again with it. On
// Windows blocks always go out at once.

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

  // Writes `size` bytes. Gives 0, or the Windows error code of the failure;
  // written behind, that of a block before, after which none goes out.
  int Write(const char* data, std::size_t size);

  // From now on, blocks are written behind the caller where they can be.
  void WriteBehind();
  // Of the blocks written behind: the failure of one so far, or 0, at once.
  int Failure();
  // Waits until every block written behind is out; gives the failure of
  // one, or 0.
  int CatchUp();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_STD_OUTPUT_H_
