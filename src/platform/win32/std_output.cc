#include "platform/std_output.h"

#include <windows.h>

#include <string>

#include "platform/win32/os_error.h"
#include "platform/win32/start_state.h"

// GetStdHandle and GetFileType tell the device, GetConsoleOutputCP its code
// page on a console; WideCharToMultiByte encodes and WriteFile writes.

namespace quarvel::platform {
namespace {

// The most bytes one UTF-16 code unit becomes in any code page but UTF-7.
constexpr int kMostBytesPerUnit = 4;

}  // namespace

struct OutputDevice::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  UINT code_page = 0;
  std::string bytes;  // where Encode puts its result
};

OutputDevice::OutputDevice() : state_(std::make_unique<State>()) {}

OutputDevice::~OutputDevice() = default;

DeviceKind OutputDevice::Open() {
  state_->handle = GetStdHandle(STD_OUTPUT_HANDLE);
  state_->code_page = Started().ansi_code_page;
  DWORD type = GetFileType(state_->handle);
  if (type == FILE_TYPE_UNKNOWN) return DeviceKind::kInvalid;
  if (type != FILE_TYPE_CHAR) return DeviceKind::kOther;
  // 0 when no console is attached (the null device, say).
  if (UINT console = GetConsoleOutputCP(); console != 0) {
    state_->code_page = console;
  }
  return DeviceKind::kCharacter;
}

// Flags 0 and no default character: what the code page lacks becomes its
// default character, or a best-fit one where the system has it.
std::string_view OutputDevice::Encode(NativeStringView text) {
  std::string& bytes = state_->bytes;
  UINT code_page = state_->code_page;
  int units = static_cast<int>(text.size());
  bytes.resize(text.size() * kMostBytesPerUnit);
  int length =
      WideCharToMultiByte(code_page, 0, text.data(), units, bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, nullptr);
  if (length == 0 && units > 0) {
    length = WideCharToMultiByte(code_page, 0, text.data(), units, nullptr, 0,
                                 nullptr, nullptr);
    bytes.resize(length);
    length = WideCharToMultiByte(code_page, 0, text.data(), units, bytes.data(),
                                 length, nullptr, nullptr);
  }
  bytes.resize(length);
  return bytes;
}

// Synchronous: the count written is not looked at.
int OutputDevice::Write(const char* data, std::size_t size) {
  DWORD written = 0;
  if (WriteFile(state_->handle, data, static_cast<DWORD>(size), &written,
                nullptr)) {
    return 0;
  }
  return LastErrorCode();
}

// Every block has gone out by the time Write returns.
void OutputDevice::WriteBehind() {}

int OutputDevice::Failure() { return 0; }

int OutputDevice::CatchUp() { return 0; }

}  // namespace quarvel::platform
