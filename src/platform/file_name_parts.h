// Splits a file name into its folder part and its name part.
//
// On Windows a folder part ends at the last "\" or ":" ("/" is no delimiter).
// On POSIX it ends at the last "/"; "\" and ":" are ordinary characters.

#ifndef QUARVEL_PLATFORM_FILE_NAME_PARTS_H_
#define QUARVEL_PLATFORM_FILE_NAME_PARTS_H_

#include "platform/native_string.h"

namespace quarvel::platform {

// The delimiter the walk puts after a subfolder's name.
extern const NativeChar kFolderDelimiter;

bool IsFolderDelimiter(NativeChar unit);

// The text up to and including the last delimiter; empty when there is none.
NativeString ExtractFolderPart(const NativeString& file_name);

// The text after the last delimiter; all of it when there is none.
NativeString ExtractNamePart(const NativeString& file_name);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_FILE_NAME_PARTS_H_
