#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix/open_outcome_test.h"
#include "support/temp_folder.h"

// Built where the open of a listed plain file stays on its folder's file
// system (openat2); without it the open goes into what is mounted there.

namespace quarvel::platform {
namespace {

using quarvel::testing::PeHeader;
using quarvel::testing::TempFolder;

constexpr int kNoMount = 253;

// In a child with a mount namespace of its own: binds `over` onto the plain
// file x of the folder and gives the outcome of opening x as listed, or
// kNoMount where no mount can be made. The folder is opened there, after the
// mount.
int OutcomeWithMountOver(TempFolder& folder, const char* over) {
  pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(over, folder.Native("x").c_str(), nullptr, MS_BIND, nullptr) !=
            0) {
      _exit(kNoMount);
    }
    int fd = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
    _exit(Outcome(fd, "x", EntryType::kRegular));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

// What is mounted over a listed plain file is opened as a link's target
// would be: a device there is no regular file, and is never opened; a
// regular file there is.
TEST(OpenListed, AMountOverAListedFileIsTakenForWhatItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  struct MountRow {
    const char* over;
    int outcome;
  };
  TempFolder source;
  source.Write("pe", PeHeader(0x80, 0x8664));
  const MountRow rows[] = {
      {"/dev/null", kMissing}, {"/dev/tty", kMissing}, {nullptr, kOpened}};
  for (const MountRow& row : rows) {
    std::string over = row.over ? row.over : source.Native("pe");
    SCOPED_TRACE(over);
    TempFolder folder;
    folder.Write("x", PeHeader(0x80, 0x8664));
    int outcome = OutcomeWithMountOver(folder, over.c_str());
    if (outcome == kNoMount) GTEST_SKIP() << "cannot mount in a namespace here";
    EXPECT_EQ(outcome, row.outcome);
  }
}

}  // namespace
}  // namespace quarvel::platform
