// The program's own texts (labels, usage, messages) are written in the source
// as UTF-16 literals; ProgramText turns one into the native text type.
//
// On Windows this is a copy, as both are UTF-16. On POSIX the text is encoded
// in the character set of the locale (UTF-8 under a UTF-8 locale); a character
// that the set lacks becomes "?".

#ifndef QUARVEL_PLATFORM_PROGRAM_TEXT_H_
#define QUARVEL_PLATFORM_PROGRAM_TEXT_H_

#include <string_view>

#include "platform/native_string.h"

namespace quarvel::platform {

NativeString ProgramText(std::u16string_view text);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_PROGRAM_TEXT_H_
