#include "db/query/ORVMain.h"

#include "db/query/ORVExpressionsCursor.h"
#include "db/query/ORVMainSessions.h"
#include "db/query/ORVMainTable.h"
#include "db/storage/ORVLocalEngine.h"

void ORVMainInitialization() {
  ORVStartLocalEngines();
  RegisterExpressionServices();
  query::RegisterLastAutoincTable();
  query::StartSessions();
}

void ORVMainFinalization() {
  // Sessions close their database components before the database data go.
  query::StopSessions();
  ORVStopLocalEngines();
}
