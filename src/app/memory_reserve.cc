#include "app/memory_reserve.h"

#include <cstddef>
#include <new>
#include <thread>

namespace quarvel {
namespace {

// Many times what the failure report and the exception take.
constexpr std::size_t kReserveSize = 64 * 1024;

char* reserve = nullptr;
// The thread whose failure report the reserve is for. Another thread's
// failed allocation leaves it: such a thread only ever allocates to go
// faster, and goes without.
std::thread::id keeper;

// operator new calls it when an allocation fails; raising ends the
// allocation there instead of trying it again in the room just freed.
void GiveUpReserve() {
  if (std::this_thread::get_id() == keeper) {
    delete[] reserve;
    reserve = nullptr;
  }
  throw std::bad_alloc();
}

}  // namespace

void KeepMemoryReserve() {
  keeper = std::this_thread::get_id();
  std::set_new_handler(GiveUpReserve);
  if (reserve == nullptr) reserve = new (std::nothrow) char[kReserveSize];
}

}  // namespace quarvel
