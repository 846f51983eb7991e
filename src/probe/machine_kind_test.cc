#include "probe/machine_kind.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quarvel {
namespace {

using testing::Bytes;
using testing::PeHeader;
using testing::TempFolder;

struct HeaderRow {
  const char* what;
  Bytes bytes;
  TMachineKind kind;
};

Bytes WithOffset(Bytes bytes, std::uint32_t e_lfanew) {
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = (e_lfanew >> (8 * i)) & 0xFF;
  return bytes;
}

Bytes MzFile(std::size_t size) {
  Bytes bytes(size, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  return bytes;
}

TEST(GetMachineKind, HeaderBytesGiveTheVerdict) {
  Bytes zeros_at_0x40 = WithOffset(MzFile(0x42), 0x7FFFFFFC);
  Bytes machine_at_0x40 = zeros_at_0x40;
  machine_at_0x40[0x40] = 0x64;
  machine_at_0x40[0x41] = 0x86;
  Bytes no_signature = MzFile(0x100);
  no_signature = WithOffset(no_signature, 0x80);
  const HeaderRow rows[] = {
      {"i386", PeHeader(0x80, 0x014C), mk32Bit},
      {"x64", PeHeader(0x80, 0x8664), mk64Bit},
      {"IA64", PeHeader(0x80, 0x0200), mkIA64},
      {"ARM64", PeHeader(0x80, 0xAA64), mkUnknown},
      {"machine zero", PeHeader(0x80, 0x0000), mkNative},
      {"zeros at L+4, no PE signature", no_signature, mkNative},
      {"ZM", Bytes{'Z', 'M', 0, 0}, mkUnknown},
      {"M then not Z", Bytes{'M', 'X'}, mkUnknown},
      {"not M", Bytes{'X', 'Z'}, mkUnknown},
      {"empty", Bytes{}, mkUnknown},
      {"a lone M", Bytes{'M'}, mkUnknown},
      {"MZ, shorter than 0x40", MzFile(0x3F), mkUnknown},
      {"L + 4 past the end", WithOffset(MzFile(0x40), 0x1000), mkUnknown},
      {"one byte at L + 4", WithOffset(MzFile(0x45), 0x40), mkUnknown},
      {"L = -4 reads offset 0", WithOffset(MzFile(0x40), 0xFFFFFFFC), mkUnknown},
      {"L = 2^31-4 wraps: field read at 0x40", machine_at_0x40, mk64Bit},
      {"L = 2^31-1 wraps: zeros at 0x40", WithOffset(MzFile(0x42), 0x7FFFFFFF),
       mkNative},
      {"wrapping L, nothing at 0x40", WithOffset(MzFile(0x40), 0x7FFFFFFD),
       mkUnknown},
  };
  TempFolder folder;
  for (const HeaderRow& row : rows) {
    folder.Write("probe.bin", row.bytes);
    EXPECT_EQ(GetMachineKind(folder.Native("probe.bin")), row.kind) << row.what;
  }
}

TEST(GetMachineKind, MissingPathAndFolderAreUnknown) {
  TempFolder folder;
  folder.MakeFolder("sub");
  EXPECT_EQ(GetMachineKind(folder.Native("absent.exe")), mkUnknown);
  EXPECT_EQ(GetMachineKind(folder.Native("absent/x.exe")), mkUnknown);
  EXPECT_EQ(GetMachineKind(folder.Native("sub")), mkUnknown);
}

}  // namespace
}  // namespace quarvel
