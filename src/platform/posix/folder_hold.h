// Folders that files waiting in a batch still need after the search that
// listed them is done with them. A folder stays open while the search or a
// file holds it, and the last of them to let it go closes it, or hands it
// to the folder closer, so a batch may gather files across folders without
// reopening any of them. Used by the directory search, which closes its
// folders here, and the file batch.

#ifndef QUARVEL_PLATFORM_POSIX_FOLDER_HOLD_H_
#define QUARVEL_PLATFORM_POSIX_FOLDER_HOLD_H_

#include <cstddef>

namespace quarvel::platform {

// A file that waits takes a hold on the open folder `fd` that listed it.
void HoldFolder(int fd);

// The file is done with `fd`; closes it when it was the last holder and the
// search is done with it too (through the folder closer, while one is set).
void LetFolderGo(int fd);

// The search is done with `fd`: closes it, or leaves that to its last holder.
void CloseFolder(int fd);

// Whoever closes the folders let go in the walk's place while it is set:
// `close_later(closer, fd)` takes `fd` over, to close it soon. A plain
// function, as the file batch's keeper is.
struct FolderCloser {
  void (*close_later)(void* closer, int fd) = nullptr;
  void* closer = nullptr;
};
void SetFolderCloser(const FolderCloser& closer);

// How many folders are open now only for the files that hold them: the
// descriptors that waiting files cost beyond the walk's own.
std::size_t FoldersKeptForFiles();

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_FOLDER_HOLD_H_
