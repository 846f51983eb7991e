// The failure of standard output: the message for a pending I/O result, and
// the raise of EInOutError that the output check makes of it.

#ifndef QUARVEL_APP_IN_OUT_ERROR_H_
#define QUARVEL_APP_IN_OUT_ERROR_H_

#include "platform/native_string.h"

namespace quarvel {

// The message for I/O result `code`, a Windows error number.
platform::NativeString InOutErrorMessage(int code);

// Raises EInOutError with `code` as its ErrorCode.
[[noreturn]] void RaiseInOutError(int code);

}  // namespace quarvel

#endif  // QUARVEL_APP_IN_OUT_ERROR_H_
