#include "platform/text_cut.h"

#include <cwchar>

namespace quarvel::platform {

std::size_t UnitsOfCharacters(NativeStringView text, std::size_t count) {
  std::mbstate_t state{};
  std::size_t units = 0;
  for (; count > 0 && units < text.size(); --count) {
    std::size_t length =
        std::mbrlen(text.data() + units, text.size() - units, &state);
    // A byte that begins no character, or a sequence that the text cuts
    // short, is a character of one byte; so is a NUL.
    if (length == static_cast<std::size_t>(-1) ||
        length == static_cast<std::size_t>(-2)) {
      length = 1;
      state = std::mbstate_t{};
    } else if (length == 0) {
      length = 1;
    }
    units += length;
  }
  return units;
}

}  // namespace quarvel::platform
