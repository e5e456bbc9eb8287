/*
 * Keeps a table of owner-draw probes by class name and, in PatchWinControl, sends the four
 * requests through each of them in kChecks order. Routes must be registered beforehand, since the
 * check walks the table as it stands at the call.
 */
#include "lib/util/AVCLFix64.h"

#include <QApplication>
#include <map>

#include "platform/rtl/UserHook.h"

namespace util {
namespace {

std::map<std::string, OwnerDrawProbe>& Routes() {
  // Built on first use, so a route may be registered even during static initialization of another
  // source file.
  static std::map<std::string, OwnerDrawProbe> routes;
  return routes;
}

}  // namespace

void RegisterOwnerDrawRoute(const std::string& className, OwnerDrawProbe probe) {
  Routes()[className] = std::move(probe);
}

void UnregisterOwnerDrawRoute(const std::string& className) { Routes().erase(className); }

}  // namespace util

void PatchWinControl() {
  using util::OwnerDrawRequest;
  using util::RouteResult;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  struct Check {
    OwnerDrawRequest request;
    const char* missing;
    const char* wrong;
  };
  static const Check kChecks[] = {
      {OwnerDrawRequest::DrawItem, "Cannot find WM_DRAWITEM handler in TWinControl", "Cannot patch WM_DRAWITEM"},
      {OwnerDrawRequest::CompareItem, "Cannot find WM_COMPAREITEM handler in TWinControl",
       "Cannot patch WM_COMPAREITEM handler"},
      {OwnerDrawRequest::DeleteItem, "Cannot find WM_DELETEITEM handler in TWinControl",
       "Cannot patch WM_DELETEITEM handler"},
      {OwnerDrawRequest::MeasureItem, "Cannot find WM_MEASUREITEM handler in TWinControl",
       "Cannot patch WM_MEASUREITEM handler"},
  };
  for (const auto& [name, probe] : util::Routes()) {
    for (const Check& check : kChecks) {
      // A fresh parent for each request, so controls left under it by one probe are deleted before
      // the next.
      QWidget parent;  // never shown
      RouteResult result = RouteResult::Lost;
      try {
        result = probe(check.request, parent);
      } catch (...) {
      }
      if (result == RouteResult::Lost) {
        // A missing handler ends the check of this route.
        rtl::GetUserHook().Inform(check.missing);
        break;
      }
      // Unlike a lost request, a wrong recipient does not end the route: the remaining requests
      // are still sent.
      if (result == RouteResult::Sibling) rtl::GetUserHook().Inform(check.wrong);
    }
  }
}
