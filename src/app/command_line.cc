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
