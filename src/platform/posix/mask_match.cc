#include "platform/posix/mask_match.h"

#include <cstddef>
#include <vector>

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

// The positions of the name that the mask so far can have reached, one step
// of the mask at a time: "*" any run of whole characters, "?" one, any other
// byte of the mask one byte. A star that follows a byte of a character ends
// inside that character, so the positions a star reaches need not all be
// character starts, and an earlier star may reach one that a later star
// cannot; keeping every position, rather than backtracking to the last star
// alone, misses no match. The work is mask x name steps. With
// `last_star_takes_no_dot`, a "*" that ends the mask takes no ".".
bool MatchesPlain(std::string_view mask, std::string_view name,
                  bool last_star_takes_no_dot = false) {
  thread_local std::vector<char> reached, next;
  reached.assign(name.size() + 1, 0);
  reached[0] = 1;
  for (std::size_t m = 0; m < mask.size(); ++m) {
    char step = mask[m];
    bool takes_dot = !(last_star_takes_no_dot && m + 1 == mask.size());
    next.assign(name.size() + 1, 0);
    bool any = false;
    for (std::size_t n = 0; n <= name.size(); ++n) {
      bool here = reached[n] || (step == '*' && next[n]);
      if (!here) continue;
      any = true;
      if (step == '*') next[n] = 1;
      if (n == name.size()) continue;
      if (step == '*' && !takes_dot && name[n] == '.') continue;
      if (step == '*' || step == '?') {
        next[n + CharLength(name, n)] = 1;
      } else if (FoldAscii(step) == FoldAscii(name[n])) {
        next[n + 1] = 1;
      }
    }
    if (!any) return false;
    reached.swap(next);
  }
  return reached[name.size()] != 0;
}

bool IsStarsOnly(std::string_view mask) {
  return mask.find_first_not_of('*') == std::string_view::npos;
}

// A mask as written; see the header for the trailing ".*".
bool MatchesAsWritten(std::string_view mask, std::string_view name,
                      bool last_star_takes_no_dot) {
  constexpr std::string_view kAnyExtension = ".*";
  bool any_extension =
      mask.size() > kAnyExtension.size() &&
      mask.substr(mask.size() - kAnyExtension.size()) == kAnyExtension;
  std::string_view stem =
      any_extension ? mask.substr(0, mask.size() - kAnyExtension.size()) : mask;
  // "*" and the folder pass's "*.*" are asked about every entry of every
  // folder, and match them all.
  if (IsStarsOnly(stem) && (any_extension || !last_star_takes_no_dot)) {
    return true;
  }
  return MatchesPlain(mask, name, last_star_takes_no_dot) ||
         (any_extension && MatchesPlain(stem, name));
}

}  // namespace

// Windows drops the dots and spaces that end the last part of a path, and a
// mask that ended in "." has the "*" then left at its end take no dot (it
// would have to pass the name's last one); a POSIX name that itself ends in
// a dot or a space is still matched as written.
bool MaskMatches(std::string_view mask, std::string_view name) {
  if (mask.empty()) return false;
  if (MatchesAsWritten(mask, name, false)) return true;
  std::size_t last_kept = mask.find_last_not_of(". ");
  if (last_kept == std::string_view::npos || last_kept + 1 == mask.size()) {
    return false;
  }
  std::string_view kept = mask.substr(0, last_kept + 1);
  return MatchesAsWritten(kept, name, mask.back() == '.' && kept.back() == '*');
}

}  // namespace quarvel::platform
