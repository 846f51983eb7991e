// The stack the walk goes down in. The system grows the main thread's stack
// when a frame first touches a page below it, and where that finds no
// address space left (a limit of address space, ulimit -v) or passes the
// stack's own limit (ulimit -s), the process dies of SIGSEGV, a frame deep in
// the walk or the unwinding of an exception raised there. So the stack is
// grown ahead, a step at a time, only once the address space for the step
// has been found free, and a walk that would go deeper than it can grow
// fails as memory running out, with the room kept below its deepest level
// for the probe, the unwinding and the failure report. Used by POSIX
// start-up and the directory search, which asks for room at every level.

#ifndef QUARVEL_PLATFORM_POSIX_STACK_ROOM_H_
#define QUARVEL_PLATFORM_POSIX_STACK_ROOM_H_

namespace quarvel::platform {

// Learns how far the stack may grow; called once, at start-up. Where the
// system does not tell, the stack is left to grow as it does.
void LearnStackRoom();

// Makes sure the stack below the caller has room for one more level of the
// walk and whatever it calls, growing it ahead where it may; raises
// std::bad_alloc when it cannot.
void EnsureStackRoom();

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_STACK_ROOM_H_
