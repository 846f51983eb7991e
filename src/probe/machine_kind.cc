#include "probe/machine_kind.h"

#include <optional>

#include "platform/file_stream.h"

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

// Each read lands in a buffer of its own; a short read leaves bytes that
// were never read, so it is a verdict of its own instead.
template <std::size_t N>
bool ReadExactly(platform::TFileStream& stream, std::uint8_t (&buffer)[N]) {
  return stream.Read(buffer, N) == N;
}

}  // namespace

TMachineKind GetMachineKind(const platform::FileRef& file) {
  std::optional<platform::TFileStream> stream = platform::OpenExistingFile(file);
  if (!stream) return mkUnknown;

  std::uint8_t signature[2];
  stream->Seek(0);
  if (!ReadExactly(*stream, signature)) return mkUnknown;
  // Compared a byte at a time: "ZM" is no signature.
  if (signature[0] != 0x4D || signature[1] != 0x5A) return mkUnknown;

  std::uint8_t offset_bytes[4];
  stream->Seek(kHeaderOffsetField);
  if (!ReadExactly(*stream, offset_bytes)) return mkUnknown;
  std::uint32_t header_offset =
      offset_bytes[0] | offset_bytes[1] << 8 | offset_bytes[2] << 16 |
      static_cast<std::uint32_t>(offset_bytes[3]) << 24;

  // The sum wraps in 32 bits and is then taken as signed: e_lfanew from
  // 2^31 - 4 up gives a negative offset, which the seek refuses, so the field
  // is read where the last read ended, at 0x40.
  auto machine_offset =
      static_cast<std::int32_t>(header_offset + kMachineFieldDistance);
  stream->Seek(machine_offset);
  std::uint8_t machine_bytes[2];
  if (!ReadExactly(*stream, machine_bytes)) return mkUnknown;
  return KindOfMachine(
      static_cast<std::uint16_t>(machine_bytes[0] | machine_bytes[1] << 8));
}

TMachineKind GetMachineKind(const platform::NativeString& path) {
  return GetMachineKind(platform::FileRef(path));
}

}  // namespace quarvel
