/*
 * Checks two functions on plain numbers and byte arrays, with no file touched. A table pairs raw
 * attribute values with the form they are stored in and the word the decoder must give, and small
 * helpers build the values that are awkward to write out. A value the decoder refuses gives 0, the
 * same as a word with no bits set, so each row that expects 0 holds a malformed or unusable value.
 */
#include "platform/posix/dos_attributes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quarvel::platform {
namespace {

using Form = DosAttributeForm;

struct DecodeRow {
  const char* what;
  Form form;
  std::vector<unsigned char> value;
  std::uint32_t attributes;
};

// Copies by the string's length, so a NUL is in the value only where the caller counts it in, as
// with std::string("0x4\0", 4).
std::vector<unsigned char> Text(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Samba 4.11 and later: empty text and its NUL, a pad byte, the version,
// the flags of the valid fields, the word, then times (left zero here); cut
// or padded to `size` bytes.
std::vector<unsigned char> SambaBlob(unsigned version, std::uint32_t flags,
                                     std::uint32_t word, std::size_t size) {
  std::vector<unsigned char> blob(12, 0);
  blob[2] = version & 0xFF;
  blob[3] = version >> 8;
  // Low byte first on any host: the word 0x22 becomes 22 00 00 00 in bytes 8 to 11.
  for (int i = 0; i < 4; ++i) {
    blob[4 + i] = (flags >> (8 * i)) & 0xFF;
    blob[8 + i] = (word >> (8 * i)) & 0xFF;
  }
  // A size of 11 drops only the word's top byte, which is zero for 0x6, so that row tests the
  // length check and not a changed word.
  blob.resize(size, 0);
  return blob;
}

std::vector<unsigned char> HostWord(std::uint32_t word) {
  std::vector<unsigned char> bytes(4);
  // Keeps the host's own byte order, so the row holds on little-endian and big-endian machines
  // alike.
  std::memcpy(bytes.data(), &word, 4);
  return bytes;
}

TEST(DecodeDosAttributes, ReadsEachKeepersForm) {
  // Samba up to 4.10: the text, its NUL, then the blob of version 3.
  std::vector<unsigned char> old_samba = Text(std::string("0x12\0", 5));
  old_samba.resize(48, 0);
  // The text's NUL is byte 4 and the pad byte 5, which puts the version at 6. The blob's flags and
  // word stay zero, so the expected 0x12 can come only from the text.
  old_samba[6] = 3;
  // Some refused values would give a plausible word if a check were lost: 0x100000002 cut to 32
  // bits is 0x2, and flags of 0x10 lack the bit 0x1 that the accepted blobs have, though the word
  // beside them is 0x6.
  const DecodeRow rows[] = {
      {"ntfs-3g word", Form::kNtfsWordBigEndian, {0, 0, 0x20, 0x16}, 0x2016},
      {"ntfs-3g short", Form::kNtfsWordBigEndian, {0, 0, 0x16}, 0},
      {"ntfs-3g long", Form::kNtfsWordBigEndian, {0, 0, 0, 0x16, 0}, 0},
      {"ntfs-3g empty", Form::kNtfsWordBigEndian, {}, 0},
      {"ntfs3 byte", Form::kLowByte, {0x06}, 0x06},
      {"ntfs3 two bytes", Form::kLowByte, {0x06, 0}, 0},
      {"ntfs3 empty", Form::kLowByte, {}, 0},
      {"fat word", Form::kHostWord, HostWord(0x12), 0x12},
      {"fat short", Form::kHostWord, {0x12}, 0},
      {"wine text", Form::kDosAttrib, Text("0x2"), 0x2},
      {"wine text, NUL", Form::kDosAttrib, Text(std::string("0x4\0", 4)), 0x4},
      {"wine text, upper digits", Form::kDosAttrib, Text("0x1A"), 0x1A},
      {"leading zeros", Form::kDosAttrib, Text("0x00000006"), 0x6},
      {"32 bits", Form::kDosAttrib, Text("0xFFFFFFFF"), 0xFFFFFFFF},
      {"past 32 bits", Form::kDosAttrib, Text("0x100000002"), 0},
      {"no digits", Form::kDosAttrib, Text("0x"), 0},
      {"no digits, NUL", Form::kDosAttrib, Text(std::string("0x\0", 3)), 0},
      {"not hex", Form::kDosAttrib, Text("0x2g"), 0},
      {"no 0x", Form::kDosAttrib, Text("2"), 0},
      {"upper X", Form::kDosAttrib, Text("0X2"), 0},
      {"space", Form::kDosAttrib, Text(" 0x2"), 0},
      {"empty", Form::kDosAttrib, {}, 0},
      {"samba up to 4.10", Form::kDosAttrib, old_samba, 0x12},
      {"samba 4.11 v4", Form::kDosAttrib, SambaBlob(4, 0x1, 0x22, 28), 0x22},
      {"samba v5", Form::kDosAttrib, SambaBlob(5, 0x11, 0x6, 20), 0x6},
      {"samba v3", Form::kDosAttrib, SambaBlob(3, 0x3, 0x2, 48), 0x2},
      {"samba word not valid", Form::kDosAttrib, SambaBlob(4, 0x10, 0x6, 28),
       0},
      {"samba unknown version", Form::kDosAttrib, SambaBlob(6, 0x1, 0x6, 28),
       0},
      {"samba v2", Form::kDosAttrib, SambaBlob(2, 0x1, 0x6, 28), 0},
      {"samba short", Form::kDosAttrib, SambaBlob(4, 0x1, 0x6, 11), 0},
      {"oversized", Form::kDosAttrib, SambaBlob(4, 0x1, 0x6, 65), 0},
  };
  for (const DecodeRow& row : rows) {
    // An empty row passes a size of 0 with a pointer that may be null.
    EXPECT_EQ(DecodeDosAttributes(row.form, row.value.data(), row.value.size()),
              row.attributes)
        << row.what;
  }
}

TEST(IsHiddenOrSystem, TakesEitherBitAlone) {
  EXPECT_TRUE(IsHiddenOrSystem(0x2));
  EXPECT_TRUE(IsHiddenOrSystem(0x4));
  // 0x16 is 0x10 + 0x4 + 0x2, so both bits are set beside an unrelated one.
  EXPECT_TRUE(IsHiddenOrSystem(0x16));
  EXPECT_FALSE(IsHiddenOrSystem(0x10));
  // 0x411 is 0x400 + 0x10 + 0x1: several bits, but neither 0x2 nor 0x4.
  EXPECT_FALSE(IsHiddenOrSystem(0x411));
  EXPECT_FALSE(IsHiddenOrSystem(0));
}

}  // namespace
}  // namespace quarvel::platform
