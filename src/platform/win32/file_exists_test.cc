/*
 * Runs FileExists on real entries of a temporary folder: plain, hidden and system files count,
 * while folders and missing or malformed paths do not.
 */
#include "platform/win32/file_exists.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::TempFolder;

TEST(FileExists, FilesYesFoldersAndMissingNo) {
  TempFolder folder;
  folder.Write("a.exe", {'M', 'Z'});
  folder.MakeFolder("sub");
  EXPECT_TRUE(FileExists(folder.Native("a.exe")));
  EXPECT_FALSE(FileExists(folder.Native("sub")));
  EXPECT_FALSE(FileExists(folder.Native("absent.exe")));
  EXPECT_FALSE(FileExists(folder.Native("absent\\a.exe")));
  // The literal is split so that the escape ends at 01; joined, "\x01b" would be the single unit
  // 0x1B.
  EXPECT_FALSE(FileExists(L"a\x01" L"b:?*"));
}

TEST(FileExists, HiddenAndSystemFilesExist) {
  TempFolder folder;
  folder.Write("h.exe", {});
  NativeString path = folder.Native("h.exe");
  // Asserted, since without the attributes the check below would prove nothing.
  ASSERT_TRUE(SetFileAttributesW(path.c_str(),
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_TRUE(FileExists(path));
}

}  // namespace
}  // namespace quarvel::platform
