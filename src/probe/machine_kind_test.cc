#include "probe/machine_kind.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quarvel {
namespace {

using testing::Bytes;
using testing::PeHeader;
using testing::TempFolder;

// The rules are the steps' own (probe_steps_test.cc); these rows check that
// the reads reach the file where the steps ask for them.
struct FileRow {
  const char* what;
  Bytes bytes;
  TMachineKind kind;
};

TEST(GetMachineKind, ReadsTheFieldsOfARealFile) {
  Bytes wrapping(0x42, 0);
  wrapping[0] = 'M';
  wrapping[1] = 'Z';
  wrapping[0x3C] = 0xFC;
  wrapping[0x3D] = 0xFF;
  wrapping[0x3E] = 0xFF;
  wrapping[0x3F] = 0x7F;
  wrapping[0x40] = 0x4C;
  wrapping[0x41] = 0x01;
  const FileRow rows[] = {
      {"x64 far into the file", PeHeader(0x1000, 0x8664, 0x2000), mk64Bit},
      {"i386", PeHeader(0x80, 0x014C), mk32Bit},
      {"a refused seek reads at 0x40", wrapping, mk32Bit},
      {"empty", Bytes{}, mkUnknown},
  };
  TempFolder folder;
  for (const FileRow& row : rows) {
    folder.Write("probe.bin", row.bytes);
    EXPECT_EQ(GetMachineKind(folder.Native("probe.bin")), row.kind) << row.what;
  }
}

TEST(GetMachineKind, MissingPathAndFolderAreUnknown) {
  TempFolder folder;
  folder.MakeFolder("sub");
  for (const char* name : {"absent.exe", "absent/x.exe", "sub"}) {
    EXPECT_EQ(GetMachineKind(folder.Native(name)), mkUnknown) << name;
  }
}

}  // namespace
}  // namespace quarvel
