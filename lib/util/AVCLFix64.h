// The start-up check of owner-draw routing: an owner-drawn control (a combo
// box drawing its own items) relies on draw and measure requests for its
// items reaching that control and no sibling. Each kind of owner-drawn
// control registers a route: a probe that makes two such controls under one
// parent, sends a request meant for the first and tells where it arrived.
// PatchWinControl runs every probe once, first among the library's start-up
// steps (after the application object exists, before any form): with right
// routing it changes nothing and shows nothing; otherwise it shows, through
// the user hook's Inform, the text for that request. Nothing is corrected at
// run time: a wrong route is a bug of the control, to be fixed in its code.
//
// Threads: the user-interface thread. Errors: none raised; a probe's
// exception counts as a lost request.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

namespace util {

// The owner-draw requests, by their message numbers.
enum class OwnerDrawRequest { DrawItem = 43, MeasureItem = 44, DeleteItem = 45, CompareItem = 57 };

enum class RouteResult {
  Target,   // reached the control it was meant for
  Sibling,  // reached another control (or none of them)
  Lost,     // no handler took it
  NotUsed,  // this kind of control never gets the request
};

// Makes two controls of one kind under `parent`, sends `request` for the
// first and reports where it went.
using OwnerDrawProbe = std::function<RouteResult(OwnerDrawRequest request, QWidget& parent)>;

// Registers (or, with the same name, replaces) a control kind's route.
void RegisterOwnerDrawRoute(const std::string& className, OwnerDrawProbe probe);
void UnregisterOwnerDrawRoute(const std::string& className);

}  // namespace util

// Runs the check described above. Needs a QApplication; without one it does
// nothing.
void PatchWinControl();
