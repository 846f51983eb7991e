#include "probe/probe_steps.h"

namespace quarvel {
namespace {

constexpr std::int64_t kHeaderOffsetField = 0x3C;
constexpr std::uint32_t kMachineFieldDistance = 4;  // past the PE signature

TMachineKind KindOfMachine(std::uint16_t machine) {
  switch (machine) {
    case 0x0000:
      return mkNative;
    case 0x014C:
      return mk32Bit;
    case 0x0200:
      return mkIA64;
    case 0x8664:
      return mk64Bit;
    default:
      return mkUnknown;
  }
}

}  // namespace

bool ProbeSteps::ReadsOnAfterFirst(const std::uint8_t* bytes,
                                   std::size_t count) {
  ProbeSteps steps;
  steps.Take(bytes, count);
  return !steps.Done();
}

// A short read leaves bytes that were never read, so it is a verdict of its
// own instead of being compared.
void ProbeSteps::Take(const std::uint8_t* bytes, std::size_t count) {
  if (count < next_.size) return Finish(mkUnknown);
  switch (stage_) {
    case Stage::kSignature:
      // Compared a byte at a time: "ZM" is no signature.
      if (bytes[0] != 0x4D || bytes[1] != 0x5A) return Finish(mkUnknown);
      stage_ = Stage::kHeaderOffset;
      next_ = {kHeaderOffsetField, kHeaderOffsetField, 4};
      return;
    case Stage::kHeaderOffset: {
      std::uint32_t header_offset = bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                    static_cast<std::uint32_t>(bytes[3]) << 24;
      // The sum wraps in 32 bits and is then taken as signed: e_lfanew from
      // 2^31 - 4 up gives a negative offset, which the seek refuses, so the
      // field is read where this read ended, at 0x40.
      std::int64_t seek =
          static_cast<std::int32_t>(header_offset + kMachineFieldDistance);
      std::int64_t end_of_this_read = next_.position + next_.size;
      stage_ = Stage::kMachine;
      next_ = {seek, seek < 0 ? end_of_this_read : seek, 2};
      return;
    }
    case Stage::kMachine:
      return Finish(
          KindOfMachine(static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8)));
  }
}

void ProbeSteps::Finish(TMachineKind verdict) {
  verdict_ = verdict;
  done_ = true;
}

}  // namespace quarvel
