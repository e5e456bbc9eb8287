/*
 * Checks what PatchWinControl reports about owner-draw routing, using probes registered under a
 * control name. A probe builds two sibling combos, sends a request through the first one's
 * delegate and reads the counters to see which combo was reached. The test registers a right, a
 * crossed and a lost route in turn, runs PatchWinControl after each and compares the messages
 * gathered by the scripted hook.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QStyledItemDelegate>

#include "lib/util/AVCLFix64.h"
#include "platform/rtl/ScriptedUserHook.h"

namespace {

using util::OwnerDrawRequest;
using util::RouteResult;

// An owner-drawn combo box: its delegate asks the combo it serves to draw
// and measure, as the library's combos do. `broken` wires the delegate to
// the wrong combo.
class TestCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  int Drawn = 0, Measured = 0;
};

class RoutingDelegate : public QStyledItemDelegate {
 public:
  RoutingDelegate(TestCombo* target, QObject* parent) : QStyledItemDelegate(parent), target_(target) {}
  void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override { ++target_->Drawn; }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    ++target_->Measured;
    return {10, 10};
  }

 private:
  TestCombo* target_;
};

RouteResult Probe(OwnerDrawRequest request, QWidget& parent, bool broken) {
  auto* first = new TestCombo(&parent);
  auto* second = new TestCombo(&parent);
  for (TestCombo* c : {first, second}) c->addItem("item");
  // With `broken` the first combo's delegate counts on the second one, so a paint leaves first at
  // 0 and second at 1.
  first->setItemDelegate(new RoutingDelegate(broken ? second : first, first));
  second->setItemDelegate(new RoutingDelegate(second, second));
  QStyleOptionViewItem option;
  const QModelIndex index = first->model()->index(0, 0);
  switch (request) {
    case OwnerDrawRequest::DrawItem: {
      // The painter is declared after its image, so it ends before the image is destroyed.
      QImage image(20, 20, QImage::Format_RGB32);
      QPainter painter(&image);
      first->itemDelegate()->paint(&painter, option, index);
      break;
    }
    case OwnerDrawRequest::MeasureItem:
      first->itemDelegate()->sizeHint(option, index);
      break;
    default:
      return RouteResult::NotUsed;  // item views compare and delete without asking
  }
  const bool target = first->Drawn + first->Measured > 0;
  const bool sibling = second->Drawn + second->Measured > 0;
  // Target needs a hit on the first combo alone; a hit on both still counts as Sibling, and no hit
  // at all as Lost.
  return target && !sibling ? RouteResult::Target : target || sibling ? RouteResult::Sibling : RouteResult::Lost;
}

TEST(AVCLFix64Test, SilentWithRightRoutingAndThePartTextsOtherwise) {
  rtl::ScriptedUserHook hook;
  util::RegisterOwnerDrawRoute("TestCombo", [](OwnerDrawRequest r, QWidget& p) { return Probe(r, p, false); });
  PatchWinControl();
  EXPECT_TRUE(hook.Log.empty());

  util::RegisterOwnerDrawRoute("TestCombo", [](OwnerDrawRequest r, QWidget& p) { return Probe(r, p, true); });
  PatchWinControl();
  // The whole log is compared, so the requests that Probe answers with NotUsed must add no
  // message.
  EXPECT_EQ((std::vector<std::string>{"inform: Cannot patch WM_DRAWITEM", "inform: Cannot patch WM_MEASUREITEM handler"}),
            hook.Log);

  // A lost request ends the check of that control.
  hook.Log.clear();
  util::RegisterOwnerDrawRoute("TestCombo", [](OwnerDrawRequest r, QWidget&) {
    return r == OwnerDrawRequest::CompareItem ? RouteResult::Lost : RouteResult::Target;
  });
  PatchWinControl();
  EXPECT_EQ((std::vector<std::string>{"inform: Cannot find WM_COMPAREITEM handler in TWinControl"}), hook.Log);
  // With the route gone the same call must stay silent, and no probe remains for tests that run
  // later in this process.
  util::UnregisterOwnerDrawRoute("TestCombo");
  hook.Log.clear();
  PatchWinControl();
  EXPECT_TRUE(hook.Log.empty());
}

}  // namespace
