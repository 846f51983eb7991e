#include "platform/posix/mask_match.h"

#include <cstddef>

namespace quarvel::platform {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the character at `index`: a whole well-formed UTF-8 sequence, or
// a single byte. Overlong forms and surrogates count as single bytes too, so
// that a name which is not UTF-8 still moves one byte at a time.
std::size_t CharLength(std::string_view text, std::size_t index) {
  auto lead = static_cast<unsigned char>(text[index]);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                                                      : 1;
  if (length == 1 || index + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[index + i]))) return 1;
  }
  auto second = static_cast<unsigned char>(text[index + 1]);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
    return 1;
  }
  return length;
}

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Classic single-star backtracking: on a mismatch the last "*" takes one more
// character of the name, so the match costs at most mask × name steps.
bool MatchesPlain(std::string_view mask, std::string_view name) {
  constexpr std::size_t kNoStar = std::string_view::npos;
  std::size_t m = 0, n = 0, star_mask = kNoStar, star_name = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star_mask = ++m;
      star_name = n;
      // A star that ends the mask takes whatever is left of the name.
      if (star_mask == mask.size()) return true;
    } else if (m < mask.size() && mask[m] == '?') {
      ++m;
      n += CharLength(name, n);
    } else if (m < mask.size() && FoldAscii(mask[m]) == FoldAscii(name[n])) {
      ++m;
      ++n;
    } else if (star_mask != kNoStar) {
      star_name += CharLength(name, star_name);
      n = star_name;
      m = star_mask;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool IsStarsOnly(std::string_view mask) {
  return mask.find_first_not_of('*') == std::string_view::npos;
}

}  // namespace

bool MaskMatches(std::string_view mask, std::string_view name) {
  if (mask.empty()) return false;
  constexpr std::string_view kAnyExtension = ".*";
  bool any_extension =
      mask.size() > kAnyExtension.size() &&
      mask.substr(mask.size() - kAnyExtension.size()) == kAnyExtension;
  std::string_view stem =
      any_extension ? mask.substr(0, mask.size() - kAnyExtension.size()) : mask;
  // "*" and the folder pass's "*.*" are asked about every entry of every
  // folder, and match them all.
  if (IsStarsOnly(stem)) return true;
  return MatchesPlain(mask, name) || (any_extension && MatchesPlain(stem, name));
}

}  // namespace quarvel::platform
