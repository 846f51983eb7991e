#include "platform/file_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dir_search.h"
#include "platform/posix/file_batch_ways.h"
#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::Bytes;
using quarvel::testing::PeHeader;
using quarvel::testing::TempFolder;

// As the probe has it: a file whose first two bytes are "MZ" is read again.
bool ReadsOnAfterMz(const std::uint8_t* bytes, std::size_t got) {
  return got == 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

int LowestFreeDescriptor() {
  int fd = dup(STDIN_FILENO);
  if (fd >= 0) close(fd);
  return fd;
}

// Sets the soft descriptor limit for the test's span and puts it back.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit tight = saved_;
    tight.rlim_cur = soft;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A way of making a batch's steps; the contract is the same for each.
struct Way {
  const char* name;
  std::unique_ptr<FileBatch> (*make)();
};

const Way kWays[] = {
    {"Ring", MakeRingBatch},
    {"Direct", MakeDirectBatch},
};

// The batch keeps the files of a listing that `mask` matches, in listing
// order, while the listing stays open.
class FileBatchTest : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    batch_ = GetParam().make();
    if (!batch_) GTEST_SKIP() << "the system offers this process no such batch";
  }
  void TearDown() override { ForgetAll(); }

  void ForgetAll() {
    if (!batch_) return;
    for (BatchFile& file : files_) {
      if (file.folder >= 0) batch_->Forget(file);
    }
  }

  void KeepAll(const std::string& folder, const char* mask) {
    search_ = std::make_unique<TSearchRec>();
    ASSERT_TRUE(search_->Start(folder, Ascii(mask), kAttrAnyFile));
    do {
      if ((search_->Attr() & kAttrDirectory) != 0) continue;
      files_.emplace_back();
      batch_->Keep(search_->Listed(), files_.back());
      pointers_.push_back(&files_.back());
    } while (search_->Step());
  }

  // The walk leaves the folder of the files kept last.
  void LeaveFolder() { search_.reset(); }

  // Before a test forks a child that makes a batch of its own: a thread of
  // this one could hold a lock there (the sanitizers' allocator's) that the
  // child would never see let go.
  void EndBatch() {
    ForgetAll();
    batch_.reset();
  }

  // Keeps a.exe and b.exe of the folder and opens a.exe, in a step of its
  // own.
  void OpenTheFirstOf(const Bytes& a_bytes, const Bytes& b_bytes,
                      BatchFile*& a, BatchFile*& b) {
    folder_.Write("a.exe", a_bytes);
    folder_.Write("b.exe", b_bytes);
    ASSERT_NO_FATAL_FAILURE(KeepAll(folder_.Native("", true), "*.exe"));
    a = &File("a.exe");
    b = &File("b.exe");
    batch_->StartOpening(&a, 1);
    batch_->FinishOpening(&a, 1);
    ASSERT_EQ(a->opened, BatchOpen::kOpened);
  }

  BatchFile& File(const std::string& name) {
    for (BatchFile& file : files_) {
      if (file.name == name) return file;
    }
    ADD_FAILURE() << name << " not listed";
    return files_.front();
  }

  void OpenAll() {
    batch_->StartOpening(pointers_.data(), pointers_.size());
    batch_->FinishOpening(pointers_.data(), pointers_.size());
  }
  void ReadAll(BatchRead* reads, std::size_t count) {
    batch_->StartReading(reads, count);
    batch_->FinishReading(reads, count);
  }
  // With the closes the batch may leave under way.
  void CloseAll() {
    batch_->CloseAll(pointers_.data(), pointers_.size());
    batch_->FinishClosing();
  }

  TempFolder folder_;
  std::unique_ptr<TSearchRec> search_;
  std::unique_ptr<FileBatch> batch_;
  std::deque<BatchFile> files_;
  std::vector<BatchFile*> pointers_;
};

// The ring's opens give what opening each file on its own gives, its reads
// get the bytes there are, and every descriptor is closed afterwards.
TEST_P(FileBatchTest, OpensReadsAndClosesEveryFile) {
  folder_.Write("plain.exe", PeHeader(0x80, 0x8664));
  folder_.Write("gone.exe", {});
  folder_.Write("short.exe", {'M', 'Z', 'x'});
  folder_.Write("target.bin", PeHeader(0x80, 0x014C));
  ASSERT_EQ(symlink("target.bin", folder_.Native("link.exe").c_str()), 0);
  KeepAll(folder_.Native("", true), "*.exe");
  int free_before = LowestFreeDescriptor();
  ASSERT_EQ(files_.size(), 4u);
  ASSERT_EQ(unlink(folder_.Native("gone.exe").c_str()), 0);
  OpenAll();
  EXPECT_EQ(File("plain.exe").opened, BatchOpen::kOpened);
  EXPECT_EQ(File("gone.exe").opened, BatchOpen::kMissing);
  EXPECT_EQ(File("short.exe").opened, BatchOpen::kOpened);
  EXPECT_EQ(File("link.exe").opened, BatchOpen::kOpened);
  std::uint8_t bytes[4][4];
  BatchRead reads[] = {{&File("plain.exe"), 0x84, 2, bytes[0], 0},
                       {&File("link.exe"), 0x84, 2, bytes[1], 0},
                       {&File("short.exe"), 2, 4, bytes[2], 9},
                       {&File("short.exe"), 0x3C, 4, bytes[3], 9}};
  ReadAll(reads, 4);
  EXPECT_EQ(reads[0].got, 2u);
  EXPECT_EQ(bytes[0][0] | bytes[0][1] << 8, 0x8664);
  EXPECT_EQ(reads[1].got, 2u);
  EXPECT_EQ(bytes[1][0] | bytes[1][1] << 8, 0x014C);
  EXPECT_EQ(reads[2].got, 1u);
  EXPECT_EQ(reads[3].got, 0u);
  CloseAll();
  EXPECT_EQ(LowestFreeDescriptor(), free_before) << "every descriptor closed";
}

// A step large enough that the ring hands it to its crew, where there is
// one: each file gets its own outcome and bytes, a short one its end, one
// gone since its listing is missing, and every descriptor is closed.
TEST_P(FileBatchTest, AStepOfManyFilesGivesEachFileItsOwn) {
  constexpr int kFiles = 48;
  for (int number = 0; number < kFiles; ++number) {
    Bytes bytes = number % 5 == 4 ? Bytes{'M', 'Z'}
                                  : PeHeader(0x80, 0x100 + number);
    folder_.Write("f" + std::to_string(number) + ".exe", bytes);
  }
  KeepAll(folder_.Native("", true), "*.exe");
  ASSERT_EQ(files_.size(), static_cast<std::size_t>(kFiles));
  int free_before = LowestFreeDescriptor();
  ASSERT_EQ(unlink(folder_.Native("f7.exe").c_str()), 0);
  OpenAll();
  std::vector<BatchRead> reads;
  std::vector<std::array<std::uint8_t, 2>> bytes(kFiles);
  for (BatchFile* file : pointers_) {
    int number = std::stoi(file->name.substr(1));
    EXPECT_EQ(file->opened,
              number == 7 ? BatchOpen::kMissing : BatchOpen::kOpened)
        << file->name;
    if (file->opened != BatchOpen::kOpened) continue;
    reads.push_back({file, 0x84, 2, bytes[number].data(), 9});
  }
  ReadAll(reads.data(), reads.size());
  for (const BatchRead& read : reads) {
    int number = std::stoi(read.file->name.substr(1));
    if (number % 5 == 4) {
      EXPECT_EQ(read.got, 0u) << read.file->name;
      continue;
    }
    ASSERT_EQ(read.got, 2u) << read.file->name;
    EXPECT_EQ(read.bytes[0] | read.bytes[1] << 8, 0x100 + number);
  }
  CloseAll();
  EXPECT_EQ(LowestFreeDescriptor(), free_before) << "every descriptor closed";
}

// A round's closes may be left under way beside the next opening, where
// the files of two steps fit in the batch's quarter of the descriptors, but
// never past the next CloseAll: the descriptors held never come to three
// rounds' files (a few are left to spare for what another thread of the
// process may hold for a moment), and FinishClosing frees every one.
TEST_P(FileBatchTest, ClosesUnderWayHoldNoMoreThanOneRoundsDescriptors) {
  constexpr int kFiles = 48;
  for (int number = 0; number < kFiles; ++number) {
    folder_.Write("f" + std::to_string(number) + ".exe", PeHeader(0x80, 0x14c));
  }
  KeepAll(folder_.Native("", true), "*.exe");
  int free_before = LowestFreeDescriptor();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    OpenAll();
    for (BatchFile* file : pointers_) {
      ASSERT_EQ(file->opened, BatchOpen::kOpened) << file->name;
      EXPECT_LT(file->handle, free_before + 2 * kFiles + kFiles / 2)
          << file->name;
    }
    batch_->CloseAll(pointers_.data(), pointers_.size());
  }
  batch_->FinishClosing();
  EXPECT_EQ(LowestFreeDescriptor(), free_before) << "every descriptor closed";
}

// A FIFO renamed over a listed file, with a writer that has written nothing
// or a header: the batch neither waits for the writer nor takes its bytes,
// as pread, which refuses a FIFO, would not; it reads nothing of it.
TEST_P(FileBatchTest, AFifoPutInAFilesPlaceIsNeitherWaitedForNorRead) {
  const quarvel::testing::Bytes held = PeHeader(0x80, 0x8664);
  // Alone, and among enough files that a step of them is shared out.
  for (int others : {0, 31}) {
    for (bool holding : {false, true}) {
      SCOPED_TRACE(std::to_string(others) + " others, " +
                   (holding ? "holding a header" : "empty"));
      folder_.Write("a.exe", PeHeader(0x80, 0x014C));
      for (int number = 0; number < others; ++number) {
        folder_.Write("f" + std::to_string(number) + ".exe",
                      PeHeader(0x80, 0x014C));
      }
      KeepAll(folder_.Native("", true), "*.exe");
      std::string fifo = folder_.Native("fifo");
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      int writer_read_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      ASSERT_GE(writer, 0);
      if (holding) {
        ASSERT_EQ(write(writer, held.data(), held.size()),
                  static_cast<ssize_t>(held.size()));
      }
      ASSERT_EQ(std::rename(fifo.c_str(), folder_.Native("a.exe").c_str()), 0);
      OpenAll();
      std::vector<BatchRead> reads;
      std::vector<std::array<std::uint8_t, 2>> bytes(pointers_.size());
      for (std::size_t i = 0; i < pointers_.size(); ++i) {
        ASSERT_EQ(pointers_[i]->opened, BatchOpen::kOpened);
        reads.push_back({pointers_[i], 0, 2, bytes[i].data(), 9});
      }
      auto start = std::chrono::steady_clock::now();
      ReadAll(reads.data(), reads.size());
      EXPECT_LT(std::chrono::steady_clock::now() - start,
                std::chrono::milliseconds(400))
          << "less than a waiting ring read's timeout";
      for (const BatchRead& read : reads) {
        EXPECT_EQ(read.got, read.file->name == "a.exe" ? 0u : 2u)
            << read.file->name;
      }
      std::vector<std::uint8_t> left(held.size() + 1);
      ssize_t still = ::read(writer_read_end, left.data(), left.size());
      EXPECT_EQ(still, holding ? static_cast<ssize_t>(held.size()) : -1);
      CloseAll();
      close(writer);
      close(writer_read_end);
      ForgetAll();
      files_.clear();
      pointers_.clear();
      unlink(folder_.Native("a.exe").c_str());
    }
  }
}

// A file's record is used again for a later file once the earlier one is
// probed: its first read made with its open still asks whether it is a
// regular file, so a FIFO renamed over it is not read from the ring.
TEST_P(FileBatchTest, AFifoInAReusedRecordIsNotReadWithItsOpen) {
  const quarvel::testing::Bytes held = PeHeader(0x80, 0x8664);
  constexpr int kFiles = 32;
  for (int number = 0; number < kFiles; ++number) {
    folder_.Write("f" + std::to_string(number) + ".exe",
                  PeHeader(0x80, 0x014C));
  }
  // One round's opens with their first reads; the reads not made with
  // them are made on their own, as the round's read step would.
  auto round = [&](std::vector<std::array<std::uint8_t, 2>>& bytes) {
    std::vector<BatchRead> reads;
    for (std::size_t i = 0; i < pointers_.size(); ++i) {
      reads.push_back({pointers_[i], 0, 2, bytes[i].data(), 9});
    }
    batch_->StartOpeningToRead(pointers_.data(), reads.data(),
                               pointers_.size(), ReadsOnAfterMz);
    batch_->FinishOpening(pointers_.data(), pointers_.size());
    std::vector<BatchRead> rest;
    for (const BatchRead& read : reads) {
      if (!read.made) rest.push_back(read);
    }
    if (!rest.empty()) ReadAll(rest.data(), rest.size());
    for (const BatchRead& read : rest) {
      for (BatchRead& made : reads) {
        if (made.file == read.file) made.got = read.got;
      }
    }
    CloseAll();
    return reads;
  };
  KeepAll(folder_.Native("", true), "*.exe");
  std::vector<std::array<std::uint8_t, 2>> bytes(pointers_.size());
  round(bytes);
  // The same records, for the same names, the first now a FIFO.
  LeaveFolder();
  for (BatchFile& file : files_) batch_->Forget(file);
  std::string fifo = folder_.Native("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer_read_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, held.data(), held.size()),
            static_cast<ssize_t>(held.size()));
  search_ = std::make_unique<TSearchRec>();
  ASSERT_TRUE(search_->Start(folder_.Native("", true), Ascii("*.exe"),
                             kAttrAnyFile));
  std::size_t next = 0;
  do {
    if ((search_->Attr() & kAttrDirectory) != 0) continue;
    batch_->Keep(search_->Listed(), files_[next++]);
  } while (search_->Step());
  ASSERT_EQ(next, files_.size());
  std::string first = files_[0].name;
  ASSERT_EQ(std::rename(fifo.c_str(), folder_.Native(first).c_str()), 0);
  std::vector<BatchRead> reads = round(bytes);
  for (const BatchRead& read : reads) {
    EXPECT_EQ(read.got, read.file->name == first ? 0u : 2u) << read.file->name;
  }
  std::vector<std::uint8_t> left(held.size() + 1);
  EXPECT_EQ(::read(writer_read_end, left.data(), left.size()),
            static_cast<ssize_t>(held.size()))
      << "the FIFO's bytes left to its reader";
  close(writer);
  close(writer_read_end);
}

// A file whose read with its open is its last may be closed with it, and
// holds no descriptor from then on; one that is read again keeps its own,
// and the later read gets its bytes. The closes leave none open.
TEST_P(FileBatchTest, OnlyAFileReadAgainKeepsADescriptorAfterItsOpen) {
  constexpr int kFiles = 48;
  for (int number = 0; number < kFiles; ++number) {
    folder_.Write("f" + std::to_string(number) + ".exe",
                  number % 3 == 0 ? PeHeader(0x80, 0x8664)
                                  : Bytes{'E', 'L', 'F', '!'});
  }
  KeepAll(folder_.Native("", true), "*.exe");
  const int lowest = LowestFreeDescriptor();
  std::vector<std::array<std::uint8_t, 4>> bytes(pointers_.size());
  std::vector<BatchRead> reads;
  for (std::size_t i = 0; i < pointers_.size(); ++i) {
    reads.push_back({pointers_[i], 0, 2, bytes[i].data(), 9});
  }
  batch_->StartOpeningToRead(pointers_.data(), reads.data(), pointers_.size(),
                             ReadsOnAfterMz);
  batch_->FinishOpening(pointers_.data(), pointers_.size());
  std::vector<BatchRead> again;
  for (BatchRead& read : reads) {
    SCOPED_TRACE(read.file->name);
    ASSERT_EQ(read.file->opened, BatchOpen::kOpened);
    if (!read.made) {
      ASSERT_GE(read.file->handle, 0);
      ReadAll(&read, 1);
    }
    ASSERT_EQ(read.got, 2u);
    bool mz = ReadsOnAfterMz(read.bytes, read.got);
    EXPECT_EQ(read.bytes[0], mz ? 'M' : 'E');
    if (!mz) continue;
    ASSERT_GE(read.file->handle, 0) << "closed with a read to come";
    again.push_back({read.file, 0x3C, 4, read.bytes, 9});
  }
  ReadAll(again.data(), again.size());
  for (const BatchRead& read : again) {
    EXPECT_EQ(read.got, 4u) << read.file->name;
    EXPECT_EQ(read.bytes[0], 0x80) << read.file->name;
  }
  CloseAll();
  EXPECT_EQ(LowestFreeDescriptor(), lowest);
}

// Files opened with their first reads while a round's reads are under way:
// each read, of either step, gets its own file's bytes.
TEST_P(FileBatchTest, FilesOpenedToReadBesideAReadingGetTheirOwnBytes) {
  constexpr int kFiles = 64;
  for (int number = 0; number < kFiles; ++number) {
    folder_.Write("f" + std::to_string(number) + ".exe",
                  PeHeader(0x80, static_cast<std::uint16_t>(0x100 + number)));
  }
  KeepAll(folder_.Native("", true), "*.exe");
  ASSERT_EQ(pointers_.size(), static_cast<std::size_t>(kFiles));
  BatchFile* const* first = pointers_.data();
  BatchFile* const* second = first + kFiles / 2;
  std::size_t half = kFiles / 2;
  batch_->StartOpening(first, half);
  batch_->FinishOpening(first, half);
  std::vector<std::array<std::uint8_t, 2>> bytes(kFiles);
  std::vector<BatchRead> reads;
  for (std::size_t i = 0; i < pointers_.size(); ++i) {
    reads.push_back({pointers_[i], i < half ? 0x84 : 0, 2, bytes[i].data(), 9});
  }
  batch_->StartReading(reads.data(), half);
  batch_->StartOpeningToRead(second, reads.data() + half, half,
                             ReadsOnAfterMz);
  batch_->FinishOpening(second, half);
  batch_->FinishReading(reads.data(), half);
  for (std::size_t i = half; i < pointers_.size(); ++i) {
    if (!reads[i].made) ReadAll(&reads[i], 1);
  }
  for (std::size_t i = 0; i < pointers_.size(); ++i) {
    SCOPED_TRACE(pointers_[i]->name);
    ASSERT_EQ(reads[i].got, 2u);
    if (i < half) {
      int number = std::stoi(std::string(pointers_[i]->name.substr(1)));
      EXPECT_EQ(bytes[i][0] | bytes[i][1] << 8, 0x100 + number);
    } else {
      EXPECT_EQ(bytes[i][0], 'M');
    }
  }
  CloseAll();
}

// A read that waits for its data stays under way while other files are
// opened, and gets its bytes.
TEST_P(FileBatchTest, AReadStaysUnderWayWhileFilesAreOpened) {
  BatchFile* a = nullptr;
  BatchFile* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(
      OpenTheFirstOf(PeHeader(0x80, 0x8664), PeHeader(0x80, 0x014C), a, b));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(
        posix_fadvise(static_cast<int>(a->handle), 0, 0, POSIX_FADV_DONTNEED),
        0);
    std::uint8_t bytes[2] = {};
    BatchRead read{a, 0x84, 2, bytes, 0};
    batch_->StartReading(&read, 1);
    batch_->StartOpening(&b, 1);
    batch_->FinishOpening(&b, 1);
    EXPECT_EQ(b->opened, BatchOpen::kOpened);
    batch_->FinishReading(&read, 1);
    batch_->CloseAll(&b, 1);
    EXPECT_EQ(read.got, 2u);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 0x8664);
  }
  batch_->CloseAll(&a, 1);
}

// Out of descriptors, the files from the first that found none on wait for
// another step, holding nothing; the first never does. With a few free,
// which files take them is the order the opens are made in: the ring's own,
// or the threads'.
TEST_P(FileBatchTest, NoFreeDescriptorIsARetry) {
  for (char c = 'a'; c <= 'h'; ++c) {
    folder_.Write(std::string(1, c) + ".exe", {});
  }
  KeepAll(folder_.Native("", true), "*.exe");
  int free_before = LowestFreeDescriptor();
  for (int free : {3, 1}) {
    SCOPED_TRACE(free);
    {
      DescriptorLimit limit(free_before + free);
      OpenAll();
    }
    std::size_t opened = 0;
    while (opened < pointers_.size() &&
           pointers_[opened]->opened == BatchOpen::kOpened) {
      ++opened;
    }
    EXPECT_GE(opened, 1u) << "the first is opened";
    EXPECT_LE(opened, static_cast<std::size_t>(free));
    for (std::size_t i = opened; i < pointers_.size(); ++i) {
      EXPECT_EQ(pointers_[i]->opened, BatchOpen::kRetry) << i;
      EXPECT_EQ(pointers_[i]->handle, -1) << i;
    }
    CloseAll();
    EXPECT_EQ(LowestFreeDescriptor(), free_before) << "every descriptor closed";
  }
}

// With no descriptor free at all, a batch gives its own up for the first
// file and goes on one file at a time: a file kept while the walk went
// deeper is opened later than one at a time opens it, when the walk may
// hold every descriptor but the batch's.
TEST_P(FileBatchTest, NoDescriptorFreeAtAllCostsTheBatchItsOwn) {
  for (char c = 'a'; c <= 'c'; ++c) {
    folder_.Write(std::string(1, c) + ".exe", {});
  }
  KeepAll(folder_.Native("", true), "*.exe");
  std::size_t capacity = batch_->Capacity();
  {
    DescriptorLimit limit(LowestFreeDescriptor());
    OpenAll();
  }
  EXPECT_GT(capacity, 1u);
  BatchFile& first = *pointers_.front();
  EXPECT_EQ(first.opened, BatchOpen::kOpened)
      << "the batch's own descriptor went to the first file";
  EXPECT_EQ(batch_->Capacity(), 1u);
  EXPECT_EQ(pointers_.back()->opened, BatchOpen::kRetry);
  CloseAll();
}

// The first file of a step that finds no descriptor free while a file of
// an earlier step holds one waits for another step too, and the batch keeps
// what it has: closing that file frees a descriptor.
TEST_P(FileBatchTest, AFirstFileWaitsWhileAnEarlierOneIsOpen) {
  BatchFile* a = nullptr;
  BatchFile* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTheFirstOf({}, {}, a, b));
  std::size_t capacity = batch_->Capacity();
  {
    DescriptorLimit limit(LowestFreeDescriptor());
    batch_->StartOpening(&b, 1);
    batch_->FinishOpening(&b, 1);
    EXPECT_EQ(b->opened, BatchOpen::kRetry);
    EXPECT_EQ(b->handle, -1);
    batch_->CloseAll(&a, 1);
    batch_->StartOpening(&b, 1);
    batch_->FinishOpening(&b, 1);
    EXPECT_EQ(b->opened, BatchOpen::kOpened);
  }
  EXPECT_EQ(batch_->Capacity(), capacity);
  batch_->CloseAll(&b, 1);
}

// A kept file keeps its folder open after the search that listed it is
// done, and once the last file is let go the folder is closed.
TEST_P(FileBatchTest, AKeptFileKeepsItsFolderOpen) {
  folder_.Write("a.exe", PeHeader(0x80, 0x8664));
  folder_.Write("b.exe", {});
  KeepAll(folder_.Native("", true), "*.exe");
  EXPECT_EQ(batch_->FoldersKept(), 0u) << "the search still has it";
  LeaveFolder();
  EXPECT_EQ(batch_->FoldersKept(), 1u);
  OpenAll();
  std::uint8_t bytes[2];
  BatchRead read{&File("a.exe"), 0x84, 2, bytes, 0};
  ReadAll(&read, 1);
  EXPECT_EQ(read.got, 2u);
  CloseAll();
  auto folder = static_cast<int>(File("a.exe").folder);
  batch_->Forget(File("a.exe"));
  EXPECT_EQ(batch_->FoldersKept(), 1u);
  batch_->Forget(File("b.exe"));
  EXPECT_EQ(batch_->FoldersKept(), 0u);
  EndBatch();
  EXPECT_EQ(fcntl(folder, F_GETFD), -1)
      << "the folder closed, by the batch's end at the latest";
}

// Folders let go while the batch lives are closed with a later step's
// closes, not kept open to its end: a walk through many folders holds no
// more of them than a step's worth. Fewer are let go than a crew takes on
// their own (16), so that only the later step, a step of closes of files
// of its own, can take them.
TEST_P(FileBatchTest, FoldersLetGoAreClosedWithALaterStepsCloses) {
  constexpr int kFolders = 10;
  constexpr int kLaterFiles = 20;
  // A folder's number may be taken again by the later step's own opens.
  std::vector<std::pair<int, ino_t>> folders;
  for (int number = 0; number < kFolders; ++number) {
    std::string name = "d" + std::to_string(number);
    folder_.Write(name + "/a.exe", PeHeader(0x80, 0x14c));
    KeepAll(folder_.Native(name, true), "*.exe");
    LeaveFolder();
    auto folder = static_cast<int>(files_.back().folder);
    struct stat status{};
    ASSERT_EQ(fstat(folder, &status), 0);
    folders.emplace_back(folder, status.st_ino);
  }
  OpenAll();
  CloseAll();
  ForgetAll();
  files_.clear();
  pointers_.clear();
  for (int number = 0; number < kLaterFiles; ++number) {
    folder_.Write("later/f" + std::to_string(number) + ".exe",
                  PeHeader(0x80, 0x14c));
  }
  KeepAll(folder_.Native("later", true), "*.exe");
  OpenAll();
  CloseAll();
  batch_->FinishClosing();
  for (const auto& [folder, inode] : folders) {
    struct stat status{};
    EXPECT_TRUE(fstat(folder, &status) != 0 || status.st_ino != inode)
        << "folder " << folder << " closed";
  }
}

// Probes the kept files, as the batched driver would, by letting them go.
struct LettingGo {
  static void Probe(void* keeper) {
    auto& letting_go = *static_cast<LettingGo*>(keeper);
    letting_go.probe();
    ++letting_go.asked;
  }
  std::function<void()> probe;
  int asked = 0;
};

// A folder's open that finds no descriptor free takes the batch's, and has
// the files kept in folders the walk has left probed first, so that their
// folders go too; from then on each step is made one file at a time.
TEST_P(FileBatchTest, AFolderThatFindsNoDescriptorTakesTheBatchs) {
  folder_.Write("kept/a.exe", {});
  folder_.Write("sub/a.exe", {});
  KeepAll(folder_.Native("kept", true), "*.exe");
  LeaveFolder();
  LettingGo keeper{[this] { ForgetAll(); }};
  batch_->SetKeeper({&LettingGo::Probe, &keeper});
  TSearchRec search;
  {
    DescriptorLimit limit(LowestFreeDescriptor());
    EXPECT_TRUE(
        search.Start(folder_.Native("sub", true), Ascii("*"), kAttrAnyFile));
  }
  EXPECT_EQ(keeper.asked, 1);
  EXPECT_EQ(batch_->FoldersKept(), 0u);
  EXPECT_EQ(batch_->Capacity(), 1u);
  batch_->SetKeeper({});
  files_.clear();
  pointers_.clear();
  folder_.Write("next/b.exe", PeHeader(0x80, 0x8664));
  KeepAll(folder_.Native("next", true), "b.exe");
  OpenAll();
  ASSERT_EQ(File("b.exe").opened, BatchOpen::kOpened) << "one at a time";
  std::uint8_t bytes[2];
  BatchRead read{&File("b.exe"), 0x84, 2, bytes, 0};
  ReadAll(&read, 1);
  EXPECT_EQ(read.got, 2u);
  CloseAll();
}

// Files on a file system that does not simply store data are probed on
// their own; the question is the folder's file system's, not the file's.
TEST_P(FileBatchTest, FilesOutsideStoredDataAreProbedAlone) {
  folder_.Write("a.exe", {});
  KeepAll(folder_.Native("", true), "*.exe");
  EXPECT_FALSE(File("a.exe").alone);
  KeepAll("/proc/self/", "stat");
  EXPECT_TRUE(File("stat").alone);
}

// What a terminal put in a listed file's place came to, in a child
// process whose controlling terminal has input typed ahead on it: the
// child's exit code.
enum TerminalOutcome {
  kNothingTaken,
  kNoTerminal,
  kNotOpened,
  kWaited,
  kBytesRead,
  kInputGone,
};

// In a session of its own, with the terminal of `master` as its controlling
// terminal: keeps the listed file a.exe of `folder`, renames a node of the
// controlling terminal's numbers (5, 0) over it, and has a batch of its own
// open and read it.
int ProbeTheControllingTerminal(const Way& way, const std::string& folder,
                                int master) {
  std::string terminal = ptsname(master);
  if (setsid() < 0) return kNoTerminal;
  int own = open(terminal.c_str(), O_RDWR | O_NONBLOCK);
  if (own < 0 || ioctl(own, TIOCSCTTY, 0) != 0) return kNoTerminal;
  std::unique_ptr<FileBatch> batch = way.make();
  TSearchRec search;
  if (!batch || !search.Start(folder, Ascii("a.exe"), kAttrAnyFile)) {
    return kNoTerminal;
  }
  BatchFile file;
  batch->Keep(search.Listed(), file);
  std::string node = folder + "node";
  if (mknod(node.c_str(), S_IFCHR | 0600, makedev(5, 0)) != 0 ||
      std::rename(node.c_str(), (folder + "a.exe").c_str()) != 0) {
    return kNoTerminal;
  }
  BatchFile* files[] = {&file};
  batch->StartOpening(files, 1);
  batch->FinishOpening(files, 1);
  if (file.opened != BatchOpen::kOpened) return kNotOpened;
  std::uint8_t bytes[2];
  BatchRead read{&file, 0, 2, bytes, 9};
  auto start = std::chrono::steady_clock::now();
  batch->StartReading(&read, 1);
  batch->FinishReading(&read, 1);
  bool waited =
      std::chrono::steady_clock::now() - start > std::chrono::milliseconds(400);
  batch->CloseAll(files, 1);
  batch->Forget(file);
  char left[64];
  bool input_left = ::read(own, left, sizeof left) > 0;
  if (read.got != 0) return kBytesRead;
  if (waited) return kWaited;
  return input_left ? kNothingTaken : kInputGone;
}

// A terminal's node renamed over a listed file, with input typed ahead on
// it: pread refuses a terminal, and so the batch neither takes the input nor
// waits for more; it reads nothing of it.
TEST_P(FileBatchTest, ATerminalPutInAFilesPlaceIsNeitherWaitedForNorRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char typed[] = "MZ typed ahead\n";
  ASSERT_EQ(write(master, typed, sizeof typed - 1),
            static_cast<ssize_t>(sizeof typed - 1));
  folder_.Write("a.exe", PeHeader(0x80, 0x014C));
  std::string folder = folder_.Native("", true);
  EndBatch();
  pid_t child = fork();
  if (child == 0) {
    _exit(ProbeTheControllingTerminal(GetParam(), folder, master));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoTerminal) {
    GTEST_SKIP() << "no terminal of its own to be had";
  }
  EXPECT_EQ(WEXITSTATUS(status), kNothingTaken);
}

// As nobody, in a child of its own: opens every file of `folder` through a
// batch of its own and gives, in listing order, a letter per outcome (o
// opened, m missing, f failed, r retry), then "=" when every descriptor was
// closed once the batch was done, or "!" when one was left.
std::string OpenAllAsNobody(const Way& way, const std::string& folder) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string outcomes;
    if (setresgid(65534, 65534, 65534) == 0 &&
        setresuid(65534, 65534, 65534) == 0) {
      TSearchRec search;
      bool listed = search.Start(folder, Ascii("*"), kAttrAnyFile);
      int free_before = LowestFreeDescriptor();
      std::unique_ptr<FileBatch> batch = way.make();
      std::deque<BatchFile> files;
      std::vector<BatchFile*> pointers;
      if (batch && listed) {
        do {
          if ((search.Attr() & kAttrDirectory) != 0) continue;
          files.emplace_back();
          batch->Keep(search.Listed(), files.back());
          pointers.push_back(&files.back());
        } while (search.Step());
        batch->StartOpening(pointers.data(), pointers.size());
        batch->FinishOpening(pointers.data(), pointers.size());
        for (BatchFile* file : pointers) {
          outcomes.push_back("omfr"[static_cast<int>(file->opened)]);
        }
        batch->CloseAll(pointers.data(), pointers.size());
        for (BatchFile& file : files) batch->Forget(file);
        batch.reset();
        outcomes.push_back(LowestFreeDescriptor() == free_before ? '=' : '!');
      }
    }
    ssize_t written = write(pipe_ends[1], outcomes.data(), outcomes.size());
    _exit(written < 0);
  }
  close(pipe_ends[1]);
  std::string outcomes;
  char buffer[64];
  ssize_t got;
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
    outcomes.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);
  return outcomes;
}

// An opening ends at the first file that cannot be opened: the files before
// it have their outcome, and every file after it is left unopened, holding
// no descriptor, for a later step if the run goes on. Enough files that
// some of those opens are under way when the failure is met.
TEST_P(FileBatchTest, AnOpeningEndsAtTheFirstFileThatCannotBeOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0755), 0);
  constexpr int kFiles = 64;
  for (int number = 0; number < kFiles; ++number) {
    folder_.Write("f" + std::to_string(number) + ".exe",
                  PeHeader(0x80, 0x8664));
  }
  std::vector<std::string> order;
  KeepAll(folder_.Native("", true), "*");
  for (const BatchFile& file : files_) order.push_back(file.name);
  EndBatch();
  files_.clear();
  LeaveFolder();
  ASSERT_EQ(chmod(folder_.Native(order[2]).c_str(), 0), 0);
  EXPECT_EQ(OpenAllAsNobody(GetParam(), folder_.Native("", true)),
            "oof" + std::string(kFiles - 3, 'r') + "=");
}

INSTANTIATE_TEST_SUITE_P(Ways, FileBatchTest, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& way) {
                           return std::string(way.param.name);
                         });

std::size_t ThreadsOfThisProcess() {
  std::size_t threads = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    threads += entry.is_directory();
  }
  return threads;
}

// In a child of its own, as a user that runs nothing else, with a process
// limit that lets it start `more` threads: whether the batch of threads
// came to nothing and left nothing, no thread, no descriptor.
bool StartsNoBatchWithRoomFor(rlim_t more) {
  pid_t child = fork();
  if (child == 0) {
    constexpr uid_t kIdle = 61'234;
    rlimit limit{1 + more, 1 + more};
    if (setresgid(kIdle, kIdle, kIdle) != 0 ||
        setresuid(kIdle, kIdle, kIdle) != 0 ||
        setrlimit(RLIMIT_NPROC, &limit) != 0) {
      _exit(2);
    }
    int free_before = LowestFreeDescriptor();
    std::unique_ptr<FileBatch> batch = MakeDirectBatch();
    _exit(batch == nullptr && ThreadsOfThisProcess() == 1 &&
                  LowestFreeDescriptor() == free_before
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Threads that cannot all be started, none or only some, leave no batch:
// the files are probed one at a time.
TEST(MakeDirectBatch, ThreadsThatCannotAllBeStartedLeaveNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take a user of its own";
  for (rlim_t more : {0, 2}) {
    EXPECT_TRUE(StartsNoBatchWithRoomFor(more)) << more << " threads allowed";
  }
}

}  // namespace
}  // namespace quarvel::platform
