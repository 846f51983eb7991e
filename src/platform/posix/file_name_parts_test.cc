/*
 * Checks that a file spec splits just after its last slash, which stays with the folder.
 */
#include "platform/file_name_parts.h"

#include <gtest/gtest.h>

namespace quarvel::platform {
namespace {

struct PartsRow {
  const char* file_spec;
  const char* folder;
  const char* name;
};

// Without a slash the folder is empty and the whole spec is the name, so "C:x*.exe" stays whole.
TEST(FileNameParts, FolderEndsAtTheLastSlash) {
  const PartsRow rows[] = {
      {"*.exe", "", "*.exe"},
      {"dir/", "dir/", ""},
      {"/a/b.dll", "/a/", "b.dll"},
      {"a\\b*.exe", "", "a\\b*.exe"},
      {"C:x*.exe", "", "C:x*.exe"},
      {"a/b/c", "a/b/", "c"},
      {"/", "/", ""},
  };
  for (const PartsRow& row : rows) {
    EXPECT_EQ(ExtractFolderPart(row.file_spec), row.folder) << row.file_spec;
    EXPECT_EQ(ExtractNamePart(row.file_spec), row.name) << row.file_spec;
  }
}

}  // namespace
}  // namespace quarvel::platform
