/*
 * Holds one process-wide set of query engine hooks and looks the hook up at each call, so a later
 * registration takes effect at once.
 */
#include "db/storage/ORVBaseExpression.h"

#include "db/core/ORVExcept.h"
#include "db/core/ORVVariant.h"

namespace {
// Built on first use, so even a static initialiser elsewhere can register services.
TORVExpressionServices& Services() {
  static TORVExpressionServices services;
  return services;
}
}  // namespace

// Replaces both hooks together: one left empty in `services` becomes unregistered.
void SetExpressionServices(TORVExpressionServices services) { Services() = std::move(services); }

std::unique_ptr<TORVBaseExpression> CreateExpression() {
  if (!Services().CreateExpression)
    throw EORVException(ORVErNoExpressionsOrLastObjectIDUnreadable,
                        "Expressions are not available: no query engine is registered");
  return Services().CreateExpression();
}

bool IsNonConstantExpression(const TORVVariant& value) {
  return Services().IsNonConstantExpression && Services().IsNonConstantExpression(value);
}
