// The console text output: standard output as a buffered text stream. Text is
// converted into the stream's code page a string at a time and gathered in a
// 128-byte buffer, written out whenever it fills; on a character device each
// line end writes it out too. A failed write raises nothing where it happens:
// its code becomes the pending I/O result, which the output check after each
// line end raises as EInOutError.
//
// Used by the usage text and the report lines, and by the default handling,
// which writes out what is still held before it reports a failure.
//
// A caller that reads ahead of its lines may have the blocks after the first
// one that went out written behind it (OutputDevice::WriteBehind): a failed
// block's code then becomes the pending result at a later write-out, or when
// the caller looks.

#ifndef QUARVEL_APP_TEXT_OUTPUT_H_
#define QUARVEL_APP_TEXT_OUTPUT_H_

#include <cstddef>
#include <cstdint>

#include "platform/native_string.h"
#include "platform/std_output.h"

namespace quarvel {

class TextOutput {
 public:
  static constexpr std::size_t kBufferSize = 128;

  // Appends `text`. An empty text does nothing, and does not open the stream.
  void WriteString(platform::NativeStringView text);
  void WriteChar(platform::NativeChar unit);

  // Appends carriage return and line feed; on a character device, writes out.
  void EndLine();

  // Writes out what the buffer holds, as the default handling and the end of
  // the run do, and waits for every block written behind. A failure becomes
  // the pending result. The handle stays open.
  void WriteOut();

  // Has the blocks after the first write-out that goes out written behind,
  // where standard output is no character device.
  void WriteBehind() { behind_wanted_ = true; }
  // The failure of a block written behind becomes the pending result: of
  // one that has failed by now, and with CatchUp, of any handed over, once
  // they are out.
  void LookBehind();
  void CatchUp();

  // Until a write-out has succeeded: how many more bytes the buffer takes
  // before it is written out, 0 on a character device, whose line ends
  // write out, and when standard output has no valid handle; kWritten once
  // one has. Opens the stream, as the first text would.
  static constexpr std::size_t kWritten = SIZE_MAX;
  std::size_t BytesBeforeWrite();

  // How many bytes `text` takes in the stream; opens it.
  std::size_t EncodedSize(platform::NativeStringView text);

 private:
  // Opens the stream when it is not open; false (pending result 105) when
  // standard output has no valid handle.
  bool EnsureOpen();
  void Append(const char* bytes, std::size_t size);
  // Gives false when the write-out failed.
  bool WriteOutBuffer();

  bool open_ = false;
  platform::OutputDevice device_;
  platform::DeviceKind kind_ = platform::DeviceKind::kInvalid;
  char buffer_[kBufferSize];
  std::size_t count_ = 0;
  bool written_ = false;
  bool behind_wanted_ = false;
};

// Standard output's text stream, closed until its first write.
TextOutput& StandardOutput();

// Raises EInOutError when a failure of standard output is pending, and sets
// the pending result back to 0; does nothing otherwise.
void OutputCheck();

}  // namespace quarvel

#endif  // QUARVEL_APP_TEXT_OUTPUT_H_
