#include "platform/posix/folder_marks.h"

// For a system that has no way to ask a folder's Windows attributes: every
// folder is unmarked, and none is opened to ask.

namespace quarvel::platform {

FolderMarks AskFolderMarks(int, dev_t, const char*) { return {0, -1}; }

}  // namespace quarvel::platform
