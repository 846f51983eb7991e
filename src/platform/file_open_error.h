// The failure of opening an existing file, shared by both builds' file streams
// so that its message is the same everywhere.

#ifndef QUARVEL_PLATFORM_FILE_OPEN_ERROR_H_
#define QUARVEL_PLATFORM_FILE_OPEN_ERROR_H_

#include "platform/native_string.h"

namespace quarvel::platform {

// Raises EFOpenError for `full_path`, with `system_text` (the system's message
// for the error) stripped of its trailing full stops and characters up to
// U+0020.
[[noreturn]] void RaiseFileOpenError(const NativeString& full_path,
                                     NativeString system_text);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_FILE_OPEN_ERROR_H_
