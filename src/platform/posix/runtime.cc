#include "platform/runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>

#include "platform/file_name_parts.h"
#include "platform/posix/proc_link.h"
#include "platform/posix/stack_room.h"
#include "platform/posix/start_state.h"
#include "platform/posix/write_all.h"

// SIGPIPE and SIGXFSZ are ignored, so a reader that has gone or a file grown
// to its size limit is a failed write (EPIPE, EFBIG); closed descriptors 0
// to 2 get /dev/null. The module of an address is dladdr's, named as the
// executable is on disk.

namespace quarvel::platform {
namespace {

bool IsClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Takes the lowest free descriptor, which is `fd` itself while the ones
// below it are open.
void Occupy(int fd) {
  if (IsClosed(fd)) open("/dev/null", O_RDONLY);
}

// The walk holds one open folder a level, so a deep tree needs as many
// descriptors as the system grants; the soft limit is often far lower.
void RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur >= limit.rlim_max) {
    return;
  }
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The executable's name as it is on disk, not as it was called, also after
// its file has been removed or replaced during the run.
NativeString ExecutableName(const Dl_info& info) {
  NativeString target = ProcLinkTarget("/proc/self/exe");
  if (!target.empty()) return ExtractNamePart(target);
  return ExtractNamePart(info.dli_fname != nullptr ? info.dli_fname : "");
}

}  // namespace

StartState& Started() {
  static StartState state;
  return state;
}

void StartUp(int argc, char** argv) {
  StartState& state = Started();
  state.argc = argc;
  state.argv = argv;
  state.stdout_closed = IsClosed(STDOUT_FILENO);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) Occupy(fd);
  std::setlocale(LC_CTYPE, "");
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  RaiseDescriptorLimit();
  LearnStackRoom();
}

void EndProcess(int exit_code) { std::_Exit(exit_code); }

void OfferToSystem(const Exception&) {}

CodeModule ModuleOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return {NativeString(), 0};
  auto base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return {ExecutableName(info), reinterpret_cast<std::uintptr_t>(address) - base};
}

void WriteFailureReport(const NativeString& report) {
  WriteAll(STDERR_FILENO, report.data(), report.size());
  WriteAll(STDERR_FILENO, "\r\n", 2);
}

}  // namespace quarvel::platform
