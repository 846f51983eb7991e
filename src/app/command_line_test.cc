#include "app/command_line.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

using platform::Ascii;
using platform::NativeString;

struct ArgumentsRow {
  std::vector<NativeString> arguments;
  NativeString file_spec;
  bool recurse;
};

// Which arguments are switches, and which switches recurse, is each build's
// own rule (platform/*/command_line_test.cc); these rows hold the ones that
// both builds read alike, for the rule that the last of each kind decides.
TEST(ParseArguments, LastFileSpecAndLastSwitchDecide) {
  const ArgumentsRow rows[] = {
      {{}, Ascii(""), false},
      {{Ascii("-r")}, Ascii(""), true},
      {{Ascii("*.exe")}, Ascii("*.exe"), false},
      {{Ascii("-r"), Ascii("*.exe")}, Ascii("*.exe"), true},
      {{Ascii("*.exe"), Ascii("-R")}, Ascii("*.exe"), true},
      {{Ascii("-r"), Ascii("*.exe"), Ascii("-x")}, Ascii("*.exe"), false},
      {{Ascii("-r"), Ascii("*.exe"), Ascii("-")}, Ascii("*.exe"), false},
      {{Ascii("--r"), Ascii("*.exe")}, Ascii("*.exe"), false},
      {{Ascii("-recurse"), Ascii("*.exe")}, Ascii("*.exe"), false},
      {{Ascii("a.exe"), Ascii("b.exe")}, Ascii("b.exe"), false},
      {{Ascii("-x.exe")}, Ascii(""), false},
      {{Ascii("a b.exe"), Ascii("-r")}, Ascii("a b.exe"), true},
      {{Ascii("*.exe"), Ascii("")}, Ascii("*.exe"), false},
      {{Ascii(""), Ascii("-r"), Ascii("*.exe"), Ascii("")},
       Ascii("*.exe"),
       true},
      {{Ascii("")}, Ascii(""), false},
  };
  for (const ArgumentsRow& row : rows) {
    NativeString file_spec = Ascii("left over");
    bool recurse = true;
    ParseArguments(row.arguments, file_spec, recurse);
    EXPECT_EQ(file_spec, row.file_spec)
        << ::testing::PrintToString(row.arguments);
    EXPECT_EQ(recurse, row.recurse) << ::testing::PrintToString(row.arguments);
  }
}

}  // namespace
}  // namespace quarvel
