#include "platform/posix/lone_steps.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/kept_files.h"
#include "platform/posix/open_listed.h"
#include "platform/posix/read_at.h"
#include "platform/posix/spare_descriptor.h"

namespace quarvel::platform {
namespace {

void Settle(BatchFile& file, OpenAttempt attempt) {
  file.handle = attempt.fd;
  file.batched_open = false;
  file.checked = false;
  file.error = attempt.error;
  if (attempt.fd >= 0) {
    file.opened = BatchOpen::kOpened;
  } else {
    // An error of 0 without a descriptor means missing, not failed.
    file.opened = attempt.error == 0 ? BatchOpen::kMissing : BatchOpen::kFailed;
  }
}

}  // namespace

void OpenAlone(BatchFile& file) {
  Settle(file, OpenListed(static_cast<int>(file.folder), file.name.c_str(),
                          ListedType(file)));
}

void OpenAloneAfterSpares(BatchFile& file, const void* batch) {
  while (file.opened == BatchOpen::kFailed &&
         FreedSpareFor(file.error, batch)) {
    OpenAlone(file);
  }
}

void SettlePlainOpen(BatchFile& file, int result) {
  // Something is mounted over the listed file: it is read on its own.
  if (result == -EXDEV) file.alone = true;
  // It became a link after it was listed: it is read as one.
  if (result == -ELOOP) {
    file.how = static_cast<std::uint8_t>(EntryType::kUnknown);
  }
  Settle(file, AfterPlainOpen(static_cast<int>(file.folder), file.name.c_str(),
                              result));
  // Set after Settle, which clears it, and from `result`, so that a descriptor got after a failed
  // plain open does not count as batched.
  file.batched_open = result >= 0;
}

void CloseAlone(BatchFile& file) {
  close(static_cast<int>(file.handle));
  file.handle = -1;
}

void ReadAlone(BatchRead& read) {
  read.got = ReadAt(static_cast<int>(read.file->handle), read.bytes, read.size,
                    read.position);
}

bool RetryFromOutOfDescriptors(BatchFile* const* files, std::size_t count,
                               bool others_open) {
  std::size_t first = 0;
  while (first < count && !(files[first]->opened == BatchOpen::kFailed &&
                            OutOfDescriptors(files[first]->error))) {
    ++first;
  }
  if (first == count) return false;
  // If the second of three opens found no descriptor, the first file stays open, the third is
  // closed though it opened, and the result is false, `first` being 1.
  for (std::size_t i = first; i < count; ++i) {
    if (files[i]->handle >= 0) CloseAlone(*files[i]);
    files[i]->opened = BatchOpen::kRetry;
  }
  return first == 0 && !others_open;
}

}  // namespace quarvel::platform
