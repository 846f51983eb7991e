/*
 * Keeps a count of waiting files for each folder descriptor, in a table indexed by its number.
 * CloseFolder on a held folder only marks it, and the LetFolderGo that drops the last hold then
 * closes it.
 */
#include "platform/posix/folder_hold.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

namespace quarvel::platform {
namespace {

// By descriptor: a held folder's descriptor cannot be reused while it is
// held, so its number names it.
struct Holds {
  std::uint32_t files = 0;
  bool search_done = false;
};

std::vector<Holds> holds;
std::size_t kept_for_files = 0;
FolderCloser closer;

void Close(int fd) {
  if (closer.close_later == nullptr) {
    close(fd);
    return;
  }
  closer.close_later(closer.closer, fd);
}

Holds* Find(int fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= holds.size()) return nullptr;
  return &holds[static_cast<std::size_t>(fd)];
}

}  // namespace

void HoldFolder(int fd) {
  if (fd < 0) return;
  // Descriptor 7 needs eight entries; new ones start with no holds.
  if (static_cast<std::size_t>(fd) >= holds.size()) holds.resize(fd + 1);
  ++holds[static_cast<std::size_t>(fd)].files;
}

void LetFolderGo(int fd) {
  Holds* folder = Find(fd);
  if (folder == nullptr || folder->files == 0) return;
  // Of two holds, the first let go leaves one and returns; the second closes only after
  // CloseFolder.
  if (--folder->files > 0 || !folder->search_done) return;
  // Reset before the close, since the system may reuse the number for another folder.
  folder->search_done = false;
  --kept_for_files;
  Close(fd);
}

void CloseFolder(int fd) {
  if (fd < 0) return;
  Holds* folder = Find(fd);
  if (folder == nullptr || folder->files == 0) {
    Close(fd);
    return;
  }
  folder->search_done = true;
  ++kept_for_files;
}

void SetFolderCloser(const FolderCloser& folder_closer) {
  closer = folder_closer;
}

std::size_t FoldersKeptForFiles() { return kept_for_files; }

}  // namespace quarvel::platform
