#include "app/command_line.h"

#include "platform/command_line.h"

namespace quarvel {

platform::NativeString FileSpec;
bool Recurse = false;

void ParseArguments(const std::vector<platform::NativeString>& arguments,
                    platform::NativeString& file_spec, bool& recurse) {
  file_spec.clear();
  recurse = false;
  for (const platform::NativeString& argument : arguments) {
    // The Windows split yields no empty argument; an empty argv element on
    // POSIX (an empty "$extra" after the filespec, say) counts as none too.
    if (argument.empty()) continue;
    if (platform::IsSwitch(argument)) {
      recurse = platform::TurnsRecursionOn(argument);
    } else {
      file_spec = argument;
    }
  }
}

void ParseCommandLine(platform::NativeString& file_spec, bool& recurse) {
  ParseArguments(platform::Arguments(), file_spec, recurse);
}

}  // namespace quarvel
