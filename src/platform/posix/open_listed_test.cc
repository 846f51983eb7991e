#include "platform/posix/open_listed.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/posix/open_outcome_test.h"
#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::PeHeader;
using quarvel::testing::TempFolder;

constexpr uid_t kNobody = 65534;

// Root may open what its permissions forbid: a row about permissions is run
// as nobody where the test runs as root.
int OutcomeAsPlainUser(int folder, const char* name, EntryType type) {
  if (geteuid() != 0) return Outcome(folder, name, type);
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(255);
    }
    _exit(Outcome(folder, name, type));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

struct Row {
  const char* what;
  EntryType listed_as;
  // Makes the entry `x` (and what it needs) in the folder.
  std::function<void(TempFolder&)> make;
  int outcome;
  bool as_plain_user = false;
};

void Link(TempFolder& folder, const char* target, const char* name) {
  ASSERT_EQ(symlink(target, folder.Native(name).c_str()), 0) << name;
}

// A socket's file stays after its descriptor is closed.
void Bind(const std::string& path) {
  int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  close(server);
}

void File(TempFolder& folder, const std::string& name) {
  folder.Write(name, PeHeader(0x80, 0x8664));
}

// Every way the entry can be by the time it is opened, for each type the
// listing may have seen. A FIFO put in a plain file's place is opened, but
// never waits: the open is non-blocking, and the read that follows refuses it.
TEST(OpenListed, OpensAsTheExistenceTestDecides) {
  const Row rows[] = {
      {"plain file", EntryType::kRegular, [](TempFolder& f) { File(f, "x"); },
       kOpened},
      {"link to a file", EntryType::kUnknown,
       [](TempFolder& f) {
         File(f, "t");
         Link(f, "t", "x");
       },
       kOpened},
      {"a link put in a plain file's place (ELOOP)", EntryType::kRegular,
       [](TempFolder& f) {
         File(f, "t");
         Link(f, "t", "x");
       },
       kOpened},
      {"dangling link", EntryType::kUnknown,
       [](TempFolder& f) { Link(f, "absent", "x"); }, kMissing},
      {"link to itself", EntryType::kUnknown,
       [](TempFolder& f) { Link(f, "x", "x"); }, kMissing},
      {"link to itself, listed as a plain file", EntryType::kRegular,
       [](TempFolder& f) { Link(f, "x", "x"); }, kMissing},
      {"gone", EntryType::kRegular, [](TempFolder&) {}, kMissing},
      {"gone, listed as a link", EntryType::kUnknown, [](TempFolder&) {},
       kMissing},
      {"FIFO", EntryType::kOther,
       [](TempFolder& f) { ASSERT_EQ(mkfifo(f.Native("x").c_str(), 0600), 0); },
       kMissing},
      {"link to a FIFO", EntryType::kUnknown,
       [](TempFolder& f) {
         ASSERT_EQ(mkfifo(f.Native("p").c_str(), 0600), 0);
         Link(f, "p", "x");
       },
       kMissing},
      {"a FIFO put in a plain file's place", EntryType::kRegular,
       [](TempFolder& f) { ASSERT_EQ(mkfifo(f.Native("x").c_str(), 0600), 0); },
       kOpened},
      {"a socket put in a plain file's place", EntryType::kRegular,
       [](TempFolder& f) { Bind(f.Native("x")); }, kMissing},
      {"link to a folder", EntryType::kUnknown,
       [](TempFolder& f) {
         f.MakeFolder("d");
         Link(f, "d", "x");
       },
       kMissing},
      {"no read permission", EntryType::kRegular,
       [](TempFolder& f) {
         File(f, "x");
         ASSERT_EQ(chmod(f.Native("x").c_str(), 0), 0);
       },
       Failed(EACCES), true},
      {"link to a file without read permission", EntryType::kUnknown,
       [](TempFolder& f) {
         File(f, "t");
         ASSERT_EQ(chmod(f.Native("t").c_str(), 0), 0);
         Link(f, "t", "x");
       },
       Failed(EACCES), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    row.make(folder);
    int fd = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int outcome = row.as_plain_user ? OutcomeAsPlainUser(fd, "x", row.listed_as)
                                    : Outcome(fd, "x", row.listed_as);
    EXPECT_EQ(outcome, row.outcome);
    close(fd);
  }
}

// A folder that may be listed but not searched: its file's open is refused,
// and so is the stat that would tell the file exists, so it counts as
// missing, as the existence test would say.
TEST(OpenListed, FileOfAFolderThatCannotBeSearchedIsMissing) {
  TempFolder folder;
  ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
  File(folder, "r/x");
  ASSERT_EQ(chmod(folder.Native("r").c_str(), 0444), 0);
  int fd = open(folder.Native("r").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(OutcomeAsPlainUser(fd, "x", EntryType::kRegular), kMissing);
  close(fd);
  ASSERT_EQ(chmod(folder.Native("r").c_str(), 0755), 0);
}

}  // namespace
}  // namespace quarvel::platform
