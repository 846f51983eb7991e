// The folder scan: turns the filespec into the files to report.
// It lists each file of the filespec's folder that the mask matches
// and, when recursing, walks every subfolder that is neither hidden nor
// system, depth first, with the same mask: a folder's files in the order of
// the directory search, then each subfolder walked whole. Each file goes to
// ReportFile the moment the search yields it; nothing is gathered.

#ifndef QUARVEL_SEARCH_FOLDER_SCAN_H_
#define QUARVEL_SEARCH_FOLDER_SCAN_H_

#include "platform/native_string.h"

namespace quarvel {

// Splits `file_spec` (never empty) into folder prefix and mask and scans.
// Raises what ReportFile raises; every search is closed on the way out.
void ProcessFileSpec(const platform::NativeString& file_spec, bool recurse);

// Reports the files of `folder_prefix` that `mask` matches ("." and ".." are
// never among them), then, when `recurse`, scans each subfolder with prefix
// folder_prefix + name + delimiter. A search that cannot start or step ends
// its pass silently.
void ScanFolder(const platform::NativeString& folder_prefix,
                const platform::NativeString& mask, bool recurse);

}  // namespace quarvel

#endif  // QUARVEL_SEARCH_FOLDER_SCAN_H_
