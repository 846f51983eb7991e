#include "platform/posix/folder_marks.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dir_search.h"
#include "platform/posix/dos_attributes.h"

// The subfolder is opened to be asked, as the walk opens it anyway to list
// it: a question on an open folder costs less than one by name, and the
// walk takes that descriptor over. O_DIRECTORY keeps a FIFO put in the
// folder's place from being opened; O_NOFOLLOW makes a link fail the open,
// and a link is asked by its name, relative to the listing's descriptor.

namespace quarvel::platform {
namespace {

enum class Way : std::uint8_t {
  kNone,
  kNtfs3g,
  kNtfs3,
  kFat,
  kSmbClient,
  kDosAttrib
};

// File system types, as fstatfs gives them, in their low 32 bits (the
// field is signed, and only 32 bits wide on some machines).
constexpr std::uint32_t kFuseType = 0x65735546;
constexpr std::uint32_t kNtfs3Type = 0x7366746e;
constexpr std::uint32_t kMsdosType = 0x4d44;
constexpr std::uint32_t kExfatType = 0x2011BAB0;
constexpr std::uint32_t kCifsType = 0xFF534D42;
constexpr std::uint32_t kSmb2Type = 0xFE534D42;

Way WayForType(std::uint32_t type) {
  switch (type) {
    case kFuseType:
      return Way::kNtfs3g;
    case kNtfs3Type:
      return Way::kNtfs3;
    case kMsdosType:
    case kExfatType:
      return Way::kFat;
    // The kernel's SMB client gives the server's word, which it keeps with
    // the folder's other attributes; the server's own xattrs stay its own.
    case kCifsType:
    case kSmb2Type:
      return Way::kSmbClient;
    default:
      return Way::kDosAttrib;
  }
}

struct DeviceWay {
  dev_t device;
  Way way;
};

// A walk meets few devices: a short list does. The walk and its listers
// ask alike, so the list has a lock.
struct KnownWays {
  std::mutex lock;
  std::vector<DeviceWay> ways;
};

KnownWays& Known() {
  static KnownWays known;
  return known;
}

Way WayOf(int folder, dev_t device) {
  KnownWays& known = Known();
  std::lock_guard<std::mutex> guard(known.lock);
  for (const DeviceWay& entry : known.ways) {
    if (entry.device == device) return entry.way;
  }
  struct statfs system;
  Way way = fstatfs(folder, &system) == 0
                ? WayForType(static_cast<std::uint32_t>(system.f_type))
                : Way::kNone;
  known.ways.push_back({device, way});
  return way;
}

void AskNoMore(dev_t device) {
  KnownWays& known = Known();
  std::lock_guard<std::mutex> guard(known.lock);
  for (DeviceWay& entry : known.ways) {
    if (entry.device == device) entry.way = Way::kNone;
  }
}

const char* XattrName(Way way) {
  switch (way) {
    case Way::kNtfs3g:
      return "system.ntfs_attrib_be";
    case Way::kNtfs3:
      return "system.dos_attrib";
    case Way::kSmbClient:
      return "user.cifs.dosattrib";
    default:
      return "user.DOSATTRIB";
  }
}

DosAttributeForm FormOf(Way way) {
  switch (way) {
    case Way::kNtfs3g:
      return DosAttributeForm::kNtfsWordBigEndian;
    case Way::kNtfs3:
      return DosAttributeForm::kLowByte;
    case Way::kFat:
    case Way::kSmbClient:
      return DosAttributeForm::kHostWord;
    default:
      return DosAttributeForm::kDosAttrib;
  }
}

using Value = unsigned char[kDosAttributesMaxSize];

ssize_t AskOpen(int subfolder, Way way, Value value) {
  if (way != Way::kFat) {
    return fgetxattr(subfolder, XattrName(way), value, sizeof(Value));
  }
  std::uint32_t word;
  if (ioctl(subfolder, FAT_IOCTL_GET_ATTRIBUTES, &word) != 0) return -1;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&word);
  for (std::size_t i = 0; i < sizeof(word); ++i) value[i] = bytes[i];
  return sizeof(word);
}

// FAT keeps no links, and its attributes are had only through a descriptor.
ssize_t AskLink(int folder, const char* name, Way way, Value value) {
  if (way == Way::kFat) return -1;
  char path[64];
  int length = std::snprintf(path, sizeof(path), "/proc/self/fd/%d/", folder);
  std::string by_name(path, static_cast<std::size_t>(length));
  by_name += name;
  return lgetxattr(by_name.c_str(), XattrName(way), value, sizeof(Value));
}

// What a device answers when it keeps no such attribute at all.
bool KeepsNone(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == ENOTTY;
}

bool IsOtherDevice(int subfolder, dev_t device) {
  struct stat subfolder_stat;
  return fstat(subfolder, &subfolder_stat) != 0 ||
         subfolder_stat.st_dev != device;
}

}  // namespace

FolderMarks AskFolderMarks(int folder, dev_t device, const char* name) {
  Way way = WayOf(folder, device);
  if (way == Way::kNone) return {0, -1};
  int subfolder =
      openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  Value value;
  ssize_t size = subfolder >= 0 ? AskOpen(subfolder, way, value)
                                : AskLink(folder, name, way, value);
  if (size < 0) {
    if (KeepsNone(errno)) AskNoMore(device);
    return {0, subfolder};
  }
  std::uint32_t marks =
      DecodeDosAttributes(FormOf(way), value, static_cast<std::size_t>(size)) &
      (kAttrHidden | kAttrSystem);
  if (marks == 0) return {0, subfolder};
  if (subfolder >= 0) {
    bool mount_point = IsOtherDevice(subfolder, device);
    close(subfolder);
    if (mount_point) return {0, -1};
  }
  return {marks, -1};
}

}  // namespace quarvel::platform
