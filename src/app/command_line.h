// The command line: which filespec to scan, and whether to recurse.
// Every argument is either the filespec or a switch; the last of
// each kind decides, and there is no error for a malformed command line.

#ifndef QUARVEL_APP_COMMAND_LINE_H_
#define QUARVEL_APP_COMMAND_LINE_H_

#include <vector>

#include "platform/native_string.h"

namespace quarvel {

// The program-wide settings, written only by ParseCommandLine.
extern platform::NativeString FileSpec;
extern bool Recurse;

// Sets `file_spec` to the last argument that is not a switch (empty when there
// is none) and `recurse` to the verdict of the last switch (false when there
// is none): a switch asks for recursion when its rest is "r" ignoring case.
// Empty arguments are passed over.
void ParseCommandLine(platform::NativeString& file_spec, bool& recurse);

// The same rules over given arguments.
void ParseArguments(const std::vector<platform::NativeString>& arguments,
                    platform::NativeString& file_spec, bool& recurse);

}  // namespace quarvel

#endif  // QUARVEL_APP_COMMAND_LINE_H_
