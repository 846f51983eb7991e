/*
 * Reads the process's resource limits and CPU mask, and starts groups of threads that share one
 * body and argument; joining them is left to the caller.
 */
#include "platform/posix/helper_threads.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

namespace quarvel::platform {

bool MemoryLimited() {
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    // Only the soft limit counts, and one that cannot be read is taken as set.
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) {
      return true;
    }
  }
  return false;
}

std::size_t UsableCpus(std::size_t otherwise) {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return otherwise;
  return static_cast<std::size_t>(CPU_COUNT(&cpus));
}

// A thread starts with the mask of the one that starts it.
std::size_t StartHelpers(std::size_t count, std::size_t stack_size,
                         void* (*body)(void*), void* argument,
                         std::vector<pthread_t>& threads) {
  // Room is made before any thread runs, so push_back cannot throw and lose a running thread's
  // handle.
  threads.reserve(threads.size() + count);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 0;
  pthread_attr_setstacksize(&attributes, stack_size);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::size_t started = 0;
  for (; started < count; ++started) {
    pthread_t thread;
    // With a count of 4 and a third create that fails, two threads run on and 2 is returned.
    if (pthread_create(&thread, &attributes, body, argument) != 0) break;
    threads.push_back(thread);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace quarvel::platform
