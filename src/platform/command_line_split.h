// Splits a Windows command line into tokens by the program's own rules (not
// those of CommandLineToArgvW): separators are the code units U+0001 to
// U+0020, a double quote opens a stretch copied as it stands up to the next
// double quote, quotes are dropped, and there is no escape character.
// Used by the Windows build for the arguments, and by tests and fuzzing on
// every build.

#ifndef QUARVEL_PLATFORM_COMMAND_LINE_SPLIT_H_
#define QUARVEL_PLATFORM_COMMAND_LINE_SPLIT_H_

#include <string>
#include <string_view>
#include <vector>

namespace quarvel::platform {

// All tokens of `command_line`, the program's own name first. A NUL code unit
// ends the command line. No token is empty.
std::vector<std::u16string> SplitCommandLine(std::u16string_view command_line);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_COMMAND_LINE_SPLIT_H_
