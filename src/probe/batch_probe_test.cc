#include "probe/batch_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/exception.h"
#include "support/temp_folder.h"

namespace quarvel {
namespace {

using platform::BatchFile;
using platform::BatchOpen;
using platform::BatchRead;
using testing::Bytes;
using testing::PeHeader;

// A file the fake batch holds in memory: the outcome of each of its opens in
// turn (the last one repeats), its bytes, whether it is to be probed on its
// own, and the folder it was listed in.
struct FakeFile {
  std::string name;
  std::vector<BatchOpen> opens;
  Bytes bytes;
  bool alone = false;
  int folder = 0;
};

// A batch over files held in memory, handed out in the order they were
// scripted; it keeps every step and read asked of it and checks that the
// driver reads only files that are open, holds no more open than a step may,
// opens no file twice while it is open, leaves none open and lets every kept
// file go. A folder counts as kept for its files once a file of another
// folder comes, as when the walk has left it. As a ring does, an opening
// ends at a file that failed, and the files after it are left unopened.
class FakeBatch : public platform::FileBatch {
 public:
  FakeBatch(std::size_t capacity, std::vector<FakeFile> files)
      : capacity_(capacity), files_(std::move(files)) {}
  ~FakeBatch() override {
    EXPECT_EQ(open_, 0u) << "every file closed";
    EXPECT_TRUE(holds_.empty()) << "every kept file let go";
    EXPECT_EQ(keeper_.keeper, nullptr) << "the keeper let go";
  }

  std::size_t Capacity() const override { return capacity_; }
  void SetKeeper(const platform::FileKeeper& keeper) override {
    keeper_ = keeper;
  }
  void Keep(const platform::ListedFile*, BatchFile& file) override {
    file.folder = static_cast<std::intptr_t>(kept_);
    file.name = platform::Ascii(files_[kept_].name);
    file.alone = files_[kept_].alone;
    walk_at_ = files_[kept_].folder;
    ++holds_[walk_at_];
    ++kept_;
  }
  void Forget(BatchFile& file) override {
    auto folder = holds_.find(Script(file).folder);
    ASSERT_NE(folder, holds_.end()) << "a file let go twice";
    if (--folder->second == 0) holds_.erase(folder);
  }
  std::size_t FoldersKept() const override {
    return holds_.size() - holds_.count(walk_at_);
  }
  std::size_t OpeningsAtOnce() const override { return most_openings_; }
  bool MayOpenBeside(BatchFile* const*, std::size_t) const override {
    return most_openings_ > 1 && queued_.size() < most_openings_;
  }
  bool OpeningDone() override { return step_done_; }
  // As a ring's crew does: waits, closes what the opening opened, and
  // leaves every file of it kRetry.
  void GiveOpeningUp(BatchFile* const* files, std::size_t count) override {
    EXPECT_EQ(count, queued_.front()) << "the oldest opening under way";
    queued_.erase(queued_.begin());
    for (std::size_t i = 0; i < count; ++i) {
      given_up_.push_back(Script(*files[i]).name);
      open_ -= files[i]->handle >= 0;
      files[i]->handle = -1;
      files[i]->opened = BatchOpen::kRetry;
    }
  }
  void StartOpening(BatchFile* const* files, std::size_t count) override {
    EXPECT_TRUE(queued_.empty() || most_openings_ > 1)
        << "one opening at a time";
    EXPECT_LT(queued_.size(), most_openings_) << "no more openings at once";
    queued_.push_back(count);
    most_under_way_ = std::max(most_under_way_, queued_.size());
    opening_ = count;
    EXPECT_LE(open_ + count, std::max<std::size_t>(capacity_, 1));
    bool others_open = open_ > 0;
    steps_.emplace_back();
    for (std::size_t i = 0; i < count; ++i) {
      BatchFile& file = *files[i];
      EXPECT_LT(file.handle, 0) << "opened again while open";
      FakeFile& fake = Script(file);
      steps_.back() += (i ? " " : "") + fake.name;
      file.opened = fake.opens.front();
      if (fake.opens.size() > 1) fake.opens.erase(fake.opens.begin());
      EXPECT_FALSE(i == 0 && !others_open && file.opened == BatchOpen::kRetry)
          << "the first file of a step waits only for files open";
      file.error = 100 + static_cast<int>(file.folder);
      file.handle = file.opened == BatchOpen::kOpened ? 1 : -1;
      open_ += file.handle >= 0;
    }
  }
  // Where it reads with the opens, as a crew does: the files from the
  // first on, up to one not opened.
  void StartOpeningToRead(BatchFile* const* files, BatchRead* reads,
                          std::size_t count, platform::ReadsOn) override {
    StartOpening(files, count);
    if (!reads_with_opens_) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (files[i]->opened != BatchOpen::kOpened) break;
      EXPECT_EQ(reads[i].file, files[i]) << "a read of another file";
      Read(reads[i]);
      reads[i].made = true;
    }
  }
  void FinishOpening(BatchFile* const* files, std::size_t count) override {
    ASSERT_FALSE(queued_.empty()) << "an opening under way";
    EXPECT_EQ(count, queued_.front()) << "the oldest opening under way";
    queued_.erase(queued_.begin());
    opening_ = 0;
    if (give_up_at_finish_) capacity_ = 1;
    bool ended = false;
    for (std::size_t i = 0; i < count; ++i) {
      BatchFile& file = *files[i];
      if (ended) {
        cancelled_.push_back(Script(file).name);
        open_ -= file.handle >= 0;
        file.handle = -1;
        file.opened = BatchOpen::kRetry;
      }
      ended = ended || file.opened == BatchOpen::kFailed ||
              file.opened == BatchOpen::kRetry;
    }
  }
  void StartReading(BatchRead* reads, std::size_t count) override {
    EXPECT_TRUE(queued_.empty() || most_openings_ > 1)
        << "a read while files open";
    EXPECT_EQ(reading_, 0u) << "one reading at a time";
    reading_ = count;
    for (std::size_t k = 0; k < count; ++k) Read(reads[k]);
    ++read_calls_;
  }
  bool StepDone() override { return step_done_; }
  void FinishReading(BatchRead*, std::size_t count) override {
    EXPECT_EQ(count, reading_) << "the reading that was started";
    EXPECT_TRUE(queued_.empty() || most_openings_ > 1)
        << "a reading finished while files open";
    reading_ = 0;
  }
  void CloseAll(BatchFile* const* files, std::size_t count) override {
    EXPECT_EQ(reading_, 0u) << "a close while a reading is under way";
    EXPECT_TRUE(queued_.empty() || most_openings_ > 1)
        << "a close while an opening is under way";
    for (std::size_t i = 0; i < count; ++i) {
      if (files[i]->handle < 0) continue;
      files[i]->handle = -1;
      --open_;
    }
  }

  void set_capacity(std::size_t capacity) { capacity_ = capacity; }
  // Lets up to `most` openings be under way at once, queued.
  void set_most_openings(std::size_t most) { most_openings_ = most; }
  std::size_t most_under_way() const { return most_under_way_; }
  // The files of openings given up.
  const std::vector<std::string>& given_up() const { return given_up_; }
  void set_reads_with_opens(bool reads) { reads_with_opens_ = reads; }
  // Whether a step under way is done whenever the driver asks.
  void set_step_done(bool done) { step_done_ = done; }
  // The next opening finished costs the batch its own descriptor.
  void give_up_at_finish() { give_up_at_finish_ = true; }
  const platform::FileKeeper& keeper() const { return keeper_; }
  const std::vector<std::string>& steps() const { return steps_; }
  const std::vector<std::string>& reads() const { return reads_; }
  // The files whose open an opening gave up after one that failed.
  const std::vector<std::string>& cancelled() const { return cancelled_; }
  // The files read, each once, in the order first read.
  std::vector<std::string> files_read() const {
    std::vector<std::string> names;
    for (const std::string& read : reads_) {
      std::string name = read.substr(0, read.find('@'));
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
      }
    }
    return names;
  }
  int read_calls() const { return read_calls_; }
  std::size_t open() const { return open_; }

 private:
  void Read(BatchRead& read) {
    EXPECT_GE(read.file->handle, 0) << "read of a file not open";
    const Bytes& bytes = Script(*read.file).bytes;
    read.got = 0;
    if (read.position < static_cast<std::int64_t>(bytes.size())) {
      read.got = std::min(
          read.size, bytes.size() - static_cast<std::size_t>(read.position));
      std::copy_n(bytes.begin() + read.position, read.got, read.bytes);
    }
    reads_.push_back(Script(*read.file).name + "@" +
                     std::to_string(read.position) + "+" +
                     std::to_string(read.size));
  }
  FakeFile& Script(const BatchFile& file) {
    return files_[static_cast<std::size_t>(file.folder)];
  }

  std::size_t capacity_;
  std::vector<FakeFile> files_;
  std::size_t kept_ = 0;
  std::map<int, int> holds_;  // kept files by folder
  int walk_at_ = 0;
  platform::FileKeeper keeper_;
  std::size_t open_ = 0;
  std::size_t opening_ = 0;
  std::vector<std::size_t> queued_;  // the openings under way, oldest first
  std::size_t most_openings_ = 1;
  std::size_t most_under_way_ = 0;
  std::vector<std::string> given_up_;
  std::size_t reading_ = 0;
  bool step_done_ = true;
  bool give_up_at_finish_ = false;
  bool reads_with_opens_ = false;
  std::vector<std::string> steps_;
  std::vector<std::string> reads_;
  std::vector<std::string> cancelled_;
  int read_calls_ = 0;
};

// What the driver handed on: each file's path and verdict.
using HandedOn = std::pair<platform::NativeString, TMachineKind>;

// Raised by the recorder's output where its write fails.
struct WriteFailed {};

// Takes each file as the reporter does: a failed open raises there. Its
// output is, as the console's, a line of the path, two spaces, the label
// (1 to 6 bytes) and two bytes of line end, gathered in a buffer of 128 bytes,
// or written out at every line end; or it has no bound, as an output that has
// written. A write that fails raises after the line that made it.
class Recorder : public ProbedFileSink {
 public:
  enum class Output { kWritten, kBuffered, kEachLine };
  static constexpr std::size_t kBuffer = 128;

  void Probed(const platform::NativeString& path,
              const ProbeOutcome& outcome) override {
    TMachineKind kind = VerdictOf(path, outcome);
    if (lines.size() == raise_at) throw WriteFailed();
    lines.emplace_back(path, kind);
    if (lines.size() == behind_fails_at + 1) steps_when_failed = batch_steps();
    static constexpr std::size_t kLabelBytes[] = {1, 6, 6, 4, 6};
    buffered_ += path.size() + 2 + kLabelBytes[kind] + 2;
    if (output == Output::kWritten ||
        (output == Output::kBuffered && buffered_ < kBuffer)) {
      return;
    }
    buffered_ = output == Output::kBuffered ? buffered_ % kBuffer : 0;
    if (writes_fail) throw WriteFailed();
    output = Output::kWritten;
  }
  std::size_t BytesBeforeWrite() override {
    switch (output) {
      case Output::kWritten:
        return kNoBound;
      case Output::kBuffered:
        return kBuffer - buffered_;
      case Output::kEachLine:
        break;
    }
    return 0;
  }
  std::size_t MostLineBytes(const platform::NativeString& path) override {
    return path.size() + 2 + 6 + 2;
  }
  void LookBehind() override {
    if (lines.size() > behind_fails_at) {
      behind_seen = true;
      throw WriteFailed();
    }
  }
  void CatchUp() override {
    ++catch_ups;
    LookBehind();
  }

  std::vector<HandedOn> lines;
  Output output = Output::kWritten;
  bool writes_fail = false;
  std::size_t raise_at = SIZE_MAX;  // the line whose write fails, if any
  // The line whose write behind the driver fails, told from the next look
  // on; the batch's opens and reads so far when it was handed on.
  std::size_t behind_fails_at = SIZE_MAX;
  bool behind_seen = false;
  std::function<std::size_t()> batch_steps = [] { return 0; };
  std::size_t steps_when_failed = 0;
  int catch_ups = 0;

 private:
  std::size_t buffered_ = 0;
};

struct Driver {
  Driver(std::size_t capacity, std::vector<FakeFile> files,
         std::size_t most_openings = 1) {
    auto owned = std::make_unique<FakeBatch>(capacity, std::move(files));
    owned->set_most_openings(most_openings);
    batch = owned.get();
    probe = std::make_unique<BatchProbe>(std::move(owned), recorder);
    recorder.batch_steps = [batch = batch] {
      return batch->steps().size() + batch->reads().size();
    };
  }
  void Add(const std::string& name) {
    probe->Add(platform::Ascii(name), nullptr);
  }

  FakeBatch* batch;
  Recorder recorder;
  std::unique_ptr<BatchProbe> probe;
};

FakeFile Pe(const std::string& name, std::uint16_t machine, int folder = 0) {
  return {name, {BatchOpen::kOpened}, PeHeader(0x80, machine), false, folder};
}

HandedOn Line(const std::string& name, TMachineKind kind) {
  return {platform::Ascii(name), kind};
}

// Each step is one call for every file that needs it, and each file is asked
// for the three fields only as far as its bytes lead.
TEST(BatchProbe, EachStepIsOneCallForAllFiles) {
  Driver driver(8, {Pe("x64", 0x8664),
                    {"text", {BatchOpen::kOpened}, Bytes{'h', 'i'}},
                    Pe("i386", 0x014C),
                    {"gone", {BatchOpen::kMissing}, {}}});
  for (const char* name : {"x64", "text", "i386", "gone"}) driver.Add(name);
  driver.probe->Flush();
  EXPECT_EQ(
      driver.recorder.lines,
      (std::vector<HandedOn>{Line("x64", mk64Bit), Line("text", mkUnknown),
                             Line("i386", mk32Bit), Line("gone", mkUnknown)}));
  EXPECT_EQ(driver.batch->steps(),
            (std::vector<std::string>{"x64 text i386 gone"}));
  EXPECT_EQ(driver.batch->read_calls(), 3);
  EXPECT_EQ(
      driver.batch->reads(),
      (std::vector<std::string>{"x64@0+2", "text@0+2", "i386@0+2", "x64@60+4",
                                "i386@60+4", "x64@132+2", "i386@132+2"}));
  EXPECT_EQ(driver.batch->open(), 0u);
}

// The files after one whose open failed are closed unread: one at a time,
// the run would have ended before they were opened.
TEST(BatchProbe, NothingAfterAFailedOpenIsRead) {
  Driver driver(4, {Pe("a", 0x8664),
                    {"locked", {BatchOpen::kFailed}, {}},
                    Pe("c", 0x014C),
                    Pe("d", 0x014C)});
  for (const char* name : {"a", "locked", "c"}) driver.Add(name);
  EXPECT_THROW(driver.Add("d"), EFOpenError);
  EXPECT_EQ(driver.recorder.lines, (std::vector<HandedOn>{Line("a", mk64Bit)}));
  EXPECT_EQ(driver.batch->reads(),
            (std::vector<std::string>{"a@0+2", "a@60+4", "a@132+2"}));
  EXPECT_EQ(driver.batch->open(), 0u);
}

// A batch that reads a round's files with their opens saves the round its
// first read step, and changes nothing else: the same verdicts, the same
// reads, and still none of a file after one whose open failed.
TEST(BatchProbe, FirstReadsMadeWithTheOpensAreTheRoundsFirstStep) {
  struct Row {
    std::vector<FakeFile> files;
    std::vector<HandedOn> lines;
    std::vector<std::string> reads;
    int read_calls;  // where the batch reads with the opens
  };
  const Row rows[] = {
      {{Pe("x64", 0x8664),
        {"text", {BatchOpen::kOpened}, Bytes{'h', 'i'}},
        Pe("i386", 0x014C),
        {"gone", {BatchOpen::kMissing}, {}}},
       {Line("x64", mk64Bit), Line("text", mkUnknown), Line("i386", mk32Bit),
        Line("gone", mkUnknown)},
       {"x64@0+2", "text@0+2", "i386@0+2", "x64@60+4", "i386@60+4",
        "x64@132+2", "i386@132+2"},
       2},
      {{Pe("a", 0x8664),
        {"locked", {BatchOpen::kFailed}, {}},
        Pe("c", 0x014C)},
       {Line("a", mk64Bit)},
       {"a@0+2", "a@60+4", "a@132+2"},
       2},
  };
  for (const Row& row : rows) {
    for (bool with_opens : {false, true}) {
      SCOPED_TRACE(row.files[0].name + (with_opens ? ", read with the opens"
                                                    : ", read in steps"));
      Driver driver(8, row.files);
      driver.batch->set_reads_with_opens(with_opens);
      try {
        for (const FakeFile& file : row.files) driver.Add(file.name);
        driver.probe->Flush();
      } catch (const EFOpenError&) {
      }
      EXPECT_EQ(driver.recorder.lines, row.lines);
      EXPECT_EQ(driver.batch->reads(), row.reads);
      EXPECT_EQ(driver.batch->read_calls(), row.read_calls + !with_opens);
      EXPECT_EQ(driver.batch->open(), 0u);
    }
  }
}

// A step whose later files found no descriptor shrinks the limit below the
// number still waiting while the listing goes on: every file is still probed
// once, in order, and no step holds more than the new limit. A round starts
// opening once half the limit waits.
TEST(BatchProbe, ALimitShrunkBelowTheFilesWaitingIsKept) {
  std::vector<FakeFile> files;
  for (int i = 0; i < 10; ++i)
    files.push_back(Pe("f" + std::to_string(i), 0x8664));
  files[2].opens = {BatchOpen::kRetry, BatchOpen::kOpened};
  files[3].opens = {BatchOpen::kRetry, BatchOpen::kOpened};
  Driver driver(8, files);
  std::vector<HandedOn> expected;
  for (const FakeFile& file : files) {
    driver.Add(file.name);
    expected.push_back(Line(file.name, mk64Bit));
  }
  driver.probe->Flush();
  EXPECT_EQ(driver.recorder.lines, expected);
  EXPECT_EQ(driver.batch->steps(),
            (std::vector<std::string>{"f0 f1 f2 f3", "f2 f3", "f4 f5", "f6 f7",
                                      "f8", "f9"}));
}

// The first file of a step that finds no descriptor free while files of
// the round under way hold theirs waits for them to be probed and closed,
// and is opened again in a step of its own.
TEST(BatchProbe, AFirstFileWaitsForTheFilesOpenBeforeIt) {
  std::vector<FakeFile> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(Pe("f" + std::to_string(i), 0x8664));
  }
  files[4].opens = {BatchOpen::kRetry, BatchOpen::kOpened};
  Driver driver(8, files);
  driver.batch->set_step_done(false);
  std::vector<HandedOn> expected;
  for (const FakeFile& file : files) {
    driver.Add(file.name);
    expected.push_back(Line(file.name, mk64Bit));
  }
  driver.probe->SettleOpens();
  driver.probe->Flush();
  EXPECT_EQ(driver.recorder.lines, expected);
  EXPECT_EQ(driver.batch->steps(),
            (std::vector<std::string>{"f0 f1 f2 f3", "f4 f5", "f4 f5"}));
  EXPECT_EQ(driver.batch->open(), 0u);
}

// When the batch gives its descriptor up while files wait, the rest go one
// at a time.
TEST(BatchProbe, ABatchDownToOneFileProbesOneAtATime) {
  Driver driver(
      8, {Pe("a", 0x8664), Pe("b", 0x8664), Pe("c", 0x8664), Pe("d", 0x8664)});
  driver.Add("a");
  driver.Add("b");
  driver.Add("c");
  driver.batch->set_capacity(1);
  driver.Add("d");
  driver.probe->Flush();
  EXPECT_EQ(driver.batch->steps(),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(driver.recorder.lines.size(), 4u);
}

// Files of many folders share a step, and a folder kept open for files that
// wait after the walk has left it takes a file's room: with two files under
// way, the two folders the walk has left fill a batch of four, and the round
// is finished although its step is not done yet.
TEST(BatchProbe, AStepSpansFoldersAndAKeptFolderTakesAFilesRoom) {
  std::vector<FakeFile> files = {Pe("a1", 0x8664, 0), Pe("b1", 0x8664, 1),
                                 Pe("b2", 0x8664, 1), Pe("c1", 0x8664, 2),
                                 Pe("c2", 0x8664, 2), Pe("c3", 0x8664, 2)};
  Driver driver(4, files);
  driver.batch->set_step_done(false);
  for (const char* name : {"a1", "b1", "b2"}) driver.Add(name);
  EXPECT_EQ(driver.recorder.lines.size(), 0u);
  driver.Add("c1");
  EXPECT_EQ(driver.recorder.lines.size(), 2u);
  for (const char* name : {"c2", "c3"}) driver.Add(name);
  driver.probe->Flush();
  EXPECT_EQ(driver.batch->steps(),
            (std::vector<std::string>{"a1 b1", "b2 c1 c2", "c3"}));
  EXPECT_EQ(driver.recorder.lines.size(), 6u);
}

// Asked for the descriptors of the folders it keeps, the driver probes and
// hands on every waiting file there and then.
TEST(BatchProbe, AKeeperAskedForItsFoldersProbesEveryWaitingFile) {
  Driver driver(8, {Pe("a", 0x8664, 0), Pe("b", 0x014C, 1)});
  driver.Add("a");
  driver.Add("b");
  const platform::FileKeeper& keeper = driver.batch->keeper();
  ASSERT_NE(keeper.probe_every_kept_file, nullptr);
  keeper.probe_every_kept_file(keeper.keeper);
  EXPECT_EQ(driver.recorder.lines,
            (std::vector<HandedOn>{Line("a", mk64Bit), Line("b", mk32Bit)}));
  EXPECT_EQ(driver.batch->steps(), (std::vector<std::string>{"a b"}));
}

// A step finished while the walk lists on that costs the batch its own
// descriptor is followed by every waiting file probed, so that the walk goes
// on holding no more descriptors than one at a time.
TEST(BatchProbe, GivenUpWhileTheWalkListsOnEveryWaitingFileIsProbed) {
  std::vector<FakeFile> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back(Pe("f" + std::to_string(i), 0x8664, i / 4));
  }
  Driver driver(8, files);
  driver.batch->give_up_at_finish();
  for (const FakeFile& file : files) driver.Add(file.name);
  EXPECT_EQ(driver.recorder.lines.size(), 5u);
  EXPECT_EQ(driver.batch->steps(),
            (std::vector<std::string>{"f0 f1 f2 f3", "f4"}));
}

TEST(BatchProbe, AFileToBeProbedAloneHasAStepOfItsOwn) {
  std::vector<FakeFile> files = {Pe("a", 0x8664), Pe("b", 0x8664),
                                 Pe("proc", 0x8664), Pe("d", 0x8664)};
  files[2].alone = true;
  Driver driver(4, files);
  for (const FakeFile& file : files) driver.Add(file.name);
  driver.probe->Flush();
  EXPECT_EQ(driver.batch->steps(),
            (std::vector<std::string>{"a b", "proc", "d"}));
}

// Before the walk lists on, every waiting file has its open's outcome: a
// file that cannot be opened ends the run there, with the files before it
// read and handed on, the opens after it given up, and nothing after it
// read.
TEST(BatchProbe, AFileThatCannotBeOpenedEndsTheRunBeforeTheNextListing) {
  Driver driver(
      8,
      {Pe("a", 0x8664), {"locked", {BatchOpen::kFailed}, {}}, Pe("c", 0x014C)});
  for (const char* name : {"a", "locked", "c"}) driver.Add(name);
  EXPECT_TRUE(driver.recorder.lines.empty()) << "no round yet";
  EXPECT_THROW(driver.probe->SettleOpens(), EFOpenError);
  EXPECT_EQ(driver.recorder.lines, (std::vector<HandedOn>{Line("a", mk64Bit)}));
  EXPECT_EQ(driver.batch->steps(), (std::vector<std::string>{"a locked c"}));
  EXPECT_EQ(driver.batch->cancelled(), (std::vector<std::string>{"c"}));
  EXPECT_EQ(driver.batch->files_read(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(driver.batch->open(), 0u);
}

// While the walk passes searches of folders listed ahead, the files that
// came since the last point (every half of the bound) are opened beside it
// at the next point, and their opens taken at the one after, or as soon as
// the opening is done: a file that cannot be opened ends the run within the
// bound of searches after it came, and the walk waits for no open before.
TEST(BatchProbe, AFailedOpenEndsTheRunWithinTheBoundOfSearches) {
  struct Case {
    std::size_t searches_before;  // since the last point, when the files come
    bool step_done;
    std::size_t opened_at;  // the search that starts their opening
    std::size_t ended_at;   // the search that raises
  };
  constexpr std::size_t kHalf = BatchProbe::kMostSearchesUnsettled / 2;
  for (const Case& test :
       {Case{0, false, kHalf, 2 * kHalf}, Case{kHalf - 1, false, 1, kHalf + 1},
        Case{0, true, kHalf, kHalf + 1}}) {
    SCOPED_TRACE(std::to_string(test.searches_before) +
                 (test.step_done ? " searches, done" : " searches"));
    Driver driver(8, {Pe("a", 0x8664), {"locked", {BatchOpen::kFailed}, {}}});
    driver.batch->set_step_done(test.step_done);
    for (std::size_t i = 0; i < test.searches_before; ++i) {
      driver.probe->PassSearch();
    }
    driver.Add("a");
    driver.Add("locked");
    std::size_t search = 0;
    std::size_t opened_at = 0;
    try {
      while (search < 4 * kHalf) {
        ++search;
        driver.probe->PassSearch();
        if (opened_at == 0 && !driver.batch->steps().empty()) opened_at = search;
      }
    } catch (const EFOpenError&) {
    }
    EXPECT_EQ(opened_at, test.opened_at);
    EXPECT_EQ(search, test.ended_at);
    EXPECT_EQ(driver.batch->steps(), (std::vector<std::string>{"a locked"}));
    EXPECT_EQ(driver.recorder.lines,
              (std::vector<HandedOn>{Line("a", mk64Bit)}));
  }
}

// Files that come while a round reads are opened beside its reads once
// enough of them wait, and that opening is taken before the reads are:
// when the walk goes on, and when the run ends with both under way. A
// batch that reads with the opens reads them with that opening too, each
// first read once.
TEST(BatchProbe, FilesThatComeWhileARoundReadsAreOpenedBesideIt) {
  constexpr std::size_t kRound = 40;
  constexpr std::size_t kFiles = kRound + BatchProbe::kLeastOpenedAhead;
  std::vector<FakeFile> files;
  for (std::size_t i = 0; i < kFiles; ++i) {
    files.push_back(Pe("f" + std::to_string(i), 0x8664));
  }
  auto names = [&](std::size_t from, std::size_t end) {
    std::string joined;
    for (std::size_t i = from; i < end; ++i) {
      joined += (i > from ? " " : "") + files[i].name;
    }
    return joined;
  };
  for (bool with_opens : {false, true}) {
    for (bool run_ends : {false, true}) {
      SCOPED_TRACE(std::string(run_ends ? "the run ends" : "the walk goes on") +
                   (with_opens ? ", read with the opens" : ""));
      Driver driver(2 * kRound, files);
      driver.batch->set_reads_with_opens(with_opens);
      for (std::size_t i = 0; i <= kRound; ++i) driver.Add(files[i].name);
      ASSERT_EQ(driver.batch->read_calls(), 1) << "the round's reads started";
      driver.batch->set_step_done(false);
      for (std::size_t i = kRound + 1; i < kFiles; ++i) {
        driver.Add(files[i].name);
      }
      EXPECT_EQ(driver.batch->steps(), (std::vector<std::string>{
                                           names(0, kRound),
                                           names(kRound, kFiles)}));
      EXPECT_EQ(driver.batch->read_calls(), 1);
      EXPECT_TRUE(driver.recorder.lines.empty());
      std::vector<std::string> read = driver.batch->files_read();
      EXPECT_EQ(std::count(read.begin(), read.end(), files[kFiles - 1].name),
                with_opens ? 1 : 0)
          << "the last file opened beside the reads";
      if (run_ends) {
        driver.probe.reset();
        continue;
      }
      driver.probe->Flush();
      EXPECT_EQ(driver.recorder.lines.size(), kFiles);
      EXPECT_EQ(driver.batch->steps().size(), 2u) << "no file opened twice";
      for (const FakeFile& file : files) {
        EXPECT_EQ(std::count(driver.batch->reads().begin(),
                             driver.batch->reads().end(), file.name + "@0+2"),
                  1)
            << file.name;
      }
    }
  }
}

// Settled, the opened files wait for a round of reads that the next
// folder's files join: one opening a folder, reads for all at once.
TEST(BatchProbe, OpenedFilesWaitForOneRoundOfReadsAcrossFolders) {
  Driver driver(8,
                {Pe("a", 0x8664, 0), Pe("b", 0x8664, 0), Pe("c", 0x014C, 1)});
  driver.Add("a");
  driver.Add("b");
  driver.probe->SettleOpens();
  driver.probe->SettleOpens();
  EXPECT_EQ(driver.batch->steps(), (std::vector<std::string>{"a b"}));
  EXPECT_EQ(driver.batch->open(), 2u);
  EXPECT_EQ(driver.batch->read_calls(), 0);
  driver.Add("c");
  driver.probe->Flush();
  EXPECT_EQ(driver.batch->steps(), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(driver.batch->read_calls(), 3);
  EXPECT_EQ(driver.recorder.lines,
            (std::vector<HandedOn>{Line("a", mk64Bit), Line("b", mk64Bit),
                                   Line("c", mk32Bit)}));
}

// Two files of one folder and one of the next.
std::vector<FakeFile> TwoFoldersOfFiles() {
  return {Pe("a", 0x8664, 0), Pe("b", 0x8664, 0), Pe("c", 0x014C, 1)};
}

// Adds them all with a capacity of 4, so that the first two start a round
// whose reads are left under way, then settles the third's open while they
// still are.
void OpenTheNextFolderBesideAReading(Driver& driver) {
  for (const char* name : {"a", "b", "c"}) driver.Add(name);
  ASSERT_EQ(driver.batch->read_calls(), 1) << "the round's first reads";
  driver.batch->set_step_done(false);
  driver.probe->SettleOpens();
}

// The reads of a round left under way stay so while the next folder's
// files are opened before the walk lists on.
TEST(BatchProbe, AReadingUnderWayStaysSoWhileTheNextFilesOpen) {
  Driver driver(4, TwoFoldersOfFiles());
  OpenTheNextFolderBesideAReading(driver);
  EXPECT_EQ(driver.batch->steps(), (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(driver.batch->read_calls(), 1);
  EXPECT_TRUE(driver.recorder.lines.empty());
  driver.probe->Flush();
  EXPECT_EQ(driver.recorder.lines,
            (std::vector<HandedOn>{Line("a", mk64Bit), Line("b", mk64Bit),
                                   Line("c", mk32Bit)}));
}

// A write that fails while a round is handed on, once an earlier one went
// out, leaves no file open: not the round's, nor those opened after it.
TEST(BatchProbe, AFailureHandingOnARoundLeavesNothingOpen) {
  Driver driver(4, TwoFoldersOfFiles());
  OpenTheNextFolderBesideAReading(driver);
  ASSERT_EQ(driver.batch->open(), 3u);
  driver.recorder.raise_at = 0;
  EXPECT_THROW(driver.probe->Flush(), WriteFailed);
  driver.probe.reset();
}

// A file to be probed on its own is probed the moment it comes, with every
// file before it, so that nothing is opened while it is.
TEST(BatchProbe, AFileToBeProbedAloneIsProbedTheMomentItComes) {
  std::vector<FakeFile> files = {Pe("a", 0x8664), Pe("b", 0x8664),
                                 Pe("fuse", 0x014C), Pe("d", 0x8664)};
  files[2].alone = true;
  Driver driver(16, files);
  for (const char* name : {"a", "b", "fuse"}) driver.Add(name);
  EXPECT_EQ(driver.recorder.lines,
            (std::vector<HandedOn>{Line("a", mk64Bit), Line("b", mk64Bit),
                                   Line("fuse", mk32Bit)}));
  driver.Add("d");
  driver.probe->Flush();
  EXPECT_EQ(driver.batch->steps(),
            (std::vector<std::string>{"a b", "fuse", "d"}));
}

// Until the output has written, no file is read that one at a time would
// not have read before its first write: every file up to the one whose line
// fills the buffer, or only the first where each line is written out. Names
// of 20 bytes make lines of 30 bytes with the longest label, 25 with "?".
TEST(BatchProbe, NothingIsReadBeyondTheLineOfTheFirstWrite) {
  struct Row {
    const char* what;
    Recorder::Output output;
    bool writes_fail;
    bool headers;  // PE headers, or text, whose label is "?"
  };
  const Row rows[] = {
      {"each line written, failing", Recorder::Output::kEachLine, true, true},
      {"buffered, failing, long labels", Recorder::Output::kBuffered, true,
       true},
      {"buffered, failing, short labels", Recorder::Output::kBuffered, true,
       false},
      {"buffered, written", Recorder::Output::kBuffered, false, true},
  };
  constexpr int kFiles = 12;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<FakeFile> files;
    std::vector<std::string> one_at_a_time;
    std::size_t buffered = 0;
    bool ended = false;
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "f" + std::to_string(10 + i) + std::string(17, 'x');
      files.push_back(row.headers
                          ? Pe(name, 0x8664)
                          : FakeFile{name, {BatchOpen::kOpened}, Bytes{'h'}});
      if (ended) continue;
      one_at_a_time.push_back(name);
      buffered += name.size() + 2 + (row.headers ? 6 : 1) + 2;
      ended = row.writes_fail &&
              (row.output == Recorder::Output::kEachLine || buffered >= 128);
    }
    Driver driver(8, files);
    driver.recorder.output = row.output;
    driver.recorder.writes_fail = row.writes_fail;
    bool failed = false;
    try {
      for (const FakeFile& file : files) driver.Add(file.name);
      driver.probe->Flush();
    } catch (const WriteFailed&) {
      failed = true;
    }
    EXPECT_EQ(failed, row.writes_fail);
    EXPECT_EQ(driver.batch->files_read(), one_at_a_time);
    EXPECT_EQ(driver.recorder.lines.size(), one_at_a_time.size());
    EXPECT_EQ(driver.batch->open(), 0u);
  }
}

// A write behind the driver that fails is told at the driver's next look,
// and nothing is opened or read after that: the run ends there. Until then
// the round's lines are handed on, each round only once those before it
// are out.
TEST(BatchProbe, AWriteBehindThatFailedEndsTheRunAtTheNextStep) {
  constexpr int kFiles = 24;
  for (std::size_t fails_at : {0, 1, 5, 13}) {
    SCOPED_TRACE(fails_at);
    std::vector<FakeFile> files;
    for (int i = 0; i < kFiles; ++i) {
      files.push_back(Pe("f" + std::to_string(i), 0x8664, i / 3));
    }
    Driver driver(4, files);
    driver.recorder.behind_fails_at = fails_at;
    EXPECT_THROW(
        {
          for (const FakeFile& file : files) {
            driver.Add(file.name);
            if (file.name.back() == '2') driver.probe->SettleOpens();
          }
          driver.probe->Flush();
        },
        WriteFailed);
    EXPECT_TRUE(driver.recorder.behind_seen);
    EXPECT_EQ(driver.batch->steps().size() + driver.batch->reads().size(),
              driver.recorder.steps_when_failed);
    EXPECT_LT(driver.recorder.lines.size(), fails_at + 1 + 4);
    EXPECT_GE(driver.recorder.catch_ups, 1);
    driver.probe.reset();
  }
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// Files of four folders, each "f<i>", of alternating machines.
std::vector<FakeFile> ManyFiles(std::size_t count, std::size_t failed) {
  std::vector<FakeFile> files;
  for (std::size_t i = 0; i < count; ++i) {
    files.push_back(Pe("f" + std::to_string(i), i % 2 ? 0x8664 : 0x014C,
                       static_cast<int>(i * 4 / count)));
    if (i == failed) files.back().opens = {BatchOpen::kFailed};
  }
  return files;
}

// Where the batch queues openings, the files' openings go out one behind
// another while the walk lists on, and nothing else changes: every verdict,
// in the files' order, each file read in that order.
TEST(BatchProbe, OpeningsQueuedBehindOneAnotherChangeNoVerdictOrOrder) {
  constexpr std::size_t kCount = 300;
  Driver driver(128, ManyFiles(kCount, kCount), 4);
  driver.batch->set_step_done(false);
  std::vector<HandedOn> expected;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kCount; ++i) {
    names.push_back("f" + std::to_string(i));
    driver.Add(names.back());
    expected.push_back(Line(names.back(), i % 2 ? mk64Bit : mk32Bit));
  }
  driver.probe->Flush();
  EXPECT_EQ(driver.recorder.lines, expected);
  EXPECT_EQ(driver.batch->files_read(), names);
  EXPECT_GE(driver.batch->most_under_way(), 2u);
  EXPECT_TRUE(driver.batch->given_up().empty());
  EXPECT_EQ(driver.batch->open(), 0u);
}

// A file that cannot be opened, in an opening with others queued behind
// it: the run ends at that file, the openings behind it are given up, and
// nothing after it is read; the batch, as it ends, finds nothing open.
TEST(BatchProbe, AFailedOpenGivesTheOpeningsQueuedBehindItUp) {
  constexpr std::size_t kCount = 300;
  constexpr std::size_t kFailed = 70;
  Driver driver(128, ManyFiles(kCount, kFailed), 4);
  driver.batch->set_step_done(false);
  std::vector<HandedOn> expected;
  std::vector<std::string> names;
  bool raised = false;
  for (std::size_t i = 0; i < kCount && !raised; ++i) {
    try {
      driver.Add("f" + std::to_string(i));
    } catch (const EFOpenError&) {
      raised = true;
    }
  }
  if (!raised) {
    EXPECT_THROW(driver.probe->Flush(), EFOpenError);
  }
  for (std::size_t i = 0; i < kFailed; ++i) {
    names.push_back("f" + std::to_string(i));
    expected.push_back(Line(names.back(), i % 2 ? mk64Bit : mk32Bit));
  }
  EXPECT_EQ(driver.recorder.lines, expected);
  EXPECT_EQ(driver.batch->files_read(), names);
  EXPECT_GE(driver.batch->most_under_way(), 2u);
  EXPECT_FALSE(driver.batch->given_up().empty());
}

}  // namespace
}  // namespace quarvel
