// The painted controls as the accessibility bus sees them, through the same
// interfaces the AT-SPI bridge queries.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>

#include "lib/controls/ABtn.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/ALed.h"
#include "lib/controls/ALinkLabel.h"
#include "lib/controls/ASpin.h"
#include "lib/controls/tests/ControlsTestUtil.h"

namespace {

QAccessibleInterface* Iface(QWidget* w) {
  // The interface belongs to Qt's accessibility cache, so callers don't delete it. EXPECT is used
  // because a fatal assertion needs a void function; a null is recorded as a failure but still
  // returned.
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
  EXPECT_NE(i, nullptr);
  return i;
}

void Press(QAccessibleInterface* i) {
  // A failed assertion leaves this helper, not the calling test. The action list is checked first
  // because doAction returns nothing that would show a refusal.
  ASSERT_NE(i->actionInterface(), nullptr);
  ASSERT_TRUE(i->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  i->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

}  // namespace

TEST(AAccessibleTest, SpeedButtonIsAPushButtonThatPresses) {
  TASpeedBtn play;
  play.SetKind(bkPlay);
  int clicks = 0;
  play.OnClick = [&](TObject*) { ++clicks; };
  QAccessibleInterface* i = Iface(&play);
  EXPECT_EQ(i->role(), QAccessible::Button);
  EXPECT_EQ(i->text(QAccessible::Name), "Play");
  Press(i);
  EXPECT_EQ(clicks, 1);
  // The name has ranked sources, added here in rising order: the kind's own name, then the
  // tooltip, then an explicit accessible name.
  play.setToolTip("Play the selected file");
  EXPECT_EQ(i->text(QAccessible::Name), "Play the selected file");
  play.setAccessibleName("Preview");
  EXPECT_EQ(i->text(QAccessible::Name), "Preview");

  play.setEnabled(false);
  EXPECT_TRUE(i->state().disabled);
  EXPECT_FALSE(i->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  // Called directly, since Press would fail on the missing action. A client may still hold the
  // action's name from before, and the click count must stay at 1.
  i->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(clicks, 1);
}

TEST(AAccessibleTest, GroupedSpeedButtonReportsItsCheckedState) {
  QWidget parent;
  auto* a = new TASpeedBtn(&parent);
  auto* b = new TASpeedBtn(&parent);
  // A shared non-zero group is what makes the buttons checkable, and pressing one then releases
  // the other.
  a->SetGroupIndex(1);
  b->SetGroupIndex(1);
  QAccessibleInterface* ia = Iface(a);
  QAccessibleInterface* ib = Iface(b);
  EXPECT_TRUE(ia->state().checkable);
  EXPECT_FALSE(ia->state().checked);
  Press(ia);
  EXPECT_TRUE(ia->state().checked);
  Press(ib);
  EXPECT_FALSE(ia->state().checked);
  EXPECT_TRUE(ib->state().checked);
}

TEST(AAccessibleTest, SpinHalvesAreNamedButtonsThatClickTheirSide) {
  TASpinBtns spin;
  int up = 0, down = 0;
  spin.OnUpClick = [&](TObject*) { ++up; };
  spin.OnDownClick = [&](TObject*) { ++down; };
  QAccessibleInterface* iu = Iface(spin.UpButton());
  QAccessibleInterface* id = Iface(spin.DownButton());
  EXPECT_EQ(iu->role(), QAccessible::Button);
  EXPECT_EQ(iu->text(QAccessible::Name), "Up");
  EXPECT_EQ(id->text(QAccessible::Name), "Down");
  // One press up and two down: swapped handlers would give 2 and 1.
  Press(iu);
  Press(id);
  Press(id);
  EXPECT_EQ(up, 1);
  EXPECT_EQ(down, 2);
}

TEST(AAccessibleTest, LedShowsItsOnOffState) {
  TALed led;
  led.setAccessibleName("USB stick present");
  QAccessibleInterface* i = Iface(&led);
  EXPECT_EQ(i->role(), QAccessible::Indicator);
  EXPECT_EQ(i->text(QAccessible::Name), "USB stick present");
  // The lamp's state is exposed twice, as the checked flag and as the value text, and both must
  // change together.
  EXPECT_FALSE(i->state().checked);
  EXPECT_EQ(i->text(QAccessible::Value), "Off");
  led.SetLEDOn(true);
  EXPECT_TRUE(i->state().checked);
  EXPECT_EQ(i->text(QAccessible::Value), "On");
  led.SetEnabled(false);
  EXPECT_TRUE(i->state().disabled);
}

TEST(AAccessibleTest, NamedLabelsKeepTheirCaptionAsDescription) {
  TALabel label;
  label.SetCaption("&Files: 12");
  QAccessibleInterface* i = Iface(&label);
  EXPECT_EQ(i->role(), QAccessible::StaticText);
  EXPECT_EQ(i->text(QAccessible::Name), "Files: 12");
  // While the caption serves as the name, the description stays empty, so a reader doesn't
  // announce the same words twice. An explicit name then moves the caption into the description.
  EXPECT_EQ(i->text(QAccessible::Description), "");
  label.setAccessibleName("File count");
  EXPECT_EQ(i->text(QAccessible::Name), "File count");
  EXPECT_EQ(i->text(QAccessible::Description), "Files: 12");

  QWidget form;
  auto* edit = new QLineEdit(&form);
  auto* buddy = new TALabel(&form);
  buddy->SetCaption("&Name");
  buddy->SetFocusControl(edit);
  const auto rel = Iface(buddy)->relations(QAccessible::Labelled);
  // Fatal, because the next line reads rel[0].
  ASSERT_EQ(rel.size(), 1);
  EXPECT_EQ(rel[0].first->object(), edit);

  controls_test::LinkCatcher catcher;
  TALinkLabel link;
  link.SetCaption("Visit us");
  link.SetLinkedAddress("https://example.org/");
  link.setAccessibleName("Maker's page");
  int clicks = 0;
  link.OnClick = [&](TObject*) { ++clicks; };
  QAccessibleInterface* il = Iface(&link);
  EXPECT_EQ(il->role(), QAccessible::Link);
  EXPECT_EQ(il->text(QAccessible::Description), "Visit us");
  // One press must do both things: fire OnClick and open the linked address.
  Press(il);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(catcher.opened, QStringList{"https://example.org/"});
}
