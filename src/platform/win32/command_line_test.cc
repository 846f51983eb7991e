#include "app/command_line.h"

#include <gtest/gtest.h>

#include "platform/command_line_split.h"

namespace quarvel {
namespace {

struct CommandLineRow {
  const char16_t* after_name;  // what follows the program's name
  const wchar_t* file_spec;
  bool recurse;
};

void ParseLine(std::u16string_view after_name, std::wstring& file_spec,
               bool& recurse) {
  std::u16string line = u"quarvel.exe " + std::u16string(after_name);
  std::vector<std::u16string> tokens = platform::SplitCommandLine(line);
  std::vector<std::wstring> arguments;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    arguments.emplace_back(tokens[i].begin(), tokens[i].end());
  }
  ParseArguments(arguments, file_spec, recurse);
}

TEST(ParseCommandLine, WindowsCommandLines) {
  const CommandLineRow rows[] = {
      {u"", L"", false},
      {u"/r", L"", true},
      {u"*.exe", L"*.exe", false},
      {u"/r *.exe", L"*.exe", true},
      {u"*.exe -R", L"*.exe", true},
      {u"/r *.exe /x", L"*.exe", false},
      {u"-r *.exe /", L"*.exe", false},
      {u"--r *.exe", L"*.exe", false},
      {u"/recurse *.exe", L"*.exe", false},
      {u"a.exe b.exe", L"b.exe", false},
      {u"\"C:\\Program Files\\a.exe\"", L"C:\\Program Files\\a.exe", false},
      {u"C:\\Pro\"gram Fi\"les\\a.exe", L"C:\\Program Files\\a.exe", false},
      {u"\"*.exe -r", L"*.exe -r", false},
      {u"x\\\"y z\"", L"x\\y z", false},
      {u"\"\"", L"", false},
      {u"\"\" \"\" /r", L"", true},
      {u"\"-x.exe\"", L"", false},
      {u"/dir/*.exe", L"", false},
      {u"/r\t*.exe", L"*.exe", true},
      {u"/R", L"", true},
  };
  for (const CommandLineRow& row : rows) {
    std::wstring file_spec = L"left over";
    bool recurse = !row.recurse;
    ParseLine(row.after_name, file_spec, recurse);
    EXPECT_EQ(file_spec, row.file_spec) << "row " << (&row - rows);
    EXPECT_EQ(recurse, row.recurse) << "row " << (&row - rows);
  }
}

}  // namespace
}  // namespace quarvel
