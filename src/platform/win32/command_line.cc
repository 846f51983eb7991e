#include "platform/command_line.h"

#include <windows.h>

#include <cwchar>

#include "platform/command_line_split.h"

// GetCommandLineW, split by the program's own rules; CompareStringW with
// LOCALE_USER_DEFAULT and NORM_IGNORECASE compares the switch.

namespace quarvel::platform {

std::vector<NativeString> Arguments() {
  const wchar_t* command_line = GetCommandLineW();
  std::u16string text(command_line, command_line + std::wcslen(command_line));
  std::vector<std::u16string> tokens = SplitCommandLine(text);
  std::vector<NativeString> arguments;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    arguments.emplace_back(tokens[i].begin(), tokens[i].end());
  }
  return arguments;
}

bool IsSwitch(const NativeString& argument) {
  return !argument.empty() && (argument[0] == L'/' || argument[0] == L'-');
}

// Any answer but CSTR_EQUAL, a failure among them, means "not equal".
bool TurnsRecursionOn(const NativeString& argument) {
  const wchar_t* rest = argument.c_str() + 1;
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, rest,
                        static_cast<int>(argument.size() - 1), L"r",
                        1) == CSTR_EQUAL;
}

}  // namespace quarvel::platform
