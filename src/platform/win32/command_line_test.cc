#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace quarvel::platform {
namespace {

struct SwitchRow {
  const wchar_t* argument;
  bool is_switch;
  bool recursion;  // for switches only
};

// Every argument that begins with "/" or "-" is a switch, and its rest must
// equal "r" ignoring case as a whole.
TEST(SwitchRules, SlashOrDashBeginsASwitchWhoseRestMustBeR) {
  const SwitchRow rows[] = {
      {L"/r", true, true},          {L"-R", true, true},
      {L"/R", true, true},          {L"/x", true, false},
      {L"/", true, false},          {L"-", true, false},
      {L"--r", true, false},        {L"/recurse", true, false},
      {L"/dir/*.exe", true, false}, {L"-x.exe", true, false},
      {L"*.exe", false, false},     {L"r", false, false},
      {L"C:\\a.exe", false, false}, {L"\\r", false, false},
  };
  for (const SwitchRow& row : rows) {
    NativeString argument = row.argument;
    EXPECT_EQ(IsSwitch(argument), row.is_switch)
        << ::testing::PrintToString(argument);
    if (row.is_switch) {
      EXPECT_EQ(TurnsRecursionOn(argument), row.recursion)
          << ::testing::PrintToString(argument);
    }
  }
}

}  // namespace
}  // namespace quarvel::platform
