// The reserve of memory that an allocation which fails gives up before it
// raises std::bad_alloc, so that where memory has run out there is still
// room for the exception, the files the walk leaves waiting and the failure
// report. Taken by the program entry, and again by the reporter where the
// set-up of its batch has spent it.

#ifndef QUARVEL_APP_MEMORY_RESERVE_H_
#define QUARVEL_APP_MEMORY_RESERVE_H_

namespace quarvel {

// Holds the reserve for the calling thread, where it is not held and can be
// had, and makes the first allocation of that thread that fails from now on
// give it up; every allocation that fails raises std::bad_alloc.
void KeepMemoryReserve();

}  // namespace quarvel

#endif  // QUARVEL_APP_MEMORY_RESERVE_H_
