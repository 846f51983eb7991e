// How POSIX opens a file by the existence test's rules, one file at a time or
// as the second half of an open that a batch made: shared by the file stream
// and the file batch, so that both give a file the same outcome.

#ifndef QUARVEL_PLATFORM_POSIX_OPEN_LISTED_H_
#define QUARVEL_PLATFORM_POSIX_OPEN_LISTED_H_

#include "platform/posix/listed_file.h"

namespace quarvel::platform {

// Read-only, non-blocking (a FIFO put in a file's place cannot hang the
// open), close-on-exec, and never taking a controlling terminal.
extern const int kOpenFlags;
// The same, for an entry the listing saw as a plain file, not a link: there
// is nothing to follow, and a link put in its place is refused (ELOOP).
extern const int kPlainOpenFlags;

struct OpenAttempt {
  int fd;     // the open file, or -1
  int error;  // with fd -1: 0 when the file counts as missing, else errno
};

// Opens `name` in `folder` (AT_FDCWD for a path) as the listing saw it: an
// entry of type kOther is missing; a plain file is opened without following
// a link, and where the system has openat2, without crossing into a file
// system mounted over it, which makes it taken as a link; any other is stat'ed, links followed, opened and kept only when it
// is that same regular file.
OpenAttempt OpenListed(int folder, const char* name, EntryType type);

// The first half of OpenListed for a plain file: the no-follow open, and
// where the system has openat2, within the folder's file system. Gives the
// descriptor, or minus errno, for AfterPlainOpen; a batch may make it on
// another thread than the one that takes its outcome.
int OpenPlainFile(int folder, const char* name);

// The outcome of the no-follow open of a plain file that gave `result` (a
// descriptor, or minus errno): a link put in its place meanwhile is opened
// the checked way.
OpenAttempt AfterPlainOpen(int folder, const char* name, int result);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_OPEN_LISTED_H_
