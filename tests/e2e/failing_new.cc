// Preloaded into the POSIX program by the end-to-end tests to make one of its
// allocations fail as memory running out would: the first operator new that
// takes the bytes asked for so far past QUARVEL_NEW_BUDGET throws
// std::bad_alloc. The allocations after it succeed, as they would once the
// failing walk has given its memory back. The C library's own allocations
// are left alone: a folder that cannot be opened for want of memory ends
// only its branch of the walk.

#include <cstdlib>
#include <new>

namespace {

std::size_t g_asked = 0;
bool g_failed = false;

std::size_t Budget() {
  static const std::size_t budget = [] {
    const char* text = std::getenv("QUARVEL_NEW_BUDGET");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
  }();
  return budget;
}

}  // namespace

void* operator new(std::size_t size) {
  g_asked += size;
  if (!g_failed && Budget() != 0 && g_asked > Budget()) {
    g_failed = true;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
