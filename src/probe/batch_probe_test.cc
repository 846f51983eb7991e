#include "probe/batch_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "support/temp_folder.h"

namespace quarvel {
namespace {

using platform::BatchOpen;
using platform::BatchRead;
using testing::Bytes;
using testing::PeHeader;

// A batch of files held in memory, each with the outcome its open is to
// have; it keeps every read asked of it.
struct FakeFile {
  std::string name;
  BatchOpen open;
  Bytes bytes;
};

class FakeBatch : public platform::FileBatch {
 public:
  explicit FakeBatch(std::vector<FakeFile> files) : files_(std::move(files)) {}

  std::size_t Capacity() const override { return files_.size(); }
  std::size_t Size() const override { return files_.size() - first_; }
  void Add(const platform::ListedFile*) override {}
  void OpenAll(std::size_t count) override {
    EXPECT_EQ(open_, 0u) << "every file closed before the next batch";
    opened_.assign(count, false);
    for (std::size_t slot = 0; slot < count; ++slot) {
      opened_[slot] = File(slot).open == BatchOpen::kOpened;
      open_ += opened_[slot];
    }
    count_ = count;
  }
  BatchOpen Opened(std::size_t slot) const override {
    BatchOpen open = File(slot).open;
    return open == BatchOpen::kRetry && count_ == 1 ? BatchOpen::kFailed : open;
  }
  int Error(std::size_t slot) const override {
    return 100 + static_cast<int>(slot);
  }
  void ReadAll(BatchRead* reads, std::size_t count) override {
    for (std::size_t k = 0; k < count; ++k) {
      BatchRead& read = reads[k];
      EXPECT_TRUE(opened_[read.slot]) << "read of a file not open";
      const Bytes& bytes = File(read.slot).bytes;
      read.got = 0;
      if (read.position < static_cast<std::int64_t>(bytes.size())) {
        read.got = std::min(
            read.size, bytes.size() - static_cast<std::size_t>(read.position));
        std::copy_n(bytes.begin() + read.position, read.got, read.bytes);
      }
      reads_.push_back(File(read.slot).name + "@" +
                       std::to_string(read.position) + "+" +
                       std::to_string(read.size));
    }
    ++read_calls_;
  }
  void CloseAll() override { open_ = 0; }
  void Retire(std::size_t count) override { first_ += count; }

  const std::vector<std::string>& reads() const { return reads_; }
  int read_calls() const { return read_calls_; }
  std::size_t open() const { return open_; }

 private:
  const FakeFile& File(std::size_t slot) const { return files_[first_ + slot]; }

  std::vector<FakeFile> files_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::vector<bool> opened_;
  std::size_t open_ = 0;
  std::vector<std::string> reads_;
  int read_calls_ = 0;
};

// Each step is one call for every file that needs it, and each file is asked
// for the three fields only as far as its bytes lead.
TEST(BatchProbe, EachStepIsOneCallForAllFiles) {
  FakeBatch batch({
      {"x64", BatchOpen::kOpened, PeHeader(0x80, 0x8664)},
      {"text", BatchOpen::kOpened, Bytes{'h', 'i'}},
      {"i386", BatchOpen::kOpened, PeHeader(0x40, 0x014C)},
      {"gone", BatchOpen::kMissing, {}},
  });
  BatchProbe probe(batch);
  ASSERT_EQ(probe.Run(4), 4u);
  const TMachineKind kinds[] = {mk64Bit, mkUnknown, mk32Bit, mkUnknown};
  for (std::size_t slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(probe.Outcome(slot).kind, kinds[slot]) << slot;
    EXPECT_FALSE(probe.Outcome(slot).open_failed) << slot;
  }
  EXPECT_EQ(batch.read_calls(), 3);
  EXPECT_EQ(batch.reads(), (std::vector<std::string>{
                               "x64@0+2", "text@0+2", "i386@0+2", "x64@60+4",
                               "i386@60+4", "x64@132+2", "i386@68+2"}));
  EXPECT_EQ(batch.open(), 0u);
}

TEST(BatchProbe, AFailedOpenIsAnOutcomeThatRaisesWhenReported) {
  FakeBatch batch({
      {"x64", BatchOpen::kOpened, PeHeader(0x80, 0x8664)},
      {"locked", BatchOpen::kFailed, {}},
  });
  BatchProbe probe(batch);
  ASSERT_EQ(probe.Run(2), 2u);
  EXPECT_TRUE(probe.Outcome(1).open_failed);
  EXPECT_EQ(probe.Outcome(1).error, 101);
  EXPECT_EQ(VerdictOf(platform::Ascii("x64"), probe.Outcome(0)), mk64Bit);
  EXPECT_THROW(VerdictOf(platform::Ascii("locked"), probe.Outcome(1)),
               EFOpenError);
}

// Files from the first that found no descriptor on are probed again; the
// ones before it keep their outcome.
TEST(BatchProbe, FilesFromTheFirstRetryWaitForAnotherRun) {
  FakeBatch batch({
      {"a", BatchOpen::kOpened, PeHeader(0x80, 0x014C)},
      {"b", BatchOpen::kRetry, PeHeader(0x80, 0x8664)},
      {"c", BatchOpen::kOpened, PeHeader(0x80, 0x0200)},
  });
  BatchProbe probe(batch);
  ASSERT_EQ(probe.Run(3), 1u);
  EXPECT_EQ(probe.Outcome(0).kind, mk32Bit);
  EXPECT_EQ(batch.reads().size(), 3u) << "only the settled file is read";
  EXPECT_EQ(batch.open(), 0u);
  batch.Retire(1);
  // Alone, a file that finds no descriptor fails as it would on its own.
  ASSERT_EQ(probe.Run(1), 1u);
  EXPECT_TRUE(probe.Outcome(0).open_failed);
}

}  // namespace
}  // namespace quarvel
