#include "platform/dir_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::TempFolder;

std::set<NativeString> List(const NativeString& prefix, const char* mask,
                            std::uint32_t requested) {
  std::set<NativeString> names;
  TSearchRec search;
  NativeString native_mask(mask, mask + std::strlen(mask));
  if (search.Start(prefix, native_mask, requested) != 0) {
    return names;
  }
  do {
    NativeString name(search.Name());
    if ((search.Attr() & kAttrDirectory) != 0) name.push_back('/');
    names.insert(name);
  } while (search.Step() == 0);
  return names;
}

class TSearchRecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("a.exe", {});
    folder_.Write("B.EXE", {});
    folder_.Write("c.dll", {});
    folder_.Write("noext", {});
    folder_.MakeFolder("sub");
    folder_.MakeFolder("sub.exe");
  }
  NativeString Prefix() const { return folder_.Native("", true); }

  TempFolder folder_;
};

TEST_F(TSearchRecTest, MaskMatchesIgnoringCaseAndYieldsFoldersToo) {
  EXPECT_EQ(List(Prefix(), "*.exe", kAttrAnyFile),
            (std::set<NativeString>{Ascii("a.exe"), Ascii("B.EXE"),
                                    Ascii("sub.exe/")}));
}

TEST_F(TSearchRecTest, EveryNameMaskListsNamesWithoutADot) {
  std::set<NativeString> names = List(Prefix(), "*.*", kAttrDirectory);
  EXPECT_TRUE(names.count(Ascii("noext")));
  EXPECT_TRUE(names.count(Ascii("sub/")));
  EXPECT_TRUE(names.count(Ascii("c.dll")));
}

TEST_F(TSearchRecTest, StartFailsWithoutMatchOrFolderAndLeavesNothingOpen) {
  TSearchRec search;
  EXPECT_NE(search.Start(Prefix(), Ascii("*.none"), kAttrAnyFile), 0);
  EXPECT_NE(search.Start(folder_.Native("absent", true), Ascii("*.*"),
                         kAttrAnyFile),
            0);
  EXPECT_NE(search.Start(Prefix(), Ascii(""), kAttrAnyFile), 0);
  search.Close();
}

TEST_F(TSearchRecTest, StepAfterTheLastEntryKeepsFailing) {
  TSearchRec search;
  ASSERT_EQ(search.Start(Prefix(), Ascii("c.dll"), kAttrAnyFile), 0);
  EXPECT_EQ(search.Name(), Ascii("c.dll"));
  EXPECT_NE(search.Step(), 0);
  EXPECT_NE(search.Step(), 0);
}

}  // namespace
}  // namespace quarvel::platform
