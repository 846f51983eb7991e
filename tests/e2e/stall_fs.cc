// A FUSE file system for the end-to-end suite: it serves a real folder as it
// is, and leaves chosen requests unanswered, so that a test can show that the
// program never asks for them:
//
//     stall_fs SOURCE CONTROL [--opendir PATH | --open PATH | --read PATH]...
//              MOUNTPOINT [FUSE OPTION...]
//
// PATH is a path below the mount's root, "/s/b.exe" say. A stalled request
// first appends a line "opendir|open|read PATH" to CONTROL/reached, and is
// then answered only once CONTROL/release exists or the file system is
// unmounted. Every read goes to the file system (direct_io), so that a read
// is not served from the cache instead of stalling.

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Stall {
  std::string kind;
  std::string path;
};

std::string g_source;
std::string g_control;
std::vector<Stall> g_stalls;

std::string Backing(const char* path) { return g_source + path; }

bool Released() {
  fuse_context* context = fuse_get_context();
  return access((g_control + "/release").c_str(), F_OK) == 0 ||
         fuse_session_exited(fuse_get_session(context->fuse));
}

// Holds the request of `kind` on `path` while it is one of those to stall.
void MaybeStall(const char* kind, const char* path) {
  for (const Stall& stall : g_stalls) {
    if (stall.kind != kind || stall.path != path) continue;
    std::string note = stall.kind + " " + stall.path + "\n";
    int fd = open((g_control + "/reached").c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t written = write(fd, note.data(), note.size());
      (void)written;
      close(fd);
    }
    const timespec pause = {0, 20 * 1000 * 1000};
    while (!Released()) nanosleep(&pause, nullptr);
  }
}

int Result(int outcome) { return outcome < 0 ? -errno : outcome; }

void* Init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  config->direct_io = 1;
  return nullptr;
}

int GetAttr(const char* path, struct stat* status, fuse_file_info*) {
  return Result(lstat(Backing(path).c_str(), status));
}

int ReadLink(const char* path, char* buffer, size_t size) {
  ssize_t length = readlink(Backing(path).c_str(), buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

int OpenDir(const char* path, fuse_file_info* info) {
  MaybeStall("opendir", path);
  DIR* folder = opendir(Backing(path).c_str());
  if (folder == nullptr) return -errno;
  info->fh = reinterpret_cast<uintptr_t>(folder);
  return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t,
            fuse_file_info* info, fuse_readdir_flags) {
  DIR* folder = reinterpret_cast<DIR*>(info->fh);
  rewinddir(folder);
  errno = 0;
  while (dirent* entry = readdir(folder)) {
    struct stat status = {};
    status.st_ino = entry->d_ino;
    status.st_mode = DTTOIF(entry->d_type);
    if (fill(buffer, entry->d_name, &status, 0,
             static_cast<fuse_fill_dir_flags>(0)) != 0) {
      break;
    }
  }
  return -errno;
}

int ReleaseDir(const char*, fuse_file_info* info) {
  closedir(reinterpret_cast<DIR*>(info->fh));
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  MaybeStall("open", path);
  int fd = open(Backing(path).c_str(), info->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  info->fh = fd;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset,
         fuse_file_info* info) {
  MaybeStall("read", path);
  return Result(pread(static_cast<int>(info->fh), buffer, size, offset));
}

int Release(const char*, fuse_file_info* info) {
  close(static_cast<int>(info->fh));
  return 0;
}

int StatFs(const char* path, struct statvfs* status) {
  return Result(statvfs(Backing(path).c_str(), status));
}

fuse_operations Operations() {
  fuse_operations operations = {};
  operations.init = Init;
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.releasedir = ReleaseDir;
  operations.open = Open;
  operations.read = Read;
  operations.release = Release;
  operations.statfs = StatFs;
  return operations;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: stall_fs SOURCE CONTROL [--opendir|--open|--read "
                 "PATH]... MOUNTPOINT [FUSE OPTION...]\n");
    return 2;
  }
  g_source = argv[1];
  g_control = argv[2];
  int next = 3;
  while (next + 1 < argc && std::strncmp(argv[next], "--", 2) == 0) {
    g_stalls.push_back({argv[next] + 2, argv[next + 1]});
    next += 2;
  }
  std::vector<char*> fuse_arguments = {argv[0]};
  fuse_arguments.insert(fuse_arguments.end(), argv + next, argv + argc);
  fuse_operations operations = Operations();
  return fuse_main(static_cast<int>(fuse_arguments.size()),
                   fuse_arguments.data(), &operations, nullptr);
}
