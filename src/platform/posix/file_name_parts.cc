/*
 * Only a slash ends a folder here; a backslash is an ordinary character.
 */
#include "platform/file_name_parts.h"

namespace quarvel::platform {

const NativeChar kFolderDelimiter = '/';

bool IsFolderDelimiter(NativeChar unit) { return unit == '/'; }

}  // namespace quarvel::platform
