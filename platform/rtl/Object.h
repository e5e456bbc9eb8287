// The root of the class library's object classes and its plain event type.
//
// Threads: as the deriving class. Failure: nothing here throws.
#pragma once

#include <functional>

class TObject {
 public:
  virtual ~TObject() = default;
};

// An event that only says who sent it. Unassigned events are not called.
using TNotifyEvent = std::function<void(TObject* sender)>;
