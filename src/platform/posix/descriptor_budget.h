// The descriptors the program may spend to go faster: what the process's
// limit leaves free when the walk starts, measured once. Whoever holds
// descriptors only to go faster takes a share of it and gives them up
// through the spare descriptors when an open finds none free.

#ifndef QUARVEL_PLATFORM_POSIX_DESCRIPTOR_BUDGET_H_
#define QUARVEL_PLATFORM_POSIX_DESCRIPTOR_BUDGET_H_

#include <cstddef>

namespace quarvel::platform {

// The process's descriptor limit less the descriptors open at the first
// call; a limit of "unlimited" counts as 1 << 20.
std::size_t FreeDescriptorsAtStart();

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_DESCRIPTOR_BUDGET_H_
