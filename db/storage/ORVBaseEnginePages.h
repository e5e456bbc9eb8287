// The two page manager operations the table and database data call: apply
// or cancel one session's changes. Kept in one place so that the object
// model needs no more of the page store than this.
//
// Threads: callers hold the database data's lock.
// Failure: the page manager's EORVException.
#pragma once

#include <cstdint>

class TORVPageManager;

namespace storage {
void ApplyPageChanges(TORVPageManager& pageManager, std::int32_t sessionID);
void CancelPageChanges(TORVPageManager& pageManager, std::int32_t sessionID);
}  // namespace storage
