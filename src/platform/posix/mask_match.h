// The POSIX build matches masks itself, as the Windows directory search would:
// "*" matches any run of characters, "?" exactly one character (one UTF-8
// sequence, or one byte where the name is not UTF-8 there), ASCII letters
// match ignoring case, every other byte only itself. A mask ending in ".*"
// also matches what the mask without it matches, so "*.*" matches every name,
// with or without a dot. A mask ending in dots or spaces also matches as
// Windows, which drops them, matches it: "x." matches "x", "*.exe " matches
// "a.exe"; when its last character is "." and a "*" ends what is left, that
// "*" takes no dot, so "*." matches every name without a dot and "a*." those
// of them that begin with "a". An empty mask matches nothing.

#ifndef QUARVEL_PLATFORM_POSIX_MASK_MATCH_H_
#define QUARVEL_PLATFORM_POSIX_MASK_MATCH_H_

#include <string_view>

namespace quarvel::platform {

bool MaskMatches(std::string_view mask, std::string_view name);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_MASK_MATCH_H_
