// Whether a folder that the walk would enter carries Windows' hidden or
// system attribute, where its file system keeps Windows attributes: ntfs-3g
// (FUSE), the ntfs3 driver, the FAT and exFAT drivers, the kernel's SMB
// client, and, on any other file system with user xattrs, user.DOSATTRIB as
// Wine and Samba write it.
// Used by the directory search's folder pass, once for each subfolder that
// it would yield; the forms are read by dos_attributes.
//
// Which way to ask is chosen once a device, from its file system's type,
// and a device that says it keeps no such attribute is not asked again. A
// link is asked for its own attributes, as Windows keeps a junction's apart
// from its target's; a mount point is not asked (the folder the mount
// covers is out of reach, and the volume's root is no folder of the
// listing). A folder whose attributes cannot be read is not marked.

#ifndef QUARVEL_PLATFORM_POSIX_FOLDER_MARKS_H_
#define QUARVEL_PLATFORM_POSIX_FOLDER_MARKS_H_

#include <sys/types.h>

#include <cstdint>

namespace quarvel::platform {

struct FolderMarks {
  // The hidden and system bits the folder has; 0 when it has neither.
  std::uint32_t attributes;
  // The folder, opened to ask it, for the walk's own open of it when it is
  // not marked; -1 when none was opened or it is marked. The caller closes
  // it.
  int opened;
};

// Asks the folder `name` of the open folder `folder`, which lies on
// `device`. `name` is known to be a folder, or a link to one.
FolderMarks AskFolderMarks(int folder, dev_t device, const char* name);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_FOLDER_MARKS_H_
