#include "app/command_line.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

struct SlashRow {
  std::vector<std::string> arguments;
  std::string file_spec;
  bool recurse;
};

// A leading "/" starts an absolute path, so only "/r" and "/R" are switches.
TEST(ParseArguments, SlashIsASwitchOnlyAsSlashR) {
  const SlashRow rows[] = {
      {{"/r"}, "", true},
      {{"/R", "*.exe"}, "*.exe", true},
      {{"/r", "*.exe", "/x"}, "/x", true},
      {{"/dir/*.exe"}, "/dir/*.exe", false},
      {{"-r", "*.exe", "/"}, "/", true},
      {{"/recurse", "-r"}, "/recurse", true},
      {{"//r"}, "//r", false},
  };
  for (const SlashRow& row : rows) {
    std::string file_spec;
    bool recurse = false;
    ParseArguments(row.arguments, file_spec, recurse);
    EXPECT_EQ(file_spec, row.file_spec) << "row " << (&row - rows);
    EXPECT_EQ(recurse, row.recurse) << "row " << (&row - rows);
  }
}

}  // namespace
}  // namespace quarvel
