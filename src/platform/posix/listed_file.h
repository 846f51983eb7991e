// The POSIX listing's knowledge of an entry, shared by the directory search
// that makes it and the file stream that opens the entry through it.

#ifndef QUARVEL_PLATFORM_POSIX_LISTED_FILE_H_
#define QUARVEL_PLATFORM_POSIX_LISTED_FILE_H_

#include <sys/types.h>

#include <cstdint>

#include "platform/listed_file.h"

namespace quarvel::platform {

// What the listing saw of an entry's type, links followed.
enum class EntryType : std::uint8_t {
  kUnknown,  // a link to a file, or not known: the open follows and checks
  kRegular,  // a plain file, not a link: opened without following
  kOther,    // a FIFO, socket or device: never opened
};

struct ListedFile {
  int folder;        // the open folder that holds `name`
  dev_t device;      // the device that folder lies on
  const char* name;  // NUL-terminated, as the listing gives it
  EntryType type;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_LISTED_FILE_H_
