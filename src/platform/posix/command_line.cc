#include "platform/command_line.h"

#include "platform/posix/start_state.h"

namespace quarvel::platform {

std::vector<NativeString> Arguments() {
  const StartState& started = Started();
  std::vector<NativeString> arguments;
  for (int i = 1; i < started.argc; ++i) arguments.emplace_back(started.argv[i]);
  return arguments;
}

// A leading "/" begins an absolute path here, so only "/r" itself is taken as
// the Windows form of the switch.
bool IsSwitch(const NativeString& argument) {
  if (argument.empty()) return false;
  if (argument[0] == '-') return true;
  return argument == "/r" || argument == "/R";
}

bool TurnsRecursionOn(const NativeString& argument) {
  return argument.size() == 2 && (argument[1] == 'r' || argument[1] == 'R');
}

}  // namespace quarvel::platform
