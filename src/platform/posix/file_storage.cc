#include "platform/posix/file_storage.h"

#include <sys/vfs.h>

#include <utility>

namespace quarvel::platform {
namespace {

// File systems whose files are data kept on a device, in memory or on a
// server: a read at an offset there reads that data, never a stream, and
// waits for nothing but the data. A file elsewhere may be a stream or wait
// for a writer: it is probed on its own, as one at a time.
constexpr std::pair<std::uint32_t, Storage> kStoredData[] = {
    {0xEF53, Storage::kLocal},       // ext2, ext3, ext4
    {0x58465342, Storage::kLocal},   // xfs
    {0x9123683E, Storage::kLocal},   // btrfs
    {0x01021994, Storage::kLocal},   // tmpfs
    {0x858458F6, Storage::kLocal},   // ramfs
    {0x794C7630, Storage::kServer},  // overlayfs: a layer may be FUSE or NFS
    {0xF2F52010, Storage::kLocal},   // f2fs
    {0x2FC12FC1, Storage::kLocal},   // zfs
    {0xCA451A4E, Storage::kLocal},   // bcachefs
    {0x3153464A, Storage::kLocal},   // jfs
    {0x52654973, Storage::kLocal},   // reiserfs
    {0x73717368, Storage::kLocal},   // squashfs
    {0xE0F5E1E2, Storage::kLocal},   // erofs
    {0x00009660, Storage::kLocal},   // iso9660
    {0x15013346, Storage::kLocal},   // udf
    {0x00004D44, Storage::kLocal},   // fat
    {0x2011BAB0, Storage::kLocal},   // exfat
    {0x7366746E, Storage::kLocal},   // ntfs3
    {0x0000482B, Storage::kLocal},   // hfsplus
    {0x00006969, Storage::kServer},  // nfs
    {0xFE534D42, Storage::kServer},  // smb2
    {0xFF534D42, Storage::kServer},  // cifs
};

}  // namespace

Storage StorageOf(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return Storage::kNone;
  auto type = static_cast<std::uint32_t>(info.f_type);
  for (const auto& [magic, storage] : kStoredData) {
    if (magic == type) return storage;
  }
  return Storage::kNone;
}

Storage DeviceStorage::Of(int fd, dev_t device) {
  if (!known_ || device != device_) {
    storage_ = StorageOf(fd);
    device_ = device;
    known_ = true;
  }
  return storage_;
}

}  // namespace quarvel::platform
