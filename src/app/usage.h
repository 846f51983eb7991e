// The usage text, written when no filespec is given.

#ifndef QUARVEL_APP_USAGE_H_
#define QUARVEL_APP_USAGE_H_

namespace quarvel {

// Writes the ten lines of the usage text to standard output, each followed by
// the output check. Raises EInOutError when a write failed.
void ShowUsage();

}  // namespace quarvel

#endif  // QUARVEL_APP_USAGE_H_
