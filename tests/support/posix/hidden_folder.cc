/*
 * The leading dot alone hides the folder, so callers must use the returned name.
 */
#include "support/temp_folder.h"

namespace quarvel::testing {

std::string TempFolder::MakeHiddenFolder(const std::string& name) {
  std::string hidden = "." + name;
  MakeFolder(hidden);
  return hidden;
}

}  // namespace quarvel::testing
