#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace quarvel::platform {
namespace {

struct SwitchRow {
  const char* argument;
  bool is_switch;
  bool recursion;  // for switches only
};

// A leading "/" starts an absolute path, so only "/r" and "/R" are switches
// of that form; every argument that begins with "-" is one.
TEST(SwitchRules, DashBeginsASwitchAndSlashOnlyAsSlashR) {
  const SwitchRow rows[] = {
      {"-r", true, true},           {"-R", true, true},
      {"/r", true, true},           {"/R", true, true},
      {"-x", true, false},          {"-", true, false},
      {"--r", true, false},         {"-recurse", true, false},
      {"/x", false, false},         {"/", false, false},
      {"//r", false, false},        {"/recurse", false, false},
      {"/dir/*.exe", false, false}, {"*.exe", false, false},
      {"r", false, false},
  };
  for (const SwitchRow& row : rows) {
    EXPECT_EQ(IsSwitch(row.argument), row.is_switch) << row.argument;
    if (row.is_switch) {
      EXPECT_EQ(TurnsRecursionOn(row.argument), row.recursion) << row.argument;
    }
  }
}

}  // namespace
}  // namespace quarvel::platform
