// What POSIX start-up learns for the rest of the layer: the arguments, and
// whether standard output was closed when the process started.

#ifndef QUARVEL_PLATFORM_POSIX_START_STATE_H_
#define QUARVEL_PLATFORM_POSIX_START_STATE_H_

namespace quarvel::platform {

struct StartState {
  int argc = 0;
  char** argv = nullptr;
  bool stdout_closed = false;
};

StartState& Started();

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_START_STATE_H_
