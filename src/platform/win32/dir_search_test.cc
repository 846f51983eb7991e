#include "platform/dir_search.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::TempFolder;

// The folder pass asks for folders only: the filter then passes over every
// entry with the hidden or the system bit, folders among them.
TEST(TSearchRec, FolderPassPassesOverSystemFolders) {
  TempFolder folder;
  std::filesystem::path system = folder.MakeFolder("sys");
  folder.MakeFolder("plain");
  ASSERT_TRUE(SetFileAttributesW(system.c_str(), FILE_ATTRIBUTE_SYSTEM));
  TSearchRec search;
  ASSERT_TRUE(
      search.Start(folder.Native("", true), Ascii("*.*"), kAttrDirectory));
  bool saw_plain = false;
  do {
    EXPECT_NE(search.Name(), Ascii("sys"));
    saw_plain = saw_plain || search.Name() == Ascii("plain");
  } while (search.Step());
  EXPECT_TRUE(saw_plain);
}

}  // namespace
}  // namespace quarvel::platform
