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

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

bool FreedSpareFor(int error) {
  if (!OutOfDescriptors(error) || held.give_up == nullptr) return false;
  SpareDescriptor spare = held;
  held = {nullptr, nullptr};
  spare.give_up(spare.holder);
  return true;
}

}  // namespace quarvel::platform
