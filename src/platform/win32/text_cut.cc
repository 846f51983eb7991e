/*
 * Takes each UTF-16 unit as one character, so a surrogate pair counts as two.
 */
#include "platform/text_cut.h"

#include <algorithm>

namespace quarvel::platform {

std::size_t UnitsOfCharacters(NativeStringView text, std::size_t count) {
  return std::min(text.size(), count);
}

}  // namespace quarvel::platform
