/*
 * Checks SplitCommandLine against a table of command lines with their expected tokens, then
 * separately with an embedded NUL and with an unclosed quote. The table passes its rows as
 * NUL-terminated pointers, so a NUL inside the view needs a test of its own.
 */
#include "platform/command_line_split.h"

#include <gtest/gtest.h>

namespace quarvel::platform {
namespace {

using Tokens = std::vector<std::u16string>;

struct SplitRow {
  const char16_t* command_line;
  Tokens tokens;
};

TEST(SplitCommandLine, FollowsTheProgramsOwnRules) {
  const SplitRow rows[] = {
      {u"", {}},
      {u"q", {u"q"}},
      {u"q *.exe /r", {u"q", u"*.exe", u"/r"}},
      {u"  q\t*.exe\r\n/r  ", {u"q", u"*.exe", u"/r"}},
      {u"q \"C:\\Program Files\\a.exe\"", {u"q", u"C:\\Program Files\\a.exe"}},
      {u"q C:\\Pro\"gram Fi\"les\\a.exe", {u"q", u"C:\\Program Files\\a.exe"}},
      {u"q \"*.exe -r", {u"q", u"*.exe -r"}},
      {u"q x\\\"y z\"", {u"q", u"x\\y z"}},
      {u"q \"\"", {u"q"}},
      {u"q \"\" \"\" /r", {u"q", u"/r"}},
      {u"q \"\"\"\"x", {u"q", u"x"}},
      {u"q a\"\"b", {u"q", u"ab"}},
      {u"q \"-x.exe\"", {u"q", u"-x.exe"}},
      {u"q \" \"", {u"q", u" "}},
      {u"q \x01\x1F" u"a", {u"q", u"a"}},
      {u"q \u00e4\uFFFF\u0080", {u"q", u"\u00e4\uFFFF\u0080"}},
      {u"\"C:\\my tools\\q.exe\"x y", {u"C:\\my tools\\q.exex", u"y"}},
  };
  for (const SplitRow& row : rows) {
    EXPECT_EQ(SplitCommandLine(row.command_line), row.tokens)
        << ::testing::PrintToString(std::u16string(row.command_line));
  }
}

TEST(SplitCommandLine, NulEndsTheCommandLine) {
  std::u16string text = u"q a";
  text.push_back(u'\0');
  text += u" b";
  // The view is six units long, but the cursor reads NUL at index 3, so "b" never becomes a token.
  EXPECT_EQ(SplitCommandLine(text), (Tokens{u"q", u"a"}));
}

TEST(SplitCommandLine, UnclosedQuoteTakesTheRestVerbatim) {
  // The quoted stretch runs to the end of the text, so the tab and line end stay inside the token.
  EXPECT_EQ(SplitCommandLine(u"q \"a\tb\r\nc"), (Tokens{u"q", u"a\tb\r\nc"}));
}

}  // namespace
}  // namespace quarvel::platform
