// Runs a program where the system refuses it an io_uring, as a seccomp
// profile of a container runtime does, and threads too if asked, so that the
// end-to-end suite can see the program batch its probes on threads, or
// probe one file at a time:
//
//     without_io_uring [--at-first-step | --no-threads] PROGRAM [ARGUMENT...]
//
// io_uring_setup fails with ENOSYS, as on a kernel without io_uring; every
// other call is allowed. With --at-first-step, the ring is set up and probed
// as usual and io_uring_enter fails instead, so the program's first step
// through it fails. With --no-threads, no thread can be started either:
// clone3 fails with ENOSYS, as on a kernel before it, so that the C library
// falls back to clone, and clone with CLONE_THREAD fails with EAGAIN, as
// under a process limit; a process of its own can still be started. The
// filter stays across exec.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "the filter needs this machine's audit arch"
#endif

sock_filter Answer(int error) {
  return BPF_STMT(
      BPF_RET | BPF_K,
      SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
}

// A plain array, not a container: under the lowest limit of address space
// the suite tries, the loader has room for the C library alone.
bool Refuse(long io_uring_call, bool threads) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(io_uring_call),
               0, 1),
      Answer(ENOSYS),
      // Without --no-threads, the rest is passed over.
      BPF_JUMP(BPF_JMP | BPF_JA, threads ? 0u : 6u, 0, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      Answer(ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      // The flags are clone's first argument; CLONE_THREAD lies in their low
      // word, which comes first on a little-endian machine.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      Answer(EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{
      static_cast<unsigned short>(sizeof filter / sizeof *filter), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* option = argc > 1 ? argv[1] : "";
  bool at_first_step = std::strcmp(option, "--at-first-step") == 0;
  bool no_threads = std::strcmp(option, "--no-threads") == 0;
  char** command = argv + 1 + (at_first_step || no_threads);
  if (*command == nullptr) {
    std::fprintf(stderr,
                 "usage: without_io_uring [--at-first-step | --no-threads] "
                 "PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  if (!Refuse(at_first_step ? __NR_io_uring_enter : __NR_io_uring_setup,
              no_threads)) {
    std::perror("without_io_uring: seccomp");
    return 2;
  }
  execv(command[0], command);
  std::perror("without_io_uring: exec");
  return 127;
}
