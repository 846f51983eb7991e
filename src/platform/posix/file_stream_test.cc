#include "platform/file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/listed_file.h"
#include "probe/machine_kind.h"
#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::PeHeader;
using quarvel::testing::TempFolder;

// What the probe makes of an entry that the listing saw as a plain file but
// that is something else by the time it is opened.
class ListedAsRegular : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_fd_ = open(folder_.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder_fd_, 0);
  }
  void TearDown() override { close(folder_fd_); }

  TMachineKind Probe(const char* name) {
    ListedFile listed{folder_fd_, name, EntryType::kRegular};
    return GetMachineKind(folder_.Native(name), &listed);
  }

  TempFolder folder_;
  int folder_fd_ = -1;
};

TEST_F(ListedAsRegular, GoneIsUnknown) { EXPECT_EQ(Probe("gone.exe"), mkUnknown); }

TEST_F(ListedAsRegular, FifoIsUnknownAndNeitherBlocksNorIsRead) {
  ASSERT_EQ(mkfifo(folder_.Native("pipe.exe").c_str(), 0600), 0);
  EXPECT_EQ(Probe("pipe.exe"), mkUnknown);
}

TEST_F(ListedAsRegular, SocketIsUnknown) {
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = folder_.Native("sock.exe");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(Probe("sock.exe"), mkUnknown);
  close(server);
}

TEST_F(ListedAsRegular, LinkPutInItsPlaceIsFollowed) {
  folder_.Write("target.exe", PeHeader(0x80, 0x8664));
  ASSERT_EQ(symlink("target.exe", folder_.Native("link.exe").c_str()), 0);
  EXPECT_EQ(Probe("link.exe"), mk64Bit);
}

}  // namespace
}  // namespace quarvel::platform
