// The program's arguments, and which of them are switches.
//
// On Windows the arguments are the process's command line split by
// SplitCommandLine; every argument that begins with "/" or "-" is a switch,
// and the switch turns recursion on when its rest equals "r" ignoring case by
// the user's locale. On POSIX the arguments are argv[1..] as the shell split
// them; an argument that begins with "-" is a switch, one that begins with "/"
// is a switch only when it is exactly "/r" or "/R" (any other is an absolute
// path), and the rest must be "r" or "R".

#ifndef QUARVEL_PLATFORM_COMMAND_LINE_H_
#define QUARVEL_PLATFORM_COMMAND_LINE_H_

#include <vector>

#include "platform/native_string.h"

namespace quarvel::platform {

// The arguments, the program's own name not among them. Call after StartUp.
std::vector<NativeString> Arguments();

bool IsSwitch(const NativeString& argument);

// Whether the switch `argument` asks for recursion. Only for switches.
bool TurnsRecursionOn(const NativeString& argument);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_COMMAND_LINE_H_
