#include "db/storage/ORVDiskEngineRecordOps.h"

#include "db/core/ORVExcept.h"

namespace {

void Failed(const TORVChangeContext& context) {
  if (context.InTransaction || context.InBatchUpdate) {
    if (context.FailedInside) *context.FailedInside = true;
  } else if (context.Cancel) {
    context.Cancel();
  }
}

}  // namespace

bool ORVRunRecordOperation(const TORVChangeContext& context, const std::function<bool()>& operation) {
  bool ok = false;
  try {
    ok = operation();
  } catch (...) {
    try {
      Failed(context);
    } catch (...) {
      // The operation's own error says more than the cancel's.
    }
    throw;
  }
  if (!ok) {
    Failed(context);
    return false;
  }
  if (!context.InTransaction && !context.InBatchUpdate && context.Apply) {
    try {
      context.Apply();
    } catch (...) {
      // The store failed (and left the file as it was): the operation did
      // not happen, so its pending changes go too.
      try {
        if (context.Cancel) context.Cancel();
      } catch (...) {
      }
      throw;
    }
  }
  return true;
}

void ORVCheckNoFailedChanges(bool failedInside) {
  if (failedInside)
    throw EORVException(ORVErCannotCopyTableFieldObject,
                        "Cannot commit changes. A record operation failed in this transaction; roll it back");
}
