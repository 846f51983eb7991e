/*
 * Turns a stored outcome back into GetMachineKind's behaviour: a failed open raises before `kind`
 * is read.
 */
#include "probe/probe_outcome.h"

#include "platform/file_stream.h"

namespace quarvel {

TMachineKind VerdictOf(const platform::NativeString& path,
                       const ProbeOutcome& outcome) {
  if (outcome.open_failed) platform::RaiseOpenFailure(path, outcome.error);
  return outcome.kind;
}

}  // namespace quarvel
