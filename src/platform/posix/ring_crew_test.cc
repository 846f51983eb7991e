#include "platform/posix/ring_crew.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <liburing.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::Bytes;
using quarvel::testing::TempFolder;

constexpr __kernel_timespec kPatience{1, 0};
constexpr unsigned kSize = 8;
// No answer of the crew's: a request left with it was never made.
constexpr int kUnset = -77777;
// What a read that was never made leaves in its buffer.
constexpr std::uint8_t kUntouched = 0xEE;
using Buffers = std::vector<std::array<std::uint8_t, kSize>>;
constexpr const char* kNoCrew =
    "no crew to be had: one CPU, a memory limit, or no io_uring";

// The entries of /proc/self/fd, the listing's own among them.
int OpenDescriptors() {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return -1;
  int count = 0;
  while (readdir(listing) != nullptr) ++count;
  closedir(listing);
  return count;
}

Bytes FileBytes(std::size_t i) {
  Bytes bytes(kSize);
  for (unsigned k = 0; k < kSize; ++k) {
    bytes[k] = static_cast<std::uint8_t>(i * 7 + k);
  }
  return bytes;
}

// Hands `requests` out as one job and waits for it, as the walk does.
void MakeAll(RingCrew& crew, RingCrew::Job job,
             std::vector<CrewRequest>& requests) {
  for (CrewRequest& request : requests) request.result = kUnset;
  crew.Hand(job, requests.data(), requests.size());
  crew.Wait(job);
  EXPECT_TRUE(crew.Finished(job));
  for (const CrewRequest& request : requests) {
    ASSERT_NE(request.result, kUnset) << "a request was never made";
  }
}

// Keeps the calling thread, and the crew it starts, on its first two CPUs
// for the test's span.
class TwoCpus {
 public:
  TwoCpus() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &two);
    }
    held_ = CPU_COUNT(&two) == 2 && sched_setaffinity(0, sizeof two, &two) == 0;
  }
  ~TwoCpus() {
    if (held_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  bool Held() const { return held_; }

 private:
  cpu_set_t saved_{};
  bool held_ = false;
};

struct Case {
  std::size_t count;
  bool two_cpus;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::to_string(info.param.count) +
         (info.param.two_cpus ? "OnTwoCpus" : "");
}

// A crew, on two CPUs where the case says so, and a folder of `count`
// files, f0 to f<count - 1>, each of its own bytes.
class RingCrewTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (GetParam().two_cpus) {
      pinned_ = std::make_unique<TwoCpus>();
      if (!pinned_->Held()) GTEST_SKIP() << "fewer than two CPUs";
    }
    crew_ = RingCrew::Start(kPatience);
    if (!crew_) GTEST_SKIP() << kNoCrew;
    for (std::size_t i = 0; i < GetParam().count; ++i) {
      names_.push_back("f" + std::to_string(i));
      folder_.Write(names_.back(), FileBytes(i));
    }
  }

  // The open of each file, relative to a new open of the folder, which it
  // returns, the file `missing` not found where it is one of them, and the
  // read of each into `bytes`, none answered yet, every byte untouched.
  int SetOpensToRead(std::vector<CrewRequest>& opens,
                     std::vector<CrewRequest>& reads, Buffers& bytes,
                     std::size_t missing) const {
    int at = open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return at;
    SetOpens(opens, at);
    if (missing < opens.size()) opens[missing].name = "gone";
    for (std::size_t i = 0; i < opens.size(); ++i) {
      opens[i].result = kUnset;
      reads[i].kind = CrewRequest::Kind::kRead;
      reads[i].bytes = bytes[i].data();
      reads[i].size = kSize;
      reads[i].result = kUnset;
      bytes[i].fill(kUntouched);
    }
    return at;
  }

  // The open of each file, relative to the folder open at `at`.
  void SetOpens(std::vector<CrewRequest>& opens, int at) const {
    for (std::size_t i = 0; i < opens.size(); ++i) {
      opens[i].kind = CrewRequest::Kind::kOpen;
      opens[i].fd = at;
      opens[i].name = names_[i].c_str();
      opens[i].how = &how_;
    }
  }

  const open_how how_{O_RDONLY | O_CLOEXEC, 0, 0};
  std::unique_ptr<TwoCpus> pinned_;
  std::unique_ptr<RingCrew> crew_;
  TempFolder folder_;
  std::vector<std::string> names_;
};

// The walk makes what the members have not taken of a job it waits for,
// and the same requests are handed out again, as the batch hands its own
// out step after step: a request made by both shows as a descriptor too
// many or a failed close, one made by neither as a result never set.
TEST_P(RingCrewTest, EveryRequestHandedOutIsMadeOnce) {
  const std::size_t count = GetParam().count;
  RingCrew& crew = *crew_;
  const int before = OpenDescriptors();
  std::vector<CrewRequest> opens(count), reads(count), closes(count + 1);
  std::vector<std::array<std::uint8_t, kSize>> bytes(count);
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE("hand-out " + std::to_string(step + 1));
    int at = open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    SetOpens(opens, at);
    MakeAll(crew, RingCrew::Job::kOpening, opens);
    std::set<int> fds;
    for (const CrewRequest& open : opens) fds.insert(open.result);
    ASSERT_EQ(fds.size(), count);
    ASSERT_GE(*fds.begin(), 0);
    ASSERT_EQ(OpenDescriptors(), before + 1 + static_cast<int>(count));

    for (std::size_t i = 0; i < count; ++i) {
      reads[i].kind = CrewRequest::Kind::kRead;
      reads[i].fd = opens[i].result;
      reads[i].bytes = bytes[i].data();
      reads[i].size = kSize;
    }
    MakeAll(crew, RingCrew::Job::kReading, reads);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(reads[i].result, static_cast<int>(kSize)) << "file " << i;
      EXPECT_EQ(Bytes(bytes[i].begin(), bytes[i].end()), FileBytes(i));
    }

    for (std::size_t i = 0; i < count; ++i) {
      closes[i].kind = CrewRequest::Kind::kClose;
      closes[i].fd = opens[i].result;
    }
    closes[count].kind = CrewRequest::Kind::kCloseFolder;
    closes[count].fd = at;
    MakeAll(crew, RingCrew::Job::kClosing, closes);
    for (const CrewRequest& close : closes) EXPECT_EQ(close.result, 0);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

bool AlwaysReadsOn(const std::uint8_t*, std::size_t) { return true; }
bool NeverReadsOn(const std::uint8_t*, std::size_t) { return false; }

// An opening handed out with its reads reads every file when all open, and
// nothing past a file that does not: its open fails, and the read frontier
// stops there for every chunk after it, whichever thread made them. A file
// read for the last time may be closed already; every other opened file has
// a descriptor, and none is left open.
TEST_P(RingCrewTest, OpensHandedOutToReadReadNothingPastAFailedOpen) {
  const std::size_t count = GetParam().count;
  RingCrew& crew = *crew_;
  const int before = OpenDescriptors();
  std::vector<CrewRequest> opens(count), reads(count);
  Buffers bytes(count);
  // No file missing; the first; one in the middle; the last.
  for (ReadsOn reads_on : {AlwaysReadsOn, NeverReadsOn}) {
    for (std::size_t missing : {count, std::size_t{0}, count / 2, count - 1}) {
      SCOPED_TRACE("missing file " + std::to_string(missing) +
                   (reads_on == NeverReadsOn ? ", each read the last" : ""));
      int at = SetOpensToRead(opens, reads, bytes, missing);
      ASSERT_GE(at, 0);
      crew.HandOpensToRead(opens.data(), reads.data(), count, reads_on);
      crew.WaitOldestOpening();
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_NE(opens[i].result, kUnset) << "open " << i << " never made";
        bool closed = opens[i].result == RingCrew::kReadAndClosed;
        ASSERT_EQ(opens[i].result >= 0 || closed, i != missing) << "open " << i;
        EXPECT_FALSE(closed && (reads_on == AlwaysReadsOn ||
                                reads[i].result == RingCrew::kNotRead))
            << "file " << i << " closed with a read to come";
        if (i >= missing) {
          EXPECT_EQ(reads[i].result, RingCrew::kNotRead) << "read " << i;
          EXPECT_EQ(Bytes(bytes[i].begin(), bytes[i].end()),
                    Bytes(kSize, kUntouched))
              << "read " << i;
          continue;
        }
        if (missing == count || reads[i].result != RingCrew::kNotRead) {
          ASSERT_EQ(reads[i].result, static_cast<int>(kSize)) << "read " << i;
          EXPECT_EQ(Bytes(bytes[i].begin(), bytes[i].end()), FileBytes(i));
        }
      }
      for (const CrewRequest& open : opens) {
        if (open.result >= 0) close(open.result);
      }
      close(at);
      EXPECT_EQ(OpenDescriptors(), before);
    }
  }
}

// Openings handed out one behind another, before any is waited for, read
// as one opening would: every file where all open, and nothing past a file
// that does not, in its own opening or an earlier one. An opening behind
// one that met such a file opens what it may have opened before the stop
// was known, and nothing after; once none is under way, the next reads
// again.
TEST_P(RingCrewTest, OpeningsQueuedBehindOneAnotherReadNothingPastAFailedOpen) {
  const std::size_t count = GetParam().count;
  RingCrew& crew = *crew_;
  const int before = OpenDescriptors();
  std::vector<CrewRequest> opens(count), reads(count);
  Buffers bytes(count);
  // Up to three openings, the first of a third of the files.
  std::vector<std::size_t> starts{0};
  for (std::size_t start : {count / 3, 2 * count / 3}) {
    if (start > starts.back()) starts.push_back(start);
  }
  starts.push_back(count);
  ASSERT_LE(starts.size() - 1, RingCrew::kMostOpenings);
  for (std::size_t missing : {count, std::size_t{0}, count / 2, count - 1}) {
    SCOPED_TRACE("missing file " + std::to_string(missing));
    int at = SetOpensToRead(opens, reads, bytes, missing);
    ASSERT_GE(at, 0);
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      crew.HandOpensToRead(opens.data() + starts[k], reads.data() + starts[k],
                           starts[k + 1] - starts[k], AlwaysReadsOn);
    }
    EXPECT_EQ(crew.OpeningsUnderWay(), starts.size() - 1);
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      crew.WaitOldestOpening();
    }
    EXPECT_EQ(crew.OpeningsUnderWay(), 0U);
    EXPECT_TRUE(crew.Idle());
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_NE(opens[i].result, kUnset) << "open " << i << " never made";
      ASSERT_NE(reads[i].result, kUnset) << "read " << i << " never told";
      if (i < missing) {
        ASSERT_GE(opens[i].result, 0) << "open " << i;
        if (missing == count || reads[i].result != RingCrew::kNotRead) {
          ASSERT_EQ(reads[i].result, static_cast<int>(kSize)) << "read " << i;
          EXPECT_EQ(Bytes(bytes[i].begin(), bytes[i].end()), FileBytes(i));
        }
        continue;
      }
      EXPECT_TRUE(i == missing || opens[i].result >= 0 ||
                  opens[i].result == -ECANCELED)
          << "open " << i << ": " << opens[i].result;
      EXPECT_EQ(reads[i].result, RingCrew::kNotRead) << "read " << i;
      EXPECT_EQ(Bytes(bytes[i].begin(), bytes[i].end()),
                Bytes(kSize, kUntouched))
          << "read " << i;
    }
    for (const CrewRequest& open : opens) {
      if (open.result >= 0) close(open.result);
    }
    close(at);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// With no descriptor free, every open answers so, as one at a time would
// find, though an open into a ring's table needs none; nothing is read, and
// no file is told read and closed.
TEST_P(RingCrewTest, WithNoDescriptorFreeNothingIsOpenedOrRead) {
  const std::size_t count = GetParam().count;
  std::vector<CrewRequest> opens(count), reads(count);
  Buffers bytes(count);
  int at = open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  int lowest = dup(at);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit none_free = saved;
  none_free.rlim_cur = static_cast<rlim_t>(lowest);
  for (ReadsOn reads_on : {AlwaysReadsOn, NeverReadsOn}) {
    SetOpens(opens, at);
    for (std::size_t i = 0; i < count; ++i) {
      reads[i].kind = CrewRequest::Kind::kRead;
      reads[i].bytes = bytes[i].data();
      reads[i].size = kSize;
      bytes[i].fill(kUntouched);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_free), 0);
    crew_->HandOpensToRead(opens.data(), reads.data(), count, reads_on);
    crew_->WaitOldestOpening();
    setrlimit(RLIMIT_NOFILE, &saved);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(opens[i].result, -EMFILE) << "open " << i;
      EXPECT_EQ(reads[i].result, RingCrew::kNotRead) << "read " << i;
      EXPECT_EQ(Bytes(bytes[i].begin(), bytes[i].end()),
                Bytes(kSize, kUntouched))
          << "read " << i;
    }
  }
  close(at);
}

// Fewer than a share's least, a chunk's and a ring's worth, and many
// rings'; on all CPUs, and on two, where the crew has one member and cuts
// 300 requests into its longest chunks.
INSTANTIATE_TEST_SUITE_P(
    Counts, RingCrewTest,
    ::testing::Values(Case{1, false}, Case{16, false}, Case{17, false},
                      Case{65, false}, Case{300, false}, Case{17, true},
                      Case{300, true}),
    CaseName);

// The walk's ring is set up beside the members' and costs no descriptor
// either: the first open after the start gets the number it would have.
TEST(RingCrew, StartingACrewLeavesNoDescriptorOpen) {
  const int before = OpenDescriptors();
  std::unique_ptr<RingCrew> crew = RingCrew::Start(kPatience);
  if (!crew) GTEST_SKIP() << kNoCrew;
  EXPECT_EQ(OpenDescriptors(), before);
  crew.reset();
  EXPECT_EQ(OpenDescriptors(), before);
}

// A thread may register only so many rings (16): the walk, which may start
// crew after crew, frees its ring's place as each ends.
TEST(RingCrew, EndingACrewFreesTheWalksRegistration) {
  for (int i = 0; i < 20; ++i) {
    std::unique_ptr<RingCrew> crew = RingCrew::Start(kPatience);
    if (!crew) GTEST_SKIP() << kNoCrew;
  }
  io_uring ring;
  ASSERT_EQ(io_uring_queue_init(4, &ring, 0), 0);
  EXPECT_EQ(io_uring_register_ring_fd(&ring), 1);
  io_uring_queue_exit(&ring);
}

}  // namespace
}  // namespace quarvel::platform
