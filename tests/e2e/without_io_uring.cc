// Runs a program where the system refuses it an io_uring, as a seccomp
// profile of a container runtime does, so that the end-to-end suite can see
// the program probe one file at a time:
//
//     without_io_uring [--at-first-step] PROGRAM [ARGUMENT...]
//
// io_uring_setup fails with ENOSYS, as on a kernel without io_uring; every
// other call is allowed. With --at-first-step, the ring is set up and probed
// as usual and io_uring_enter fails instead, so the program's first step
// through it fails. The filter stays across exec.

#include <linux/audit.h>
#include <linux/filter.h>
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

bool RefuseIoUring(long refused) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(refused), 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{
      static_cast<unsigned short>(sizeof filter / sizeof *filter), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool at_first_step = argc > 1 && std::strcmp(argv[1], "--at-first-step") == 0;
  char** command = argv + 1 + at_first_step;
  if (*command == nullptr) {
    std::fprintf(stderr,
                 "usage: without_io_uring [--at-first-step] PROGRAM "
                 "[ARGUMENT...]\n");
    return 2;
  }
  if (!RefuseIoUring(at_first_step ? __NR_io_uring_enter
                                   : __NR_io_uring_setup)) {
    std::perror("without_io_uring: seccomp");
    return 2;
  }
  execv(command[0], command);
  std::perror("without_io_uring: exec");
  return 127;
}
