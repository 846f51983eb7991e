// What a folder listing knows of one of its entries besides the entry's path.
// The directory search hands it out, the file stream takes it, and the layers
// in between carry it without looking inside, so that a platform can open a
// listed file by what its listing already learnt instead of by its path.
//
// On Windows the listing hands out nothing and a file is opened by its path.
// On POSIX it is the listed folder's open descriptor, the entry's name and the
// type the listing saw, valid until the search moves on.

#ifndef QUARVEL_PLATFORM_LISTED_FILE_H_
#define QUARVEL_PLATFORM_LISTED_FILE_H_

namespace quarvel::platform {

// Defined by the platform whose listing makes it.
struct ListedFile;

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_LISTED_FILE_H_
