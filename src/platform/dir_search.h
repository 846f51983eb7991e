// The directory search: lists, one entry at a time, the entries of a folder
// whose names match a mask and that pass an attribute filter. TSearchRec holds
// one search and closes it when it is destroyed, so a failure that passes
// through a folder walk leaves no search open.
//
// On Windows the mask is the system's pattern, with its matching of short
// names, and the attributes are the ones the listing gives. On POSIX the mask
// is matched as Windows would ("*" any run, "?" one character, ASCII letters
// ignoring case, a trailing ".*" also matching names without a dot, trailing
// dots and spaces dropped as Windows drops them, an empty mask nothing); an
// entry is a folder when it or the target of its link is one, it is hidden
// when its name begins with ".", and a folder the folder pass would yield
// has the hidden and system bits of the Windows attributes that its file
// system keeps, if it keeps them (asked of the link itself for a link; a
// file, and a folder in any other pass, has none but a dot name's hidden
// bit). A folder pass there never yields a folder that a search still open
// is listing, so a link cycle is not walked again, and a search of such a
// folder reached through a mount point (a bind mount of an enclosing folder)
// finds nothing.

#ifndef QUARVEL_PLATFORM_DIR_SEARCH_H_
#define QUARVEL_PLATFORM_DIR_SEARCH_H_

#include <cstdint>
#include <memory>

#include "platform/listed_file.h"
#include "platform/native_string.h"

namespace quarvel::platform {

inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
// Requested set that lets every entry through.
inline constexpr std::uint32_t kAttrAnyFile = 0x1FF;

class TSearchRec {
 public:
  TSearchRec();
  ~TSearchRec();
  TSearchRec(const TSearchRec&) = delete;
  TSearchRec& operator=(const TSearchRec&) = delete;

  // Starts a search of `folder_prefix` + `mask`. The filter passes over every
  // entry that has one of the bits hidden, system or directory that
  // `requested` lacks. Gives true with the first entry current, or false
  // (nothing matched, no such folder, any failure) with no search left open.
  // On Windows the system refuses a pattern past its length limit. On POSIX
  // a `folder_prefix` that, with a NUL, does not fit PATH_MAX is refused,
  // and std::bad_alloc raised where the stack cannot grow by another level
  // of the walk.
  bool Start(const NativeString& folder_prefix, const NativeString& mask,
             std::uint32_t requested);

  // Starts a search of the subfolders of `folder_prefix` that are neither
  // hidden nor system, as Start(folder_prefix, "*.*", kAttrDirectory) would;
  // entries that are no folders may come too, with their attribute words.
  // On POSIX, when this record's last search listed the same folder to its
  // end, it is served from that listing, which the record kept, and yields
  // the folders only.
  bool StartSubfolders(const NativeString& folder_prefix);

  // Tells whether a search of the subfolders of the folder that the next
  // Start lists follows it; true until told otherwise. StartSubfolders
  // works either way. On Windows nothing is kept for it. On POSIX a listing
  // keeps what it saw of the folder's subfolders, and the folder open, only
  // while one follows.
  void SetSubfolderPassFollows(bool follows);

  // Whether the walk's searches, from now until it asks again, meet only
  // folders that were listed ahead of it and ask and open nothing of their
  // own: so that something waiting on the walk may wait on beside them.
  // Never on Windows, which lists nothing ahead.
  static bool MeetsOnlyListedAhead();

  // Moves to the next entry that passes the filter. Gives false at the end of
  // the listing or on any failure; the search stays open either way.
  bool Step();

  // Closes the search; nothing for a record that has none open. On POSIX a
  // listing read to its end keeps its folder open with the record, for
  // StartSubfolders, until the record starts another search or goes.
  void Close();

  // The current entry's attribute word and name (its long name).
  std::uint32_t Attr() const;
  NativeStringView Name() const;

  // What the listing knows of the current entry, for the file stream; valid
  // until the next Step or Close. On Windows it is null.
  const ListedFile* Listed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarvel::platform

#endif  // QUARVEL_PLATFORM_DIR_SEARCH_H_
