#include "platform/posix/proc_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string_view>

namespace quarvel::platform {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

bool EndsWithDeletedMark(const NativeString& path) {
  return path.size() > kDeletedMark.size() &&
         path.compare(path.size() - kDeletedMark.size(), kDeletedMark.size(),
                      kDeletedMark) == 0;
}

}  // namespace

// The kernel gives such a link no more than a page of text. A name that
// ends in the mark itself is kept: the mark is the kernel's only when the
// text as it stands names nothing.
NativeString ProcLinkTarget(const char* link) {
  char target[PATH_MAX];
  ssize_t length = readlink(link, target, sizeof target);
  if (length <= 0) return NativeString();
  NativeString path(target, static_cast<std::size_t>(length));
  struct stat info;
  if (EndsWithDeletedMark(path) && stat(path.c_str(), &info) != 0) {
    path.resize(path.size() - kDeletedMark.size());
  }
  return path;
}

}  // namespace quarvel::platform
