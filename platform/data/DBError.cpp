/*
 * Turns a message into a thrown EDatabaseError; the formatting variant only builds the text and
 * passes it on, so the rule for the name prefix is in one place.
 */
#include "platform/data/DBError.h"

#include "platform/rtl/Component.h"

void DatabaseError(const std::string& message, const TComponent* component) {
  // An unnamed component adds no prefix, and an unnamed owner is left out of it.
  if (component && !component->Name().empty()) {
    std::string prefix = component->Name();
    if (component->Owner() && !component->Owner()->Name().empty())
      prefix = component->Owner()->Name() + "." + prefix;
    throw EDatabaseError(prefix + ": " + message);
  }
  throw EDatabaseError(message);
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<TVarRec> args,
                      const TComponent* component) {
  DatabaseError(Format(format, args), component);
}
