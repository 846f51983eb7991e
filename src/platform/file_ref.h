// Names one file for the probe: always by the path the walk built for it and,
// where the platform can use it, by the open folder search that listed it.
//
// On Windows only the path is used. On POSIX the probe opens the entry relative
// to the listed folder and trusts what the listing already knows of its type,
// so that the path is not walked again for every file.

#ifndef QUARVEL_PLATFORM_FILE_REF_H_
#define QUARVEL_PLATFORM_FILE_REF_H_

#include <cstdint>

#include "platform/native_string.h"

namespace quarvel::platform {

// What a listing knows of an entry's type, links followed.
enum class EntryType : std::uint8_t { kUnknown, kRegular, kOther };

struct FileRef {
  // A file known by its path alone.
  explicit FileRef(const NativeString& file_path) : path(file_path) {}
  FileRef(const NativeString& file_path, std::intptr_t listing_folder,
          NativeStringView entry_name, EntryType entry_type)
      : path(file_path),
        folder(listing_folder),
        name(entry_name),
        type(entry_type) {}

  const NativeString& path;
  std::intptr_t folder = -1;  // the open folder that holds `name`; -1: none
  NativeStringView name;  // ends with a NUL, as a listing's names do
  EntryType type = EntryType::kUnknown;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_FILE_REF_H_
