// The folder scan: turns the filespec into the files to act on. It lists each
// file of the filespec's folder that the mask matches and, when recursing,
// walks every subfolder that is neither hidden nor system, depth first, with
// the same mask: a folder's files in the order of the directory search, then
// each subfolder walked whole. Each file goes to the caller's visitor the
// moment the search yields it; the scan gathers nothing. The program's
// visitor reports each file.

#ifndef QUARVEL_SEARCH_FOLDER_SCAN_H_
#define QUARVEL_SEARCH_FOLDER_SCAN_H_

#include "platform/listed_file.h"
#include "platform/native_string.h"

namespace quarvel {

// What the scan does with the files it finds.
class FileVisitor {
 public:
  virtual ~FileVisitor() = default;

  // A file: its path (the folder prefix as typed, the subfolders' names, the
  // file's name) and what the listing knows of it, valid until the listing
  // moves on.
  virtual void Visit(const platform::NativeString& path,
                     const platform::ListedFile* listed) = 0;

  // The walk is about to open and list a folder, for its files or for its
  // subfolders. A visitor that keeps files back may settle what it owes
  // them here, so that a file that ends the run ends it before the walk
  // lists on; it may raise, and the walk then lists nothing more.
  virtual void BeforeListing() {}

  // The walk is over, or a failure of its own (out of memory) ends it. A
  // visitor that keeps files back must be done with them when this returns:
  // they came before the failure.
  virtual void EndOfWalk() {}
};

// Splits `file_spec` (never empty) into folder prefix and mask, scans, and
// tells `visitor` the walk is over, even when it fails. Raises what
// `visitor` raises, or else the walk's failure; every search is closed on
// the way out.
void ProcessFileSpec(const platform::NativeString& file_spec, bool recurse,
                     FileVisitor& visitor);

// Hands each file of `folder_prefix` that `mask` matches to `visitor`, then,
// when `recurse`, scans each subfolder with prefix folder_prefix + name +
// delimiter. A search that cannot start or step ends its pass silently.
void ScanFolder(const platform::NativeString& folder_prefix,
                const platform::NativeString& mask, bool recurse,
                FileVisitor& visitor);

}  // namespace quarvel

#endif  // QUARVEL_SEARCH_FOLDER_SCAN_H_
