/*
 * Turns the process's mount table into a sorted list of paths, then answers by binary search
 * whether a folder is, or has below it, a mount point. Until Read succeeds, both questions answer
 * true, so a caller allows for a mount it cannot rule out. PathOf needs no table: it gives an open
 * folder's path in the form AnyBelow extends with a slash.
 */
#include "platform/posix/mount_points.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string_view>

#include "platform/posix/proc_link.h"

namespace quarvel::platform {
namespace {

// The table writes a space, a tab, a line end and a backslash in a path as
// three octal digits after a backslash.
std::string Unescaped(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash, or it is copied as it stands. For \040 the value
    // is 0 * 64 + 4 * 8 + 0 = 32, a space.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (std::size_t k = 1; k <= 3; ++k) {
        char digit = field[i + k];
        octal = octal && digit >= '0' && digit <= '7';
        value = value * 8 + (digit - '0');
      }
      if (octal) {
        path.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    path.push_back(field[i]);
  }
  return path;
}

// The fifth field of a line of /proc/self/mountinfo.
std::string_view MountPointField(std::string_view line) {
  for (int skipped = 0; skipped < 4; ++skipped) {
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return {};
    line.remove_prefix(space + 1);
  }
  return line.substr(0, line.find(' '));
}

bool ReadWhole(const char* name, std::string& text) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  // A read error leaves -1 here, so a partly read table counts as none.
  return got == 0;
}

}  // namespace

void MountPoints::Read() {
  std::string table;
  if (!ReadWhole("/proc/self/mountinfo", table)) return;
  std::string_view rest = table;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    std::string_view field = MountPointField(line);
    if (!field.empty()) points_.push_back(Unescaped(field));
  }
  std::sort(points_.begin(), points_.end());
  known_ = true;
}

// A path that fills the kernel's page may have been cut short.
bool MountPoints::PathOf(int fd, std::string& path) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  path = ProcLinkTarget(link);
  if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX - 1) {
    return false;
  }
  if (path == "/") path.clear();
  return true;
}

bool MountPoints::AnyBelow(const std::string& path) const {
  if (!known_) return true;
  // The slash keeps /ab from counting as below /a. Paths starting with /a/ sort right after it, so
  // the first greater entry decides. For the root this is "/", and upper_bound skips that entry
  // itself.
  std::string below = path + "/";
  auto point = std::upper_bound(points_.begin(), points_.end(), below);
  return point != points_.end() && point->compare(0, below.size(), below) == 0;
}

bool MountPoints::MayBeMountPoint(const std::string& path) const {
  return !known_ || std::binary_search(points_.begin(), points_.end(), path);
}

}  // namespace quarvel::platform
