// What Windows start-up learns for the rest of the layer: the ANSI code page,
// which standard output uses whenever it is not a console.

#ifndef QUARVEL_PLATFORM_WIN32_START_STATE_H_
#define QUARVEL_PLATFORM_WIN32_START_STATE_H_

namespace quarvel::platform {

struct StartState {
  unsigned ansi_code_page = 0;  // GetACP as it was at start-up
};

StartState& Started();

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_WIN32_START_STATE_H_
