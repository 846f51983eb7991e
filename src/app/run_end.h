// The end of every run, after the scan, after the usage text and after the
// default handling of a failure alike.

#ifndef QUARVEL_APP_RUN_END_H_
#define QUARVEL_APP_RUN_END_H_

namespace quarvel {

// The program's clean-up, standard output written out (a failure there is not
// looked at), then the process ends with `exit_code`.
[[noreturn]] void EndRun(int exit_code);

}  // namespace quarvel

#endif  // QUARVEL_APP_RUN_END_H_
