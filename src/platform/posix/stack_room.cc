#include "platform/posix/stack_room.h"

#include <alloca.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>

// The lowest address the stack may reach is the C library's view of the
// main thread's stack: its limit below the top of its mapping. Whether a
// step of address space is free is asked by mapping as much and unmapping it
// again; nothing else runs between that and the touch that grows the stack.

namespace quarvel::platform {
namespace {

// Kept free below the frame of any level: a level's own frames, the
// probe's, the system calls', an exception's unwinding.
constexpr std::uintptr_t kRoom = 64 * 1024;
// How far ahead the stack is grown at once, at most.
constexpr std::uintptr_t kStep = 256 * 1024;

std::uintptr_t lowest = 0;  // the stack's limit
std::uintptr_t grown = 0;   // the bottom of the stack known to be mapped

std::uintptr_t FrameAddress() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

std::uintptr_t PageSize() {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return page;
}

bool AddressSpaceFree(std::uintptr_t size) {
  void* probe = mmap(nullptr, size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, size);
  return true;
}

// Moves the stack pointer down to `bottom` and touches it there, which maps
// the stack down to it; the pages between are mapped without being touched.
__attribute__((noinline)) void TouchDownTo(std::uintptr_t bottom) {
  std::uintptr_t frame = FrameAddress();
  if (frame <= bottom) return;
  auto* below = static_cast<volatile char*>(alloca(frame - bottom));
  *below = 0;
}

// Grows the stack down to `bottom`, a page or so past it touched too.
bool GrowTo(std::uintptr_t bottom) {
  if (bottom < lowest + PageSize() ||
      !AddressSpaceFree(grown - bottom + 2 * PageSize())) {
    return false;
  }
  TouchDownTo(bottom);
  grown = bottom;
  return true;
}

}  // namespace

void LearnStackRoom() {
#if HAVE_PTHREAD_GETATTR_NP
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* stack_bottom = nullptr;
  std::size_t stack_size = 0;
  if (pthread_attr_getstack(&attributes, &stack_bottom, &stack_size) == 0) {
    lowest = reinterpret_cast<std::uintptr_t>(stack_bottom);
    grown = FrameAddress() & ~(PageSize() - 1);
  }
  pthread_attr_destroy(&attributes);
#endif
}

void EnsureStackRoom() {
  if (grown == 0) return;
  std::uintptr_t here = FrameAddress();
  if (here >= grown + kRoom) return;
  for (std::uintptr_t step = kStep; step >= kRoom; step /= 2) {
    if (GrowTo((here - step - PageSize()) & ~(PageSize() - 1))) return;
  }
  throw std::bad_alloc();
}

}  // namespace quarvel::platform
