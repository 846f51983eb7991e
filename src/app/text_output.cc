#include "app/text_output.h"

#include <cstring>
#include <string_view>

#include "app/in_out_error.h"

namespace quarvel {
namespace {

// The pending I/O result: 0, or the code of the latest failed opening or
// write-out. Kept per thread, as the run-time keeps it.
thread_local int g_pending_io_result = 0;

constexpr int kNoValidHandle = 105;

const platform::NativeString& LineEnd() {
  static const platform::NativeString line_end = platform::Ascii("\r\n");
  return line_end;
}

}  // namespace

bool TextOutput::EnsureOpen() {
  if (open_) return true;
  kind_ = device_.Open();
  if (kind_ == platform::DeviceKind::kInvalid) {
    g_pending_io_result = kNoValidHandle;
    return false;
  }
  count_ = 0;
  open_ = true;
  return true;
}

void TextOutput::WriteString(platform::NativeStringView text) {
  if (text.empty() || !EnsureOpen()) return;
  std::string_view bytes = device_.Encode(text);
  Append(bytes.data(), bytes.size());
}

std::size_t TextOutput::BytesBeforeWrite() {
  if (written_) return kWritten;
  if (!EnsureOpen() || kind_ == platform::DeviceKind::kCharacter) return 0;
  return kBufferSize - count_;
}

std::size_t TextOutput::EncodedSize(platform::NativeStringView text) {
  if (text.empty() || !EnsureOpen()) return text.size();
  return device_.Encode(text).size();
}

void TextOutput::WriteChar(platform::NativeChar unit) {
  WriteString(platform::NativeStringView(&unit, 1));
}

// Fills the buffer to exactly 128 bytes and writes it out as long as the
// bytes still to go are at least as many as the free places, so a file or a
// pipe gets 128-byte blocks wherever lines end. After a failed write-out the
// rest of the text is dropped.
void TextOutput::Append(const char* bytes, std::size_t size) {
  while (size >= kBufferSize - count_) {
    std::size_t free_places = kBufferSize - count_;
    std::memcpy(buffer_ + count_, bytes, free_places);
    count_ = kBufferSize;
    bytes += free_places;
    size -= free_places;
    if (!WriteOutBuffer()) return;
  }
  std::memcpy(buffer_ + count_, bytes, size);
  count_ += size;
}

void TextOutput::EndLine() {
  WriteString(LineEnd());
  if (open_ && kind_ == platform::DeviceKind::kCharacter) WriteOut();
}

void TextOutput::WriteOut() {
  WriteOutBuffer();
  CatchUp();
}

void TextOutput::LookBehind() {
  if (int error = device_.Failure(); error != 0) g_pending_io_result = error;
}

void TextOutput::CatchUp() {
  if (int error = device_.CatchUp(); error != 0) g_pending_io_result = error;
}

// The buffer is empty afterwards, also when the write failed: those bytes
// are lost, and the failure waits for the next output check. The first
// block stays the walk's own, so that until one has gone out nothing is
// read past the line that writes it.
bool TextOutput::WriteOutBuffer() {
  if (!open_ || count_ == 0) return true;
  int error = device_.Write(buffer_, count_);
  count_ = 0;
  written_ = written_ || error == 0;
  if (error != 0) {
    g_pending_io_result = error;
    return false;
  }
  if (behind_wanted_ && kind_ == platform::DeviceKind::kOther) {
    behind_wanted_ = false;
    device_.WriteBehind();
  }
  return true;
}

TextOutput& StandardOutput() {
  static TextOutput output;
  return output;
}

void OutputCheck() {
  if (g_pending_io_result == 0) return;
  int code = g_pending_io_result;
  g_pending_io_result = 0;
  RaiseInOutError(code);
}

}  // namespace quarvel
