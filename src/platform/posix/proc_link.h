// What a link under /proc/self (the program's file, the current folder) says
// of the file or folder it leads to. Once that file or folder has been
// removed, or replaced by another of the same name, the kernel writes
// " (deleted)" after its path; the mark is not part of the name.

#ifndef QUARVEL_PLATFORM_POSIX_PROC_LINK_H_
#define QUARVEL_PLATFORM_POSIX_PROC_LINK_H_

#include "platform/native_string.h"

namespace quarvel::platform {

// The path that `link` leads to, without the kernel's mark; empty when the
// link cannot be read.
NativeString ProcLinkTarget(const char* link);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_PROC_LINK_H_
