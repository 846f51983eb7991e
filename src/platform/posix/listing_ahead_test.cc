#include "platform/posix/listing_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/dir_search.h"
#include "platform/posix/spare_descriptor.h"
#include "search/folder_scan.h"
#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::TempFolder;

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  DIR* open = opendir("/proc/self/fd");
  while (readdir(open) != nullptr) ++count;
  closedir(open);
  return count;
}

// The subfolders of a folder's listing, by name, with their positions.
std::map<std::string, std::size_t> Subfolders(const FolderListing& listing) {
  std::map<std::string, std::size_t> found;
  std::size_t position = 0;
  for (std::size_t c = 0; c < listing.chunks.size(); ++c) {
    for (std::size_t at = 0; at < listing.sizes[c]; ++position) {
      const auto* record =
          reinterpret_cast<const dirent64*>(listing.chunks[c].get() + at);
      at += record->d_reclen;
      if (record->d_type == DT_DIR && record->d_name[0] != '.') {
        found[record->d_name] = position;
      }
    }
  }
  return found;
}

// A folder the test opens as the walk would, with `count` subfolders.
class ListingAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ahead_ = ListingAhead::Get();
    if (ahead_ == nullptr) GTEST_SKIP() << "no listers here";
    for (int i = 0; i < 12; ++i) {
      std::string name = "s" + std::to_string(i);
      folder_.MakeFolder(name);
      folder_.Write(name + "/f.exe", {'M', 'Z'});
    }
    folder_.MakeFolder("s0/inner");
    top_ = open(folder_.Native("").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top_, 0);
    struct stat top_stat;
    ASSERT_EQ(fstat(top_, &top_stat), 0);
    id_ = {top_stat.st_dev, top_stat.st_ino};
  }

  void TearDown() override {
    if (top_ >= 0) close(top_);
    ListingAhead::End();
  }

  AheadFolder* AdoptTop() {
    return ahead_->Adopt(top_, id_, folder_.Native("", true).size(), {});
  }

  TempFolder folder_;
  ListingAhead* ahead_ = nullptr;
  int top_ = -1;
  FolderId id_{};
};

TEST_F(ListingAheadTest, HandsEachSubfolderOverAsTheWalkWouldFindIt) {
  AheadFolder* top = AdoptTop();
  if (top == nullptr) GTEST_SKIP() << "not listed ahead on this file system";
  FolderListing listing = ahead_->TakeListing(top);
  EXPECT_TRUE(listing.whole);
  std::map<std::string, std::size_t> subfolders = Subfolders(listing);
  ASSERT_EQ(subfolders.size(), 12u);
  ASSERT_EQ(std::filesystem::remove_all(folder_.Path() / "s11"), 2u);
  ahead_->ListBelow(top);
  for (const auto& [name, position] : subfolders) {
    AheadFolder* subfolder = ahead_->SubfolderAt(top, position);
    ASSERT_NE(subfolder, nullptr) << name;
    ClaimedFolder claimed = ahead_->Claim(subfolder);
    if (name == "s11") {
      EXPECT_EQ(claimed.outcome, ClaimedFolder::Outcome::kStartFails);
      continue;
    }
    ASSERT_EQ(claimed.outcome, ClaimedFolder::Outcome::kListed) << name;
    struct stat opened, by_name;
    ASSERT_EQ(fstat(claimed.fd, &opened), 0);
    ASSERT_EQ(stat(folder_.Native(name).c_str(), &by_name), 0);
    EXPECT_EQ(opened.st_ino, by_name.st_ino) << name;
    FolderListing below = ahead_->TakeListing(subfolder);
    EXPECT_TRUE(below.whole) << name;
    EXPECT_EQ(Subfolders(below).size(), name == "s0" ? 1u : 0u) << name;
    ahead_->Leave(subfolder);
    close(claimed.fd);
  }
  ahead_->Leave(top);
}

// What the listers hold goes with the folder the walk leaves, and at once
// when an open finds no descriptor free: no descriptor stays behind.
TEST_F(ListingAheadTest, GivesItsDescriptorsBackWhenTheWalkLeavesOrRunsShort) {
  std::size_t before = OpenDescriptors();
  for (bool run_short : {false, true}) {
    AheadFolder* top = AdoptTop();
    if (top == nullptr) GTEST_SKIP() << "not listed ahead on this file system";
    ahead_->TakeListing(top);
    ahead_->ListBelow(top);
    for (int wait = 0; wait < 200 && OpenDescriptors() == before; ++wait) {
      usleep(1000);
    }
    if (run_short) {
      EXPECT_TRUE(FreedSpareFor(EMFILE));
      EXPECT_EQ(OpenDescriptors(), before);
      EXPECT_EQ(ListingAhead::Get(), nullptr);
    }
    ahead_->Leave(top);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// Asks, where the probe asks, whether the walk's searches until the next
// ask meet only what was listed ahead: "+" yes, "-" no.
class AskingVisitor : public FileVisitor {
 public:
  void Visit(const NativeString&, const ListedFile*) override {}
  void BeforeListing() override {
    answers.push_back(TSearchRec::MeetsOnlyListedAhead() ? '+' : '-');
  }
  std::string answers;
};

// The answers, in no order, as the walk's order is the listing's: no for
// the top's file pass, which the walk opens itself, and for every search
// that meets a link or goes into a folder that holds one, whose target
// the walk asks of itself.
TEST(MeetsOnlyListedAheadTest, OnlyWhereEveryFolderMetWasListedAhead) {
  if (ListingAhead::Get() == nullptr) GTEST_SKIP() << "no listers here";
  struct Row {
    const char* name;
    std::function<void(TempFolder&)> link;
    std::string answers;
  };
  const Row rows[] = {
      {"no link", [](TempFolder&) {}, "-+++++"},
      {"a link in a subfolder",
       [](TempFolder& folder) {
         ASSERT_EQ(symlink("b.exe", folder.Native("s1/l.exe").c_str()), 0);
       },
       "---+++"},
      {"a link in the top",
       [](TempFolder& folder) {
         ASSERT_EQ(symlink("a.exe", folder.Native("l.exe").c_str()), 0);
       },
       "------"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder folder;
    folder.Write("a.exe", {'M', 'Z'});
    folder.MakeFolder("s1");
    folder.Write("s1/b.exe", {'M', 'Z'});
    folder.MakeFolder("s2");
    row.link(folder);
    AskingVisitor asking;
    ProcessFileSpec(folder.Native("*"), true, asking);
    std::sort(asking.answers.begin(), asking.answers.end());
    std::string expected = row.answers;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asking.answers, expected);
  }
}

// Counts the files the walk meets.
class CountingVisitor : public FileVisitor {
 public:
  void Visit(const NativeString&, const ListedFile*) override { ++files; }
  std::size_t files = 0;
};

// Listers that list folders of many subfolders side by side record no more
// of them than their bound: the walk lists the rest itself, and meets every
// file. Checked builds hold the bound with an abort.
TEST(ListingAheadBoundTest, FoldersOfManySubfoldersListedSideBySide) {
  if (ListingAhead::Get() == nullptr) GTEST_SKIP() << "no listers here";
  TempFolder folder;
  std::size_t expected = 0;
  for (int p = 0; p < 3; ++p) {
    std::string parent = "p" + std::to_string(p);
    folder.Write(parent + "/a.exe", {'M', 'Z'});
    ++expected;
    for (int d = 0; d < 2100; ++d) {
      std::string below = parent + "/d" + std::to_string(d);
      folder.MakeFolder(below);
      if (d % 700 == 0) {
        folder.Write(below + "/b.exe", {'M', 'Z'});
        ++expected;
      }
    }
  }
  CountingVisitor counting;
  ProcessFileSpec(folder.Native("*.exe"), true, counting);
  EXPECT_EQ(counting.files, expected);
}

}  // namespace
}  // namespace quarvel::platform
