// For the tests of OpenListed: what an open came to, as one small number,
// so that a child process (run as another user, or in a mount namespace of
// its own) can give it back as its exit code.

#ifndef QUARVEL_PLATFORM_POSIX_OPEN_OUTCOME_TEST_H_
#define QUARVEL_PLATFORM_POSIX_OPEN_OUTCOME_TEST_H_

#include <unistd.h>

#include "platform/posix/open_listed.h"

namespace quarvel::platform {

constexpr int kOpened = 0;
constexpr int kMissing = 1;
inline int Failed(int error) { return 2 + error; }

// Opens `name` of `folder` as listed, closes what it opened, and tells.
inline int Outcome(int folder, const char* name, EntryType type) {
  OpenAttempt attempt = OpenListed(folder, name, type);
  if (attempt.fd >= 0) {
    close(attempt.fd);
    return kOpened;
  }
  return attempt.error == 0 ? kMissing : Failed(attempt.error);
}

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_OPEN_OUTCOME_TEST_H_
