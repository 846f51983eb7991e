#include "platform/file_name_parts.h"

#include <cstddef>

namespace quarvel::platform {
namespace {

// Length of the folder part: one past the last delimiter, or 0.
std::size_t FolderPartLength(const NativeString& file_name) {
  for (std::size_t i = file_name.size(); i > 0; --i) {
    if (IsFolderDelimiter(file_name[i - 1])) return i;
  }
  return 0;
}

}  // namespace

NativeString ExtractFolderPart(const NativeString& file_name) {
  return file_name.substr(0, FolderPartLength(file_name));
}

NativeString ExtractNamePart(const NativeString& file_name) {
  return file_name.substr(FolderPartLength(file_name));
}

}  // namespace quarvel::platform
