/*
 * Hides the folder by an attribute set after it is made, so `name` is returned unchanged.
 */
#include <windows.h>

#include "support/temp_folder.h"

namespace quarvel::testing {

std::string TempFolder::MakeHiddenFolder(const std::string& name) {
  std::filesystem::path folder = MakeFolder(name);
  SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_HIDDEN);
  return name;
}

}  // namespace quarvel::testing
