/*
 * Reads the calling thread's last Win32 error and fetches the system's text for a code.
 */
#include "platform/win32/os_error.h"

#include <windows.h>

namespace quarvel::platform {

int LastErrorCode() {
  DWORD code = GetLastError();
  return code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE;
}

NativeString SystemErrorText(int code) {
  wchar_t text[1024];
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, text, sizeof text / sizeof *text, nullptr);
  // A failed call gives length 0, so the unset buffer is not read.
  return NativeString(text, length);
}

}  // namespace quarvel::platform
