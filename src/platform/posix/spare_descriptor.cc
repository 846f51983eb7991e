/*
 * Records up to two holders' spares in fixed slots, so finding one to give up allocates nothing;
 * each true from FreedSpareFor means one give_up was called.
 */
#include "platform/posix/spare_descriptor.h"

#include <array>
#include <cerrno>

namespace quarvel::platform {
namespace {

// The batch's ring and the listing ahead; the last held is given up first.
std::array<SpareDescriptor, 2> held{};

}  // namespace

void HoldSpare(const SpareDescriptor& spare) {
  // A holder thus fills one slot at most; with both taken by others, the new spare goes
  // unrecorded.
  DropSpare(spare.holder);
  for (SpareDescriptor& slot : held) {
    if (slot.give_up == nullptr) {
      slot = spare;
      return;
    }
  }
}

void DropSpare(const void* holder) {
  for (SpareDescriptor& slot : held) {
    if (slot.holder == holder) slot = {nullptr, nullptr};
  }
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

bool FreedSpareFor(int error, const void* asking) {
  if (!OutOfDescriptors(error)) return false;
  for (auto slot = held.rbegin(); slot != held.rend(); ++slot) {
    if (slot->give_up == nullptr || slot->holder == asking) continue;
    // Copied out because the slot is emptied before the call.
    SpareDescriptor spare = *slot;
    *slot = {nullptr, nullptr};
    spare.give_up(spare.holder);
    return true;
  }
  return false;
}

}  // namespace quarvel::platform
