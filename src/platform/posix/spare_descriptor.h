// Descriptors the program holds only to go faster: a file batch's own, and
// the folders listed ahead of the walk. Whoever opens a file or a folder and finds no descriptor free has the
// spare given up and tries once more, so that holding it never makes an open
// fail that would succeed without it. Used by the directory search and the
// file batch.

#ifndef QUARVEL_PLATFORM_POSIX_SPARE_DESCRIPTOR_H_
#define QUARVEL_PLATFORM_POSIX_SPARE_DESCRIPTOR_H_

namespace quarvel::platform {

// How a holder gives its spare up: `give_up(holder)` closes the descriptor,
// and the holder goes on without it. A plain function rather than a virtual
// one: it is called when no descriptor is free, and a sanitizer's check of
// a virtual call may itself need one.
struct SpareDescriptor {
  void (*give_up)(void* holder);
  void* holder;
};

// `spare` is held from now on, beside at most one other holder's.
void HoldSpare(const SpareDescriptor& spare);

// The spare of `holder` is no longer held.
void DropSpare(const void* holder);

// Whether `error` (an errno value) says that no descriptor was free: the
// process's own limit (EMFILE) or the system's (ENFILE), which one
// descriptor eases as well.
bool OutOfDescriptors(int error);

// When `error` (an errno value) says that no descriptor was free and a spare
// is held, gives the one held last up and gives true: the open is worth
// trying again, and again while this gives true. A holder that asks for
// itself (`asking`) is passed over.
bool FreedSpareFor(int error, const void* asking = nullptr);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_SPARE_DESCRIPTOR_H_
