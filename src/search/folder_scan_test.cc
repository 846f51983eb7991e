#include "search/folder_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_name_parts.h"
#include "support/temp_folder.h"

namespace quarvel {
namespace {

using platform::NativeString;
using testing::TempFolder;

// Keeps the paths it is handed, and checks that the end of the walk comes
// once, after every file.
class Recorder : public FileVisitor {
 public:
  void Visit(const NativeString& path, const platform::ListedFile*) override {
    EXPECT_EQ(walks_ended, 0) << "a file after the end of the walk";
    paths.push_back(path);
  }
  void EndOfWalk() override { ++walks_ended; }

  std::vector<NativeString> paths;
  int walks_ended = 0;
};

// The paths the scan hands on, in order, with the folder's own prefix taken
// off and the platform's delimiter shown as "/".
class Walk {
 public:
  explicit Walk(const TempFolder& folder) : prefix_(folder.Native("", true)) {}

  std::vector<std::string> Of(const std::string& mask, bool recurse,
                              const NativeString& prefix) {
    Recorder recorder;
    ProcessFileSpec(prefix + platform::Ascii(mask), recurse, recorder);
    EXPECT_EQ(recorder.walks_ended, 1) << "the walk ended once";
    std::vector<std::string> seen;
    for (const NativeString& path : recorder.paths) {
      seen.push_back(Shown(path, prefix));
    }
    return seen;
  }
  std::vector<std::string> Of(const std::string& mask, bool recurse) {
    return Of(mask, recurse, prefix_);
  }
  std::set<std::string> SetOf(const std::string& mask, bool recurse) {
    std::vector<std::string> seen = Of(mask, recurse);
    return {seen.begin(), seen.end()};
  }

  const NativeString& Prefix() const { return prefix_; }

 private:
  static std::string Shown(const NativeString& path,
                           const NativeString& prefix) {
    EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0) << "prefix kept";
    std::string shown;
    for (std::size_t i = prefix.size(); i < path.size(); ++i) {
      bool delimiter = path[i] == platform::kFolderDelimiter;
      shown.push_back(delimiter ? '/' : static_cast<char>(path[i]));
    }
    return shown;
  }

  NativeString prefix_;
};

// One file per folder, so that the order the system lists a folder in does
// not matter: a folder's file comes before its subfolders' files, and each
// subfolder is walked whole before the next.
TEST(ScanFolder, WalksDepthFirstFilesBeforeSubfolders) {
  TempFolder folder;
  folder.Write("top.exe", {});
  folder.Write("a/a.exe", {});
  folder.Write("a/deep/deep.exe", {});
  folder.Write("b/b.exe", {});
  std::vector<std::string> seen = Walk(folder).Of("*.exe", true);
  const std::vector<std::string> a_first = {"top.exe", "a/a.exe",
                                            "a/deep/deep.exe", "b/b.exe"};
  const std::vector<std::string> b_first = {"top.exe", "b/b.exe", "a/a.exe",
                                            "a/deep/deep.exe"};
  EXPECT_TRUE(seen == a_first || seen == b_first)
      << ::testing::PrintToString(seen);
}

TEST(ScanFolder, WithoutRecursionOnlyTheFolderItself) {
  TempFolder folder;
  folder.Write("top.exe", {});
  folder.Write("a/a.exe", {});
  EXPECT_EQ(Walk(folder).Of("*.exe", false),
            std::vector<std::string>{"top.exe"});
}

// The mask picks files only: a folder it matches is neither reported nor
// skipped, and one it does not match is still walked.
TEST(ScanFolder, MaskAppliesToFilesOnly) {
  TempFolder folder;
  folder.Write("x.exe/in.exe", {});
  folder.Write("other/in.exe", {});
  folder.Write("other/in.dll", {});
  EXPECT_EQ(Walk(folder).SetOf("*.exe", true),
            (std::set<std::string>{"x.exe/in.exe", "other/in.exe"}));
}

TEST(ScanFolder, DotAndDotDotAreNeitherFilesNorEntered) {
  TempFolder folder;
  folder.Write("a.exe", {});
  folder.Write("sub/b.exe", {});
  EXPECT_EQ(Walk(folder).SetOf("*", true),
            (std::set<std::string>{"a.exe", "sub/b.exe"}));
}

TEST(ScanFolder, HiddenFoldersAreNotEnteredButHiddenFilesAreReported) {
  TempFolder folder;
  std::string hidden = folder.MakeHiddenFolder("hid");
  folder.Write(hidden + "/in.exe", {});
  folder.Write(hidden + "/inner/in.exe", {});
  folder.Write("shown/in.exe", {});
  EXPECT_EQ(Walk(folder).SetOf("*.exe", true),
            (std::set<std::string>{"shown/in.exe"}));
}

// Nothing is normalised: a prefix that climbs out and back in stays in the
// paths as it was given.
TEST(ScanFolder, PrefixStaysAsGiven) {
  TempFolder folder;
  folder.Write("sub/in.exe", {});
  folder.MakeFolder("other");
  Walk walk(folder);
  NativeString climbing = folder.Native("other", true) + platform::Ascii("..");
  climbing.push_back(platform::kFolderDelimiter);
  climbing += platform::Ascii("sub");
  climbing.push_back(platform::kFolderDelimiter);
  EXPECT_EQ(walk.Of("*.exe", true, climbing),
            std::vector<std::string>{"in.exe"});
}

TEST(ScanFolder, NothingMatchedAndNoSuchFolderHandOnNothing) {
  TempFolder folder;
  folder.Write("a.dll", {});
  Walk walk(folder);
  EXPECT_TRUE(walk.Of("*.exe", true).empty());
  EXPECT_TRUE(walk.Of("*.exe", true, folder.Native("absent", true)).empty());
}

// A failure of the action leaves the walk at once, through every level, and
// the visitor hears of the end of the walk.
TEST(ScanFolder, FailureOfTheActionEndsTheWalk) {
  TempFolder folder;
  folder.Write("a/b/c/deep.exe", {});
  folder.Write("a/b/c/d/deeper.exe", {});
  struct Failing : FileVisitor {
    void Visit(const NativeString&, const platform::ListedFile*) override {
      ++calls;
      throw std::runtime_error("stop");
    }
    void EndOfWalk() override { ++ends; }
    int calls = 0;
    int ends = 0;
  } failing;
  NativeString spec = folder.Native("", true) + platform::Ascii("*.exe");
  EXPECT_THROW(ProcessFileSpec(spec, true, failing), std::runtime_error);
  EXPECT_EQ(failing.calls, 1);
  EXPECT_EQ(failing.ends, 1);
}

// Keeps what the walk tells it in order: "list" before each search starts,
// and each file's path below the folder; raises at the listing numbered
// `raise_at` (from 1), if any.
class Listings : public FileVisitor {
 public:
  Listings(const NativeString& prefix, int raise_at)
      : prefix_(prefix), raise_at_(raise_at) {}
  void Visit(const NativeString& path, const platform::ListedFile*) override {
    NativeString below = path.substr(prefix_.size());
    std::replace(below.begin(), below.end(), platform::kFolderDelimiter,
                 static_cast<platform::NativeChar>('/'));
    events.emplace_back(below.begin(), below.end());
  }
  void BeforeListing() override {
    events.push_back("list");
    if (++listings_ == raise_at_) throw std::runtime_error("stop");
  }
  void EndOfWalk() override { ++ends; }

  std::vector<std::string> events;
  int ends = 0;

 private:
  NativeString prefix_;
  int raise_at_;
  int listings_ = 0;
};

// The visitor hears of every search before it starts, the file pass's and
// the folder pass's, so that it may settle the files it keeps before the
// walk lists on; one that raises there ends the walk before that listing.
TEST(ScanFolder, TheVisitorHearsOfEachListingBeforeItStarts) {
  TempFolder folder;
  folder.Write("a.exe", {});
  folder.Write("sub/b.exe", {});
  struct Row {
    bool recurse;
    int raise_at;
    std::vector<std::string> events;
  };
  const Row rows[] = {
      {false, 0, {"list", "a.exe"}},
      {true, 0, {"list", "a.exe", "list", "list", "sub/b.exe", "list"}},
      {true, 1, {"list"}},
      {true, 2, {"list", "a.exe", "list"}},
      {true, 3, {"list", "a.exe", "list", "list"}},
  };
  NativeString prefix = folder.Native("", true);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "recurse " << row.recurse
                                      << ", raising at " << row.raise_at);
    Listings listings(prefix, row.raise_at);
    NativeString spec = prefix + platform::Ascii("*.exe");
    if (row.raise_at == 0) {
      ProcessFileSpec(spec, row.recurse, listings);
    } else {
      EXPECT_THROW(ProcessFileSpec(spec, row.recurse, listings),
                   std::runtime_error);
    }
    EXPECT_EQ(listings.events, row.events);
    EXPECT_EQ(listings.ends, 1);
  }
}

}  // namespace
}  // namespace quarvel
