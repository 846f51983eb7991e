// The Windows existence test: does a path name an existing file that is not a
// folder, links followed? Used by the file stream before it opens a file.

#ifndef QUARVEL_PLATFORM_WIN32_FILE_EXISTS_H_
#define QUARVEL_PLATFORM_WIN32_FILE_EXISTS_H_

#include "platform/native_string.h"

namespace quarvel::platform {

// The attributes decide; where they cannot be read for a reason other than
// absence or an invalid name, the folder's listing does. A link to a file is
// opened, which follows it: it exists when that works or fails because
// another process holds the target without sharing it.
bool FileExists(const NativeString& path);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_WIN32_FILE_EXISTS_H_
