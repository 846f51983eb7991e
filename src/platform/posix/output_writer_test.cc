#include "platform/posix/output_writer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/os_error.h"

namespace quarvel::platform {
namespace {

// A socket of packets: every write the writer makes arrives as one packet,
// so that the reader sees each block's write for itself.
struct Packets {
  Packets() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    // A small buffer fills long before the writer's queue does.
    int bytes = 4096;
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }
  ~Packets() {
    for (int end : ends) {
      if (end >= 0) close(end);
    }
  }
  std::vector<std::string> Read(std::size_t count) const {
    std::vector<std::string> packets;
    char bytes[1024];
    while (packets.size() < count) {
      ssize_t got = recv(ends[1], bytes, sizeof bytes, 0);
      if (got <= 0) break;
      packets.emplace_back(bytes, static_cast<std::size_t>(got));
    }
    return packets;
  }
  int ends[2] = {-1, -1};
};

std::string Block(std::size_t number) {
  std::string text = std::to_string(number) + ":";
  return text + std::string(1 + number % OutputWriter::kBlockSize,
                            static_cast<char>('a' + number % 26))
                    .substr(0, OutputWriter::kBlockSize - text.size());
}

// Many more blocks than the queue holds, to a reader that lags: each goes
// out whole, by a write of its own, in the order it came, and a block longer
// than the queue takes goes out after the ones before it.
TEST(OutputWriter, BlocksGoOutInOrderEachByAWriteOfItsOwn) {
  constexpr std::size_t kCount = 1500;
  Packets packets;
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < kCount; ++i) sent.push_back(Block(i));
  sent.insert(sent.begin() + kCount / 2, std::string(300, 'L'));
  std::vector<std::string> received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    received = packets.Read(sent.size());
  });
  {
    std::unique_ptr<OutputWriter> writer = OutputWriter::Start(packets.ends[0]);
    ASSERT_NE(writer, nullptr);
    for (const std::string& block : sent) {
      ASSERT_EQ(writer->Write(block.data(), block.size()), 0);
    }
    EXPECT_EQ(writer->CatchUp(), 0);
  }
  reader.join();
  EXPECT_EQ(received, sent);
}

// Once a block fails, none after it goes out. The failure is told once,
// as the code a write at once gives, by the first of the writer's answers
// that can tell it; later writes fail again with it, as writes at once
// would.
TEST(OutputWriter, AFailedBlockEndsTheWritingAndIsToldOnce) {
  std::signal(SIGPIPE, SIG_IGN);
  const int kEpipe = WindowsErrorCode(EPIPE);
  {
    SCOPED_TRACE("told by a write");
    Packets packets;
    std::vector<std::string> received;
    std::thread reader([&] {
      received = packets.Read(3);
      shutdown(packets.ends[1], SHUT_RDWR);
    });
    std::unique_ptr<OutputWriter> writer = OutputWriter::Start(packets.ends[0]);
    ASSERT_NE(writer, nullptr);
    int told = 0;
    for (std::size_t i = 0; i < 100000 && told == 0; ++i) {
      std::string block = Block(i);
      told = writer->Write(block.data(), block.size());
    }
    reader.join();
    EXPECT_EQ(told, kEpipe);
    EXPECT_EQ(writer->Failure(), 0);
    EXPECT_EQ(writer->CatchUp(), 0);
    EXPECT_EQ(writer->Write("x", 1), kEpipe);
    EXPECT_EQ(received,
              (std::vector<std::string>{Block(0), Block(1), Block(2)}));
  }
  {
    SCOPED_TRACE("told by catching up");
    Packets packets;
    shutdown(packets.ends[1], SHUT_RDWR);
    std::unique_ptr<OutputWriter> writer = OutputWriter::Start(packets.ends[0]);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Write("a", 1), 0);
    EXPECT_EQ(writer->CatchUp(), kEpipe);
    EXPECT_EQ(writer->CatchUp(), 0);
    EXPECT_EQ(writer->Failure(), 0);
    EXPECT_EQ(writer->Write("b", 1), kEpipe);
    EXPECT_EQ(writer->Write(std::string(300, 'L').data(), 300), kEpipe);
  }
}

}  // namespace
}  // namespace quarvel::platform
