#include "platform/file_batch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::PeHeader;
using quarvel::testing::TempFolder;

int LowestFreeDescriptor() {
  int fd = dup(STDIN_FILENO);
  if (fd >= 0) close(fd);
  return fd;
}

// The batch gets the files of `folder` that `mask` matches, in listing order;
// `names` says which.
class FileBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    batch_ = FileBatch::Create();
    if (!batch_) GTEST_SKIP() << "the system refuses this process an io_uring";
  }

  void AddAll(const char* mask) {
    ASSERT_TRUE(
        search_.Start(folder_.Native("", true), Ascii(mask), kAttrAnyFile));
    do {
      if ((search_.Attr() & kAttrDirectory) != 0) continue;
      names_.emplace_back(search_.Name());
      batch_->Add(search_.Listed());
    } while (search_.Step());
  }

  std::size_t Slot(const std::string& name) const {
    for (std::size_t slot = 0; slot < names_.size(); ++slot) {
      if (names_[slot] == name) return slot;
    }
    ADD_FAILURE() << name << " not listed";
    return 0;
  }

  TempFolder folder_;
  TSearchRec search_;
  std::unique_ptr<FileBatch> batch_;
  std::vector<std::string> names_;
};

// The opens follow the existence test's rules, and a file that changed
// after its listing gets the outcome it would get on its own.
TEST_F(FileBatchTest, OpensAsTheExistenceTestDecides) {
  folder_.Write("plain.exe", PeHeader(0x80, 0x8664));
  folder_.Write("gone.exe", {});
  folder_.Write("target.bin", PeHeader(0x80, 0x014C));
  ASSERT_EQ(symlink("target.bin", folder_.Native("link.exe").c_str()), 0);
  ASSERT_EQ(symlink("absent", folder_.Native("dangling.exe").c_str()), 0);
  ASSERT_EQ(mkfifo(folder_.Native("pipe.exe").c_str(), 0600), 0);
  int free_before = LowestFreeDescriptor();
  AddAll("*.exe");
  ASSERT_EQ(names_.size(), 5u);
  ASSERT_EQ(unlink(folder_.Native("gone.exe").c_str()), 0);
  batch_->OpenAll(batch_->Size());
  struct {
    const char* name;
    BatchOpen open;
  } const rows[] = {
      {"plain.exe", BatchOpen::kOpened}, {"gone.exe", BatchOpen::kMissing},
      {"link.exe", BatchOpen::kOpened},  {"dangling.exe", BatchOpen::kMissing},
      {"pipe.exe", BatchOpen::kMissing},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(batch_->Opened(Slot(row.name)), row.open) << row.name;
  }
  std::uint8_t bytes[2][2];
  BatchRead reads[] = {{Slot("plain.exe"), 0x84, 2, bytes[0], 0},
                       {Slot("link.exe"), 0x84, 2, bytes[1], 0}};
  batch_->ReadAll(reads, 2);
  EXPECT_EQ(reads[0].got, 2u);
  EXPECT_EQ(bytes[0][0] | bytes[0][1] << 8, 0x8664);
  EXPECT_EQ(reads[1].got, 2u);
  EXPECT_EQ(bytes[1][0] | bytes[1][1] << 8, 0x014C);
  batch_->CloseAll();
  search_.Close();
  EXPECT_EQ(LowestFreeDescriptor(), free_before) << "every descriptor closed";
}

TEST_F(FileBatchTest, ReadPastTheEndGetsWhatThereIs) {
  folder_.Write("short.exe", {'M', 'Z', 'x'});
  AddAll("*.exe");
  batch_->OpenAll(1);
  std::uint8_t bytes[4];
  BatchRead reads[] = {{0, 2, 4, bytes, 9}, {0, 0x3C, 4, bytes, 9}};
  batch_->ReadAll(reads, 2);
  EXPECT_EQ(reads[0].got, 1u);
  EXPECT_EQ(reads[1].got, 0u);
  batch_->CloseAll();
}

// Out of descriptors, the files that found none wait for a retry while
// others hold theirs; alone, a file fails as its own open would.
TEST_F(FileBatchTest, NoFreeDescriptorIsARetryUnlessAlone) {
  for (char c = 'a'; c <= 'h'; ++c)
    folder_.Write(std::string(1, c) + ".exe", {});
  AddAll("*.exe");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = LowestFreeDescriptor() + 3;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  batch_->OpenAll(8);
  std::size_t opened = 0, retries = 0;
  for (std::size_t slot = 0; slot < 8; ++slot) {
    opened += batch_->Opened(slot) == BatchOpen::kOpened;
    retries += batch_->Opened(slot) == BatchOpen::kRetry;
  }
  EXPECT_EQ(opened, 3u);
  EXPECT_EQ(retries, 5u);
  batch_->CloseAll();
  tight.rlim_cur = LowestFreeDescriptor();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  batch_->OpenAll(1);
  BatchOpen alone = batch_->Opened(0);
  int error = batch_->Error(0);
  batch_->CloseAll();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(alone, BatchOpen::kFailed);
  EXPECT_EQ(error, EMFILE);
}

}  // namespace
}  // namespace quarvel::platform
