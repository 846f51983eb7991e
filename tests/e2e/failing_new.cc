// Preloaded into the POSIX program by the end-to-end tests to make its
// allocations fail as memory running out would, in malloc called from the
// program's own code, so that the program's operator new (its C++ run-time
// is linked in, out of reach of a preloaded operator new) raises
// std::bad_alloc:
// - QUARVEL_NEW_BUDGET: the first allocation that takes the bytes asked for
//   so far past the budget fails. The allocations after it succeed, as they
//   would once the failing walk has given its memory back.
// - QUARVEL_NEW_LARGEST: every allocation of more bytes fails, as where the
//   memory left is in small pieces.
// - QUARVEL_NEW_ELSEWHERE=1: every allocation of a thread other than the
//   first fails. The budget counts the first thread's alone, so that its
//   walk is where memory runs out.
// The C library's own allocations are left alone: a folder that cannot be
// opened for want of memory ends only its branch of the walk.

#include <link.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

std::size_t g_asked = 0;
bool g_failed = false;

// Read on each call rather than kept in a guarded static: nothing here may
// need the C++ run-time.
std::size_t Setting(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

// Whether `address` lies in the code of the program itself, as its program
// headers place it.
bool InProgram(std::uintptr_t address) {
  std::uintptr_t headers_at = getauxval(AT_PHDR);
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(headers_at);
  std::size_t count = getauxval(AT_PHNUM);
  std::uintptr_t base = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (headers[i].p_type == PT_PHDR) base = headers_at - headers[i].p_vaddr;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const ElfW(Phdr)& segment = headers[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
    std::uintptr_t start = base + segment.p_vaddr;
    if (address >= start && address - start < segment.p_memsz) return true;
  }
  return false;
}

bool OnFirstThread() { return syscall(SYS_gettid) == getpid(); }

}  // namespace

extern "C" void* malloc(std::size_t size) {
  auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  if (!InProgram(caller)) return __libc_malloc(size);
  if (!OnFirstThread()) {
    return Setting("QUARVEL_NEW_ELSEWHERE") != 0 ? nullptr
                                                 : __libc_malloc(size);
  }
  std::size_t largest = Setting("QUARVEL_NEW_LARGEST");
  if (largest != 0 && size > largest) return nullptr;
  std::size_t budget = Setting("QUARVEL_NEW_BUDGET");
  if (!g_failed && budget != 0) {
    g_asked += size;
    if (g_asked > budget) {
      g_failed = true;
      return nullptr;
    }
  }
  return __libc_malloc(size);
}
