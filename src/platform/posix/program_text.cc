#include "platform/program_text.h"

#include <climits>
#include <cwchar>

namespace quarvel::platform {
namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point that starts at `*index`, which moves past it. A lone
// surrogate stands for itself, and wcrtomb then refuses it.
char32_t NextCodePoint(std::u16string_view text, std::size_t* index) {
  char16_t unit = text[(*index)++];
  if (IsHighSurrogate(unit) && *index < text.size() &&
      IsLowSurrogate(text[*index])) {
    char16_t low = text[(*index)++];
    return 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00);
  }
  return unit;
}

}  // namespace

NativeString ProgramText(std::u16string_view text) {
  NativeString bytes;
  std::mbstate_t state{};
  char encoded[MB_LEN_MAX];
  for (std::size_t index = 0; index < text.size();) {
    char32_t code_point = NextCodePoint(text, &index);
    if (code_point < 0x80) {
      bytes.push_back(static_cast<char>(code_point));
      continue;
    }
    std::size_t length =
        std::wcrtomb(encoded, static_cast<wchar_t>(code_point), &state);
    if (length == static_cast<std::size_t>(-1)) {
      bytes.push_back('?');
      state = std::mbstate_t{};
    } else {
      bytes.append(encoded, length);
    }
  }
  return bytes;
}

}  // namespace quarvel::platform
