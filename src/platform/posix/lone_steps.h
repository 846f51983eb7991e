// A POSIX file batch's steps for one file on its own, made with the calls
// that one at a time makes, and the outcome of an open the batch made
// itself: what the ways of the batch (file_batch_ways.h) share, so that a
// file's outcome is the same whichever made its open.

#ifndef QUARVEL_PLATFORM_POSIX_LONE_STEPS_H_
#define QUARVEL_PLATFORM_POSIX_LONE_STEPS_H_

#include <cstddef>

#include "platform/file_batch.h"

namespace quarvel::platform {

// Opens `file` as the file stream does, and sets its outcome.
void OpenAlone(BatchFile& file);

// Where `file`'s open found no descriptor free, opens it again while a
// spare descriptor held by another than `batch` can be given up, so that it
// fails only where it would without them.
void OpenAloneAfterSpares(BatchFile& file, const void* batch);

// Sets the outcome of `file` from its plain open that the batch made
// (OpenPlainFile's result, a descriptor or minus errno), as OpenListed
// would: something mounted over the listed file has it read on its own, and
// a link put in its place is opened the checked way.
void SettlePlainOpen(BatchFile& file, int result);

// Closes the open `file`.
void CloseAlone(BatchFile& file);

// Reads with pread, which refuses a FIFO and never waits for a writer.
void ReadAlone(BatchRead& read);

// From the first of the `count` files whose open found no descriptor free,
// every file gets kRetry and lets its descriptor go; the files before it
// keep their outcome. Gives whether that was the very first file and no
// file of an earlier step is still open (`others_open`), whose closing
// would free one: the batch then opens it again on its own once it has let
// go what it can.
bool RetryFromOutOfDescriptors(BatchFile* const* files, std::size_t count,
                               bool others_open);

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_POSIX_LONE_STEPS_H_
