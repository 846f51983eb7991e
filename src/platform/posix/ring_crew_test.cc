#include "platform/posix/ring_crew.h"

#include <fcntl.h>
#include <gtest/gtest.h>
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

int LowestFreeDescriptor() {
  int fd = dup(STDIN_FILENO);
  if (fd >= 0) close(fd);
  return fd;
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
  crew.Hand(job, requests.data(), requests.size());
  crew.Wait(job);
  EXPECT_TRUE(crew.Finished(job));
}

class RingCrewTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    crew_ = RingCrew::Start(kPatience);
    if (!crew_) GTEST_SKIP() << "no crew to be had: one CPU, or no io_uring";
  }

  std::unique_ptr<RingCrew> crew_;
};

// The walk makes what the members have not taken of a job it waits for:
// a request made by both, or by neither, shows as a descriptor too many, a
// close that fails or a result never set.
TEST_P(RingCrewTest, EveryRequestHandedOutIsMadeOnce) {
  const std::size_t count = GetParam();
  TempFolder folder;
  for (std::size_t i = 0; i < count; ++i) {
    folder.Write("f" + std::to_string(i), FileBytes(i));
  }
  int lowest = LowestFreeDescriptor();
  int at = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("f" + std::to_string(i));
  open_how how{O_RDONLY | O_CLOEXEC, 0, 0};

  std::vector<CrewRequest> opens(count);
  for (std::size_t i = 0; i < count; ++i) {
    opens[i].kind = CrewRequest::Kind::kOpen;
    opens[i].fd = at;
    opens[i].name = names[i].c_str();
    opens[i].how = &how;
  }
  MakeAll(*crew_, RingCrew::Job::kOpening, opens);
  std::set<int> fds;
  for (const CrewRequest& open : opens) fds.insert(open.result);
  ASSERT_EQ(fds.size(), count);
  ASSERT_GE(*fds.begin(), 0);

  std::vector<std::array<std::uint8_t, kSize>> bytes(count);
  std::vector<CrewRequest> reads(count);
  for (std::size_t i = 0; i < count; ++i) {
    reads[i].kind = CrewRequest::Kind::kRead;
    reads[i].fd = opens[i].result;
    reads[i].bytes = bytes[i].data();
    reads[i].size = kSize;
  }
  MakeAll(*crew_, RingCrew::Job::kReading, reads);
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(reads[i].result, static_cast<int>(kSize)) << "file " << i;
    EXPECT_EQ(Bytes(bytes[i].begin(), bytes[i].end()), FileBytes(i));
  }

  std::vector<CrewRequest> closes(count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    closes[i].kind = CrewRequest::Kind::kClose;
    closes[i].fd = opens[i].result;
  }
  closes[count].kind = CrewRequest::Kind::kCloseFolder;
  closes[count].fd = at;
  MakeAll(*crew_, RingCrew::Job::kClosing, closes);
  for (const CrewRequest& close : closes) EXPECT_EQ(close.result, 0);
  EXPECT_EQ(LowestFreeDescriptor(), lowest);
}

// Fewer than a share's least, a chunk's and a ring's worth, and many rings'.
INSTANTIATE_TEST_SUITE_P(Counts, RingCrewTest,
                         ::testing::Values(1, 16, 17, 65, 300));

// The walk's ring is set up beside the members' and costs no descriptor
// either: the first open after the start gets the number it would have.
TEST(RingCrew, StartingACrewLeavesNoDescriptorOpen) {
  int lowest = LowestFreeDescriptor();
  std::unique_ptr<RingCrew> crew = RingCrew::Start(kPatience);
  if (!crew) GTEST_SKIP() << "no crew to be had: one CPU, or no io_uring";
  EXPECT_EQ(LowestFreeDescriptor(), lowest);
  crew.reset();
  EXPECT_EQ(LowestFreeDescriptor(), lowest);
}

}  // namespace
}  // namespace quarvel::platform
