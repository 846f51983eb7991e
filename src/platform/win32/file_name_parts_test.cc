/*
 * Checks that a file spec splits just after its last delimiter, so that the two parts joined give
 * it back.
 */
#include "platform/file_name_parts.h"

#include <gtest/gtest.h>

namespace quarvel::platform {
namespace {

struct PartsRow {
  const wchar_t* file_spec;
  const wchar_t* folder;
  const wchar_t* name;
};

// In "C:x*.exe" the colon ends the folder, though no backslash follows; a slash ends nothing, so
// "a/b*.exe" is all name.
TEST(FileNameParts, FolderEndsAtTheLastBackslashOrColon) {
  const PartsRow rows[] = {
      {L"*.exe", L"", L"*.exe"},
      {L"C:x*.exe", L"C:", L"x*.exe"},
      {L"dir\\", L"dir\\", L""},
      {L"C:\\a\\b.dll", L"C:\\a\\", L"b.dll"},
      {L"a/b*.exe", L"", L"a/b*.exe"},
      {L"\\\\server\\share\\*.dll", L"\\\\server\\share\\", L"*.dll"},
  };
  for (const PartsRow& row : rows) {
    EXPECT_EQ(ExtractFolderPart(row.file_spec), row.folder) << row.file_spec;
    EXPECT_EQ(ExtractNamePart(row.file_spec), row.name) << row.file_spec;
  }
}

}  // namespace
}  // namespace quarvel::platform
