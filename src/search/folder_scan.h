// The folder scan: turns the filespec into the files to act on. It lists each
// file of the filespec's folder that the mask matches and, when recursing,
// walks every subfolder that is neither hidden nor system, depth first, with
// the same mask: a folder's files in the order of the directory search, then
// each subfolder walked whole. Each file goes to the caller's action the
// moment the search yields it; nothing is gathered. The program's action is
// ReportFile.

#ifndef QUARVEL_SEARCH_FOLDER_SCAN_H_
#define QUARVEL_SEARCH_FOLDER_SCAN_H_

#include <functional>

#include "platform/listed_file.h"
#include "platform/native_string.h"

namespace quarvel {

// What the scan does with each file: given its path (the folder prefix as
// typed, the subfolders' names, the file's name) and what the listing knows
// of it, valid during the call.
using FileAction = std::function<void(const platform::NativeString& path,
                                      const platform::ListedFile* listed)>;

// Splits `file_spec` (never empty) into folder prefix and mask and scans.
// Raises what `action` raises; every search is closed on the way out.
void ProcessFileSpec(const platform::NativeString& file_spec, bool recurse,
                     const FileAction& action);

// Hands each file of `folder_prefix` that `mask` matches to `action`, then,
// when `recurse`, scans each subfolder with prefix folder_prefix + name +
// delimiter. A search that cannot start or step ends its pass silently.
void ScanFolder(const platform::NativeString& folder_prefix,
                const platform::NativeString& mask, bool recurse,
                const FileAction& action);

}  // namespace quarvel

#endif  // QUARVEL_SEARCH_FOLDER_SCAN_H_
