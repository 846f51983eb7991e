#include "app/memory_reserve.h"

#include <cstddef>
#include <new>

namespace quarvel {
namespace {

// Many times what the failure report and the exception take.
constexpr std::size_t kReserveSize = 64 * 1024;

char* reserve = nullptr;

// operator new calls it when an allocation fails; raising ends the
// allocation there instead of trying it again in the room just freed.
void GiveUpReserve() {
  delete[] reserve;
  reserve = nullptr;
  throw std::bad_alloc();
}

}  // namespace

void KeepMemoryReserve() {
  std::set_new_handler(GiveUpReserve);
  if (reserve == nullptr) reserve = new (std::nothrow) char[kReserveSize];
}

}  // namespace quarvel
