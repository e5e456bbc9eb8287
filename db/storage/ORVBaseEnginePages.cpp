#include "db/storage/ORVBaseEnginePages.h"

#include "db/core/ORVExcept.h"

// The page store is not part of this build yet: no engine can make a page
// manager, so these are not reached.
void storage::ApplyPageChanges(TORVPageManager& /*pageManager*/, std::int32_t /*sessionID*/) {
  throw EORVException(30036, "Not implemented yet");
}

void storage::CancelPageChanges(TORVPageManager& /*pageManager*/, std::int32_t /*sessionID*/) {
  throw EORVException(30036, "Not implemented yet");
}
