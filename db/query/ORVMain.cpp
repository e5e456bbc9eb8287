#include "db/query/ORVMain.h"

#include "db/query/ORVExpressionsCursor.h"
#include "db/storage/ORVLocalEngine.h"

void ORVMainInitialization() {
  ORVStartLocalEngines();
  RegisterExpressionServices();
}

void ORVMainFinalization() { ORVStopLocalEngines(); }
