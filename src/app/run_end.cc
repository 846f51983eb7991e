/*
 * Drops the filespec and writes out held text before ending the process, never returning.
 */
#include "app/run_end.h"

#include "app/command_line.h"
#include "app/text_output.h"
#include "platform/runtime.h"

namespace quarvel {

void EndRun(int exit_code) {
  FileSpec.clear();
  FileSpec.shrink_to_fit();
  StandardOutput().WriteOut();
  platform::EndProcess(exit_code);
}

}  // namespace quarvel
