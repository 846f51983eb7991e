#include "platform/std_output.h"

#include <windows.h>

#include "platform/win32/ansi_code_page.h"
#include "platform/win32/os_error.h"

namespace quarvel::platform {
namespace {

// The most bytes one UTF-16 code unit becomes in any code page but UTF-7.
constexpr int kMostBytesPerUnit = 4;

}  // namespace

OutputDevice OpenStandardOutput() {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD type = GetFileType(handle);
  OutputDevice device{reinterpret_cast<std::intptr_t>(handle),
                      DeviceKind::kOther, AnsiCodePage()};
  if (type == FILE_TYPE_UNKNOWN) {
    device.kind = DeviceKind::kInvalid;
  } else if (type == FILE_TYPE_CHAR) {
    device.kind = DeviceKind::kCharacter;
    // 0 when no console is attached (the null device, say).
    if (unsigned console = GetConsoleOutputCP(); console != 0) {
      device.code_page = console;
    }
  }
  return device;
}

// Flags 0 and no default character: what the code page lacks becomes its
// default character, or a best-fit one where the system has it.
std::string_view EncodeText(NativeStringView text, unsigned code_page,
                            std::string* bytes) {
  int units = static_cast<int>(text.size());
  bytes->resize(text.size() * kMostBytesPerUnit);
  int length = WideCharToMultiByte(code_page, 0, text.data(), units, bytes->data(),
                                   static_cast<int>(bytes->size()), nullptr, nullptr);
  if (length == 0 && units > 0) {
    length = WideCharToMultiByte(code_page, 0, text.data(), units, nullptr, 0,
                                 nullptr, nullptr);
    bytes->resize(length);
    length = WideCharToMultiByte(code_page, 0, text.data(), units, bytes->data(),
                                 length, nullptr, nullptr);
  }
  bytes->resize(length);
  return *bytes;
}

// Synchronous: the count written is not looked at.
int WriteBlock(std::intptr_t handle, const char* data, std::size_t size) {
  DWORD written = 0;
  if (WriteFile(reinterpret_cast<HANDLE>(handle), data, static_cast<DWORD>(size),
                &written, nullptr)) {
    return 0;
  }
  return LastErrorCode();
}

}  // namespace quarvel::platform
