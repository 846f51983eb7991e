#include "platform/posix/folder_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::Bytes;
using quarvel::testing::TempFolder;

// What the reading in the child came to, as its exit code.
enum Outcome {
  kAsListed = 0,
  kNoRoomToStart,
  kListedOtherwise,
  kClosedWithTheReading,
  kNoLongerTheFolder,
  kLostCloseOnExec,
};

// Every descriptor number still free below the limit, taken, so that the
// next open fails.
std::vector<int> TakeEveryFreeDescriptor() {
  std::vector<int> taken;
  for (int fd; (fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0;) {
    taken.push_back(fd);
  }
  return taken;
}

// Run in a child, whose limit of descriptors it lowers: the folder takes the
// last descriptor free, and one is freed again only for the close.
Outcome ReadWithNoDescriptorFree(const TempFolder& folder) {
  int lowest_free = dup(STDERR_FILENO);
  close(lowest_free);
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = lowest_free + 8;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return kNoRoomToStart;
  std::vector<int> taken = TakeEveryFreeDescriptor();
  if (taken.size() < 2) return kNoRoomToStart;
  close(taken.back());
  int fd = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return kNoRoomToStart;

  FolderReader reader;
  reader.Open(fd);
  std::set<std::string> names;
  while (const FolderReader::Entry* entry = reader.Next()) {
    names.insert(entry->name);
  }
  const std::set<std::string> listed{".", "..", "a.exe", "sub"};
  if (reader.Failed() || names != listed) return kListedOtherwise;
  close(taken.front());
  if (!reader.Close()) return kClosedWithTheReading;
  struct stat file;
  if (fstatat(fd, "a.exe", &file, 0) != 0) return kNoLongerTheFolder;
  if (fcntl(fd, F_GETFD) != FD_CLOEXEC) return kLostCloseOnExec;
  return kAsListed;
}

// A listing costs no descriptor beyond the folder's own, which stays the
// caller's, under its number, once the reading is done.
TEST(FolderReader, ReadsWithNoDescriptorBeyondTheFolders) {
  TempFolder folder;
  folder.Write("a.exe", Bytes{'M', 'Z'});
  folder.MakeFolder("sub");
  pid_t child = fork();
  if (child == 0) _exit(ReadWithNoDescriptorFree(folder));
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), kAsListed);
}

}  // namespace
}  // namespace quarvel::platform
