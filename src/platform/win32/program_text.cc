/*
 * Copies unit for unit, both sides being UTF-16; surrogate pairs stay intact.
 */
#include "platform/program_text.h"

namespace quarvel::platform {

NativeString ProgramText(std::u16string_view text) {
  return NativeString(text.begin(), text.end());
}

}  // namespace quarvel::platform
