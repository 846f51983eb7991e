// The one place where Win32 failures are read: the error code of the last
// failed call, and the system's message text for a code.

#ifndef QUARVEL_PLATFORM_WIN32_OS_ERROR_H_
#define QUARVEL_PLATFORM_WIN32_OS_ERROR_H_

#include "platform/native_string.h"

namespace quarvel::platform {

// GetLastError, never 0: a failed call that left no code counts as
// ERROR_GEN_FAILURE, so that a failure is never taken for success.
int LastErrorCode();

// FormatMessageW from the system's message table, default language, inserts
// ignored; empty when the system has no text for `code`.
NativeString SystemErrorText(int code);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_WIN32_OS_ERROR_H_
