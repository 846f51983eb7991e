#include "platform/posix/listing_ahead.h"

// Where there is no getdents64, or no threads, the walk lists every folder
// itself: there are no listers, and so no record of theirs ever reaches it.

namespace quarvel::platform {

struct ListingAhead::State {};

ListingAhead::ListingAhead(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

ListingAhead::~ListingAhead() = default;

ListingAhead* ListingAhead::Get() { return nullptr; }

void ListingAhead::StopAfterFailure() {}

void ListingAhead::End() {}

AheadFolder* ListingAhead::Adopt(int, FolderId, std::size_t,
                                 std::vector<FolderId>) {
  return nullptr;
}

FolderListing ListingAhead::TakeListing(AheadFolder*) { return {}; }

AheadFolder* ListingAhead::SubfolderAt(AheadFolder*, std::size_t) {
  return nullptr;
}

ClaimedFolder ListingAhead::Claim(AheadFolder*) { return {}; }

void ListingAhead::ListBelow(AheadFolder*) {}

bool ListingAhead::OnlyListedAhead(const AheadFolder*) { return false; }

void ListingAhead::Pass(AheadFolder*) {}

void ListingAhead::Leave(AheadFolder*) {}

}  // namespace quarvel::platform
