// The one place where POSIX failures are translated: an errno value becomes
// the Windows error number of the same meaning, so that a code and its
// message mean the same on every build.

#ifndef QUARVEL_PLATFORM_POSIX_OS_ERROR_H_
#define QUARVEL_PLATFORM_POSIX_OS_ERROR_H_

#include "platform/native_string.h"

namespace quarvel::platform {

// The Windows error number for `error` (an errno value). An errno with no
// Windows counterpart maps to 0x20000000 + errno: the range Windows leaves
// to applications, whose message claims no particular failure.
int WindowsErrorCode(int error);

// The system's text for `error`, in the locale's character set.
NativeString SystemErrorText(int error);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_OS_ERROR_H_
