#include "search/folder_scan.h"

#include "platform/dir_search.h"
#include "platform/file_name_parts.h"

namespace quarvel {
namespace {

using platform::NativeString;
using platform::NativeStringView;
using platform::TSearchRec;

bool IsDotOrDotDot(NativeStringView name) {
  static const NativeString dot = platform::Ascii(".");
  static const NativeString dot_dot = platform::Ascii("..");
  return name == dot || name == dot_dot;
}

// The path buffer keeps the prefix and takes each entry's name in turn, so a
// file costs no allocation once the longest name has been seen.
void ScanFiles(TSearchRec& search, const NativeString& folder_prefix,
               const NativeString& mask, FileVisitor& visitor) {
  visitor.BeforeListing();
  if (!search.Start(folder_prefix, mask, platform::kAttrAnyFile)) return;
  NativeString path = folder_prefix;
  do {
    if ((search.Attr() & platform::kAttrDirectory) != 0) continue;
    path.resize(folder_prefix.size());
    path.append(search.Name());
    visitor.Visit(path, search.Listed());
  } while (search.Step());
}

// The subfolders are found through "*.*" whatever the mask, so a folder that
// the mask does not match is still walked. Each level holds its prefix at
// its length, no more, for the whole walk below it.
void ScanSubfolders(TSearchRec& search, const NativeString& folder_prefix,
                    const NativeString& mask, FileVisitor& visitor) {
  visitor.BeforeListing();
  if (!search.StartSubfolders(folder_prefix)) return;
  do {
    NativeStringView name = search.Name();
    if ((search.Attr() & platform::kAttrDirectory) == 0 || IsDotOrDotDot(name)) {
      continue;
    }
    NativeString subfolder_prefix;
    subfolder_prefix.reserve(folder_prefix.size() + name.size() + 1);
    subfolder_prefix.append(folder_prefix).append(name);
    subfolder_prefix.push_back(platform::kFolderDelimiter);
    ScanFolder(subfolder_prefix, mask, true, visitor);
  } while (search.Step());
}

}  // namespace

void ProcessFileSpec(const NativeString& file_spec, bool recurse,
                     FileVisitor& visitor) {
  NativeString mask = platform::ExtractNamePart(file_spec);
  NativeString folder_prefix = platform::ExtractFolderPart(file_spec);
  try {
    ScanFolder(folder_prefix, mask, recurse, visitor);
  } catch (...) {
    visitor.EndOfWalk();
    throw;
  }
  visitor.EndOfWalk();
}

// One search record serves both passes in turn; the file pass's search is
// closed before the folder pass starts its own.
void ScanFolder(const NativeString& folder_prefix, const NativeString& mask,
                bool recurse, FileVisitor& visitor) {
  TSearchRec search;
  search.SetSubfolderPassFollows(recurse);
  ScanFiles(search, folder_prefix, mask, visitor);
  search.Close();
  if (recurse) ScanSubfolders(search, folder_prefix, mask, visitor);
}

}  // namespace quarvel
