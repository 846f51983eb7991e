// The forms in which file systems on POSIX keep a file's Windows attribute
// word, and how each is read from the bytes its keeper gives. Used by the
// folder marks, which ask the file system for those bytes; kept apart from
// that asking so that every form can be checked without a mount.
//
// A value that is short, empty, too long or not of its form gives no
// attributes: the folder counts as not marked.

#ifndef QUARVEL_PLATFORM_POSIX_DOS_ATTRIBUTES_H_
#define QUARVEL_PLATFORM_POSIX_DOS_ATTRIBUTES_H_

#include <cstddef>
#include <cstdint>

namespace quarvel::platform {

enum class DosAttributeForm : std::uint8_t {
  // ntfs-3g's xattr system.ntfs_attrib_be: the 32-bit word, big-endian.
  kNtfsWordBigEndian,
  // The ntfs3 driver's xattr system.dos_attrib: the word's low byte.
  kLowByte,
  // The FAT and exFAT drivers' FAT_IOCTL_GET_ATTRIBUTES, and the kernel SMB
  // client's xattr user.cifs.dosattrib: the 32-bit word in the machine's own
  // order.
  kHostWord,
  // user.DOSATTRIB, as Wine writes it ("0x" and hex digits, a NUL after
  // them or not) and Samba up to 4.10 (the same text, its NUL and a blob
  // after it); from Samba 4.11 on, an empty text, its NUL, a pad byte, the
  // blob's version (16 bits, little-endian) at offset 2, its flags of valid
  // fields at 4 and the word at 8, both 32 bits little-endian.
  kDosAttrib,
};

// The attribute word that `size` bytes at `value` hold in `form`; 0 when
// they are no value of that form.
std::uint32_t DecodeDosAttributes(DosAttributeForm form,
                                  const unsigned char* value, std::size_t size);

// The most bytes a value of any form has; a longer one is no value.
inline constexpr std::size_t kDosAttributesMaxSize = 64;

// Whether `attributes` has the hidden or the system bit, either of which
// keeps a folder out of the walk.
bool IsHiddenOrSystem(std::uint32_t attributes);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_DOS_ATTRIBUTES_H_
