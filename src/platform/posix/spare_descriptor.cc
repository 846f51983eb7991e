#include "platform/posix/spare_descriptor.h"

#include <cerrno>

namespace quarvel::platform {
namespace {

SpareDescriptor* held = nullptr;

}  // namespace

void HoldSpare(SpareDescriptor* spare) { held = spare; }

void DropSpare(SpareDescriptor* spare) {
  if (held == spare) held = nullptr;
}

// ENFILE, the system's own limit, is eased by one descriptor as well.
bool FreedSpareFor(int error) {
  if ((error != EMFILE && error != ENFILE) || held == nullptr) return false;
  SpareDescriptor* spare = held;
  held = nullptr;
  spare->GiveUp();
  return true;
}

}  // namespace quarvel::platform
