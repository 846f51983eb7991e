// Where text may be cut: after a whole number of characters, never inside
// one. Used by the failure report, which keeps its first 1024 characters.
//
// On Windows a character is one UTF-16 code unit. On POSIX it is one
// character of the locale's character set (a whole UTF-8 sequence under a
// UTF-8 locale); a byte that begins no character there counts as one.

#ifndef QUARVEL_PLATFORM_TEXT_CUT_H_
#define QUARVEL_PLATFORM_TEXT_CUT_H_

#include <cstddef>

#include "platform/native_string.h"

namespace quarvel::platform {

// The number of units that the first `count` characters of `text` take: all
// of `text` when it holds no more characters than that.
std::size_t UnitsOfCharacters(NativeStringView text, std::size_t count);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_TEXT_CUT_H_
