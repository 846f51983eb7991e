/*
 * Tells where a folder part may end: at a backslash or colon, not a slash.
 */
#include "platform/file_name_parts.h"

namespace quarvel::platform {

const NativeChar kFolderDelimiter = L'\\';

bool IsFolderDelimiter(NativeChar unit) { return unit == L'\\' || unit == L':'; }

}  // namespace quarvel::platform
