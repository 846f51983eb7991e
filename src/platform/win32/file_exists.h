// The Windows existence test: does a path name an existing file that is not a
// folder, links followed? Used by the file stream before it opens a file.

#ifndef QUARVEL_PLATFORM_WIN32_FILE_EXISTS_H_
#define QUARVEL_PLATFORM_WIN32_FILE_EXISTS_H_

#include "platform/native_string.h"

namespace quarvel::platform {

// GetFileAttributesW; on an error other than "not found", "path not found" and
// "invalid name", FindFirstFileW decides. A reparse point that is not a folder
// is opened, which follows the link: it exists when that works or fails with a
// sharing violation.
bool FileExists(const NativeString& path);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_WIN32_FILE_EXISTS_H_
