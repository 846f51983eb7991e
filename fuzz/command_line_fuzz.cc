// Splits arbitrary UTF-16 text as a Windows command line and parses the
// tokens, comparing the splitter with a reference built another way: a code
// unit is inside a quoted stretch exactly when an odd number of quotes
// precede it, so a token is a maximal run of units that are inside or are no
// separator, with its quotes taken out, and a run of quotes alone is nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/command_line.h"
#include "platform/command_line_split.h"

namespace {

using Tokens = std::vector<std::u16string>;

bool IsSeparator(char16_t unit) { return unit >= 0x0001 && unit <= 0x0020; }

Tokens ReferenceSplit(const std::u16string& text) {
  Tokens tokens;
  std::u16string token;
  bool inside = false;
  for (char16_t unit : text) {
    if (unit == u'\0') break;
    if (unit == u'"') {
      inside = !inside;
    } else if (!inside && IsSeparator(unit)) {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token.push_back(unit);
    }
  }
  if (!token.empty()) tokens.push_back(token);
  return tokens;
}

// Mostly ASCII, where the rules are, with a way to any code unit: a byte from
// 0xF0 up takes the next two bytes as one unit, low byte first.
std::u16string Decode(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] >= 0xF0 && i + 2 < size) {
      text.push_back(static_cast<char16_t>(data[i + 1] | data[i + 2] << 8));
      i += 2;
    } else {
      text.push_back(data[i]);
    }
  }
  return text;
}

// The native form of a token on POSIX: its code units as UTF-8, a lone
// surrogate encoded like any other unit, so that no two tokens merge.
std::string Narrow(const std::u16string& token) {
  std::string bytes;
  for (char16_t unit : token) {
    if (unit < 0x80) {
      bytes.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      bytes.push_back(static_cast<char>(0xC0 | unit >> 6));
      bytes.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      bytes.push_back(static_cast<char>(0xE0 | unit >> 12));
      bytes.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return bytes;
}

std::u16string Joined(const Tokens& tokens, bool quoted) {
  std::u16string text;
  for (const std::u16string& token : tokens) {
    if (!text.empty()) text.push_back(u' ');
    if (quoted) text.push_back(u'"');
    text += token;
    if (quoted) text.push_back(u'"');
  }
  return text;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "command line: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// The POSIX rules of the arguments, written out: "-" begins a switch, and
// "/r" or "/R" alone is one; the last switch and the last other argument
// decide.
void CheckParse(const Tokens& tokens) {
  std::vector<std::string> arguments;
  for (const std::u16string& token : tokens) arguments.push_back(Narrow(token));
  std::string expected_pattern;
  bool expected_recurse = false;
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
    const std::string& argument = *it;
    bool is_switch = argument[0] == '-' || argument == "/r" || argument == "/R";
    if (is_switch) {
      expected_recurse = argument.size() == 2 && (argument[1] | 0x20) == 'r';
      break;
    }
  }
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
    const std::string& argument = *it;
    if (argument[0] != '-' && argument != "/r" && argument != "/R") {
      expected_pattern = argument;
      break;
    }
  }
  std::string pattern = "stale";
  bool recurse = true;
  quarvel::ParseArguments(arguments, pattern, recurse);
  Check(pattern == expected_pattern, "pattern differs from the last non-switch");
  Check(recurse == expected_recurse, "recursion differs from the last switch");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text = Decode(data, size);
  Tokens tokens = quarvel::platform::SplitCommandLine(text);

  for (const std::u16string& token : tokens) {
    Check(!token.empty(), "empty token");
    for (char16_t unit : token) {
      Check(unit != u'"', "token holds a quote");
      Check(unit != u'\0', "token holds a NUL");
    }
  }
  Check(tokens == ReferenceSplit(text), "tokens differ from the reference");

  // No token holds a quote, so each survives being quoted again; one without
  // separators also survives standing bare.
  Check(quarvel::platform::SplitCommandLine(Joined(tokens, true)) == tokens,
        "quoted tokens do not split back");
  bool any_separator = false;
  for (const std::u16string& token : tokens) {
    for (char16_t unit : token) any_separator |= IsSeparator(unit);
  }
  if (!any_separator) {
    Check(quarvel::platform::SplitCommandLine(Joined(tokens, false)) == tokens,
          "bare tokens do not split back");
  }

  CheckParse(tokens);
  return 0;
}
