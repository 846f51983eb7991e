#include "platform/posix/spare_descriptor.h"

#include <cerrno>

namespace quarvel::platform {
namespace {

SpareDescriptor held{nullptr, nullptr};

}  // namespace

void HoldSpare(const SpareDescriptor& spare) { held = spare; }

void DropSpare(const void* holder) {
  if (held.holder == holder) held = {nullptr, nullptr};
}

// ENFILE, the system's own limit, is eased by one descriptor as well.
bool FreedSpareFor(int error) {
  if ((error != EMFILE && error != ENFILE) || held.give_up == nullptr) {
    return false;
  }
  SpareDescriptor spare = held;
  held = {nullptr, nullptr};
  spare.give_up(spare.holder);
  return true;
}

}  // namespace quarvel::platform
