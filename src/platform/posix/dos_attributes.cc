#include "platform/posix/dos_attributes.h"

#include <cstring>

#include "platform/dir_search.h"

namespace quarvel::platform {
namespace {

std::uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) |
         static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t BigEndian32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 |
         static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 |
         static_cast<std::uint32_t>(bytes[3]);
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x", at least one hex digit, then the end or a NUL; what follows the NUL
// is Samba's blob, which repeats the word. A value past 32 bits is none.
std::uint32_t HexText(const unsigned char* value, std::size_t size) {
  std::size_t at = 2;
  std::uint64_t word = 0;
  for (; at < size && value[at] != '\0'; ++at) {
    int digit = HexDigit(value[at]);
    if (digit < 0) return 0;
    word = word << 4 | static_cast<std::uint64_t>(digit);
    if (word > 0xFFFFFFFFu) return 0;
  }
  return at > 2 ? static_cast<std::uint32_t>(word) : 0;
}

// Versions 3 to 5 of Samba's blob begin with the flags of the fields that
// hold a value and the attribute word; the word counts only when its flag
// is set.
std::uint32_t SambaBlob(const unsigned char* value, std::size_t size) {
  constexpr std::size_t kVersionAt = 2, kFlagsAt = 4, kWordAt = 8;
  constexpr std::uint32_t kWordIsValid = 0x1;
  if (size < kWordAt + 4) return 0;
  unsigned version = value[kVersionAt] | value[kVersionAt + 1] << 8;
  if (version < 3 || version > 5) return 0;
  if ((LittleEndian32(value + kFlagsAt) & kWordIsValid) == 0) return 0;
  return LittleEndian32(value + kWordAt);
}

std::uint32_t DosAttrib(const unsigned char* value, std::size_t size) {
  if (size >= 2 && value[0] == '0' && value[1] == 'x') {
    return HexText(value, size);
  }
  if (size >= 1 && value[0] == '\0') return SambaBlob(value, size);
  return 0;
}

}  // namespace

std::uint32_t DecodeDosAttributes(DosAttributeForm form,
                                  const unsigned char* value,
                                  std::size_t size) {
  if (size > kDosAttributesMaxSize) return 0;
  switch (form) {
    case DosAttributeForm::kNtfsWordBigEndian:
      return size == 4 ? BigEndian32(value) : 0;
    case DosAttributeForm::kLowByte:
      return size == 1 ? value[0] : 0;
    case DosAttributeForm::kHostWord: {
      if (size != 4) return 0;
      std::uint32_t word;
      std::memcpy(&word, value, sizeof(word));
      return word;
    }
    case DosAttributeForm::kDosAttrib:
      return DosAttrib(value, size);
  }
  return 0;
}

bool IsHiddenOrSystem(std::uint32_t attributes) {
  return (attributes & (kAttrHidden | kAttrSystem)) != 0;
}

}  // namespace quarvel::platform
