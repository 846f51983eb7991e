// What both floor programs share, so that they differ in their probes alone:
// the label of a Machine field, and the walk. Each folder listed once with
// getdents64 into a large buffer, d_type trusted, links and unknown types asked
// with fstatat (links followed); folders whose names begin with "." are passed
// over, as quarvel's folder pass skips hidden ones, and links to folders are
// not followed.

#ifndef QUARVEL_BENCH_FLOOR_COMMON_H_
#define QUARVEL_BENCH_FLOOR_COMMON_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The label quarvel gives the two bytes of a Machine field.
inline const char* MachineVerdict(const unsigned char* field) {
  switch (field[0] | field[1] << 8) {
    case 0x0000:
      return "Native";
    case 0x014C:
      return "32-bit";
    case 0x0200:
      return "IA64";
    case 0x8664:
      return "64-bit";
    default:
      return "?";
  }
}

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Calls file(folder, name, listed, type) for each entry of `folder` that is
// no folder (`listed` is what getdents said, `type` what stat said where it
// had to ask), then listed_all(folder) once its listing has ended, then walks
// each subfolder. `path` is the folder's prefix, ending in "/", at each call
// and on return.
template <typename File, typename ListedAll>
void WalkTree(int folder, std::string& path, File& file,
              ListedAll& listed_all) {
  static char listing[1 << 16];
  std::vector<std::string> subfolders;
  std::size_t prefix = path.size();
  for (;;) {
    long got = syscall(SYS_getdents64, folder, listing, sizeof listing);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      auto* entry = reinterpret_cast<LinuxDirent64*>(listing + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN || type == DT_LNK) {
        struct stat info;
        type = DT_UNKNOWN;
        if (fstatat(folder, name, &info, 0) == 0) {
          if (S_ISDIR(info.st_mode)) type = DT_DIR;
          if (S_ISREG(info.st_mode)) type = DT_REG;
        }
      }
      if (type == DT_DIR) {
        if (name[0] != '.') subfolders.emplace_back(name);
        continue;
      }
      file(folder, name, entry->d_type, type);
    }
  }
  listed_all(folder);
  for (const std::string& name : subfolders) {
    int sub = openat(folder, name.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (sub < 0) continue;
    path.resize(prefix);
    path += name;
    path += '/';
    WalkTree(sub, path, file, listed_all);
    close(sub);
  }
  path.resize(prefix);
}

// Opens the tree's root folder and gives it, with `path` set to its prefix;
// ends the program with a message when the folder cannot be opened.
inline int OpenRoot(const char* root, std::string& path) {
  int folder = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    std::perror(root);
    std::exit(1);
  }
  path = root;
  if (path.back() != '/') path += '/';
  return folder;
}

#endif  // QUARVEL_BENCH_FLOOR_COMMON_H_
