/*
 * Runs TSearchRec over a temporary folder that is filled afresh for each test, and compares the
 * entries it yields with the expected names. Most tests gather names through List, while those
 * about failed starts, repeated steps and subfolder searches drive a record directly, since they
 * depend on what it keeps between calls.
 */
#include "platform/dir_search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::TempFolder;

// Gives an empty set when the search doesn't start. A folder's name gets a slash at its end, so
// that a test can tell it from a file.
std::set<NativeString> List(const NativeString& prefix, const char* mask,
                            std::uint32_t requested) {
  std::set<NativeString> names;
  TSearchRec search;
  if (!search.Start(prefix, Ascii(mask), requested)) return names;
  // Start has already made the first entry current, so it is read before the first Step.
  do {
    NativeString name(search.Name());
    if ((search.Attr() & kAttrDirectory) != 0) name.push_back('/');
    names.insert(name);
  } while (search.Step());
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
  // The requested set includes the directory bit, so the folder sub.exe comes along with the two
  // files.
  EXPECT_EQ(List(Prefix(), "*.exe", kAttrAnyFile),
            (std::set<NativeString>{Ascii("a.exe"), Ascii("B.EXE"),
                                    Ascii("sub.exe/")}));
}

TEST_F(TSearchRecTest, EveryNameMaskListsNamesWithoutADot) {
  // Plain files pass although only folders are requested: the filter drops an entry for a hidden,
  // system or directory bit that the request lacks, and they have none.
  std::set<NativeString> names = List(Prefix(), "*.*", kAttrDirectory);
  EXPECT_TRUE(names.count(Ascii("noext")));
  EXPECT_TRUE(names.count(Ascii("sub/")));
  EXPECT_TRUE(names.count(Ascii("c.dll")));
}

// A failed start leaves no search open: a step after it finds nothing, and
// a search of the same record starts afresh.
TEST_F(TSearchRecTest, StartFailsWithoutMatchOrFolderAndLeavesNothingOpen) {
  struct {
    NativeString prefix;
    const char* mask;
  } const rows[] = {
      {Prefix(), "*.none"},
      {folder_.Native("absent", true), "*.*"},
      {Prefix(), ""},
  };
  for (const auto& row : rows) {
    TSearchRec search;
    // The failing Start below thus meets a record that already has a search open, not a new one.
    ASSERT_TRUE(search.Start(Prefix(), Ascii("c.dll"), kAttrAnyFile));
    EXPECT_FALSE(search.Start(row.prefix, Ascii(row.mask), kAttrAnyFile))
        << row.mask;
    EXPECT_FALSE(search.Step()) << row.mask;
  }
}

TEST_F(TSearchRecTest, StepAfterTheLastEntryKeepsFailing) {
  TSearchRec search;
  ASSERT_TRUE(search.Start(Prefix(), Ascii("c.dll"), kAttrAnyFile));
  EXPECT_EQ(search.Name(), Ascii("c.dll"));
  EXPECT_FALSE(search.Step());
  EXPECT_FALSE(search.Step());
}

TEST_F(TSearchRecTest, FolderPassLetsFilesThroughButNotHiddenFolders) {
  NativeString hidden = Ascii(folder_.MakeHiddenFolder("hid") + "/");
  std::set<NativeString> folder_pass = List(Prefix(), "*.*", kAttrDirectory);
  EXPECT_TRUE(folder_pass.count(Ascii("a.exe")));
  EXPECT_TRUE(folder_pass.count(Ascii("sub/")));
  EXPECT_FALSE(folder_pass.count(hidden));
  // 0x1FF contains the hidden bit 0x02, which kAttrDirectory (0x10) lacks, so the same folder is
  // listed here.
  EXPECT_TRUE(List(Prefix(), "*.*", kAttrAnyFile).count(hidden));
}

// The folders a search of subfolders yields are those that are neither
// hidden nor system, whether the record has just listed the folder (with a
// mask that matches some, all or none of them) or not, and whether it was
// told that the search of subfolders would follow or not.
TEST_F(TSearchRecTest, SubfolderSearchYieldsTheVisibleFolders) {
  folder_.MakeHiddenFolder("hid");
  const std::set<NativeString> expected = {Ascii("sub"), Ascii("sub.exe")};
  struct Row {
    const char* listed_first;
    bool follows;
  };
  // The empty mask stands for no listing beforehand; "*.none" makes Start fail, so the subfolder
  // search follows a failed one.
  for (const Row& row :
       {Row{"", true}, Row{"*.exe", true}, Row{"*.*", true},
        Row{"*.none", true}, Row{"*.exe", false}, Row{"*.*", false}}) {
    const char* listed_first = row.listed_first;
    SCOPED_TRACE(std::string(listed_first) + (row.follows ? "" : ", no pass"));
    TSearchRec search;
    search.SetSubfolderPassFollows(row.follows);
    if (*listed_first != '\0' &&
        search.Start(Prefix(), Ascii(listed_first), kAttrAnyFile)) {
      // Read to the end, because only a complete listing can serve the subfolder search.
      while (search.Step()) {
      }
    }
    search.Close();
    std::set<NativeString> folders;
    ASSERT_TRUE(search.StartSubfolders(Prefix()));
    do {
      NativeString name(search.Name());
      // Entries that are no folders may come too, and a listing may contain the dot names, so both
      // are left out before comparing.
      if ((search.Attr() & kAttrDirectory) != 0 && name != Ascii(".") &&
          name != Ascii("..")) {
        folders.insert(name);
      }
    } while (search.Step());
    EXPECT_EQ(folders, expected);
  }
}

}  // namespace
}  // namespace quarvel::platform
