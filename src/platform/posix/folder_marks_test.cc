#include "platform/posix/folder_marks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/dir_search.h"
#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::TempFolder;

// Folders marked as Wine and Samba mark them, on the test folder's own file
// system; the test is skipped where it keeps no user xattrs.
class FolderMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.MakeFolder("plain");
    Mark("hidden", std::string("0x2"));
    Mark("system", std::string("0x4\0", 4));
    Mark("archive", std::string("0x20"));
    Mark("bad", std::string("0x2z"));
    Mark("samba",
         std::string("\0\0\4\0\1\0\0\0\6\0\0\0", 12) + std::string(16, '\0'));
    symlink("hidden", folder_.Native("link").c_str());
    mkfifo(folder_.Native("fifo").c_str(), 0600);
  }

  void Mark(const std::string& name, const std::string& value) {
    folder_.MakeFolder(name);
    if (setxattr(folder_.Native(name).c_str(), "user.DOSATTRIB", value.data(),
                 value.size(), 0) != 0) {
      GTEST_SKIP() << "no user xattrs here: " << errno;
    }
  }

  TempFolder folder_;
};

TEST_F(FolderMarksTest, AsksEachFolderOnceAndHandsTheUnmarkedOnesOn) {
  int listing = open(folder_.Native("").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(listing, 0);
  struct stat listing_stat;
  ASSERT_EQ(fstat(listing, &listing_stat), 0);
  const struct {
    const char* name;
    std::uint32_t attributes;
    bool opened;
  } rows[] = {
      {"plain", 0, true},
      {"hidden", kAttrHidden, false},
      {"system", kAttrSystem, false},
      {"archive", 0, true},
      {"bad", 0, true},
      {"samba", kAttrHidden | kAttrSystem, false},
      // A link has attributes of its own, here none.
      {"link", 0, false},
  };
  for (const auto& row : rows) {
    FolderMarks marks = AskFolderMarks(listing, listing_stat.st_dev, row.name);
    EXPECT_EQ(marks.attributes, row.attributes) << row.name;
    EXPECT_EQ(marks.opened >= 0, row.opened) << row.name;
    if (marks.opened < 0) continue;
    struct stat opened_stat, named_stat;
    ASSERT_EQ(fstat(marks.opened, &opened_stat), 0);
    ASSERT_EQ(fstatat(listing, row.name, &named_stat, 0), 0);
    EXPECT_EQ(opened_stat.st_ino, named_stat.st_ino) << row.name;
    close(marks.opened);
  }
  close(listing);
}

// A FIFO put where a folder was listed is neither opened (which would wait
// for a writer) nor marked.
TEST_F(FolderMarksTest, NeverOpensAFifo) {
  int listing = open(folder_.Native("").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(listing, 0);
  struct stat listing_stat;
  ASSERT_EQ(fstat(listing, &listing_stat), 0);
  FolderMarks marks = AskFolderMarks(listing, listing_stat.st_dev, "fifo");
  EXPECT_EQ(marks.attributes, 0u);
  EXPECT_EQ(marks.opened, -1);
  close(listing);
}

std::set<std::string> FolderPass(TSearchRec& search,
                                 const NativeString& prefix) {
  std::set<std::string> names;
  if (!search.StartSubfolders(prefix)) return names;
  do {
    if ((search.Attr() & kAttrDirectory) != 0) {
      names.insert(std::string(search.Name()));
    }
  } while (search.Step());
  return names;
}

// The folder pass yields what the walk enters, whether it reads the folder
// itself or is served from the file pass's listing.
TEST_F(FolderMarksTest, FolderPassPassesOverMarkedFolders) {
  const std::set<std::string> entered = {"plain", "archive", "bad", "link"};
  NativeString prefix = folder_.Native("", true);
  TSearchRec search;
  EXPECT_EQ(FolderPass(search, prefix), entered);
  search.Close();
  ASSERT_TRUE(search.Start(prefix, Ascii("*"), kAttrAnyFile));
  while (search.Step()) {
  }
  search.Close();
  EXPECT_EQ(FolderPass(search, prefix), entered);
}

}  // namespace
}  // namespace quarvel::platform
