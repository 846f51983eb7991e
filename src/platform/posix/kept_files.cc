/*
 * Copies what a listing told of a file into its batch entry, and pairs the folder hold Keep takes
 * with its release in Forget.
 */
#include "platform/posix/kept_files.h"

#include <algorithm>
#include <utility>

#include "platform/posix/descriptor_budget.h"
#include "platform/posix/folder_hold.h"

namespace quarvel::platform {

// With 400 free this gives 100; with 3 the division gives 0, which the clamp raises to 1.
std::size_t CapacityFromLimit(std::size_t most) {
  return std::clamp<std::size_t>(FreeDescriptorsAtStart() / 4, 1, most);
}

EntryType ListedType(const BatchFile& file) {
  return static_cast<EntryType>(file.how);
}

void KeptFiles::Keep(const ListedFile* listed, BatchFile& file) {
  file.folder = listed->folder;
  file.name.assign(listed->name);
  file.how = static_cast<std::uint8_t>(listed->type);
  Storage storage = storage_.Of(listed->folder, listed->device);
  file.alone = listed->type == EntryType::kUnknown || storage == Storage::kNone;
  file.aside = storage == Storage::kServer;
  HoldFolder(listed->folder);  // last: a failure leaves nothing held
}

// Call once for each Keep, as a second call would pass -1 on.
void KeptFiles::Forget(BatchFile& file) {
  LetFolderGo(static_cast<int>(file.folder));
  file.folder = -1;
}

// Counts across all KeptFiles objects, not this one alone.
std::size_t KeptFiles::FoldersKept() const { return FoldersKeptForFiles(); }

void KeptFiles::ProbeEveryKeptFile() {
  // With no keeper set, nothing is probed and the folders stay held.
  if (keeper_.probe_every_kept_file != nullptr) {
    keeper_.probe_every_kept_file(keeper_.keeper);
  }
}

}  // namespace quarvel::platform
