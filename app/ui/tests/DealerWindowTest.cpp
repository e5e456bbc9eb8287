// The main window's dealer code and mode switch, its unlock panels, the
// preview player and the About box, offscreen under a fake home.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "SecretsForTests.gen.h"
#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/core/testing/FakeHome.h"
#include "tags/testing/Mp3Fixtures.h"
#include "app/ui/tests/WindowFixture.h"
#include "lib/controls/ABtn.h"
#include "lib/controls/AEdit.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/AMediaPlayer.h"
#include "platform/media/MediaDevice.h"
#include "platform/os/FileIO.h"
#include "platform/testing/TestSupport.h"

namespace fs = std::filesystem;
using appcore::TBusyHolder;
using apptest::FakeHome;

namespace {

// Adds two helpers to the window fixture. SetupRows reads the saved file through a separate
// parser, so a test can tell a code that reached the disk from one that changed only in memory.
class DealerWindowTest : public apptest::WindowTest {
 protected:
  // The rows of setup1.xml as another reader sees them, joined by '|'.
  static std::string SetupRows() {
    // The rows are joined exactly as stored, and the printed text has no newline that would spoil
    // the comparison. "FALSE|0000000000|" therefore means three rows, the last with an empty NAME.
    return kv58test::Python(
        "import sys, xml.etree.ElementTree as E\n"
        "rows = E.parse(sys.argv[1]).getroot().find('ROWDATA')\n"
        "print('|'.join(r.get('NAME') for r in rows), end='')\n",
        {DataDir + "/setup1.xml"});
  }

  // A row in the transfer list and a staged copy in EXPORT.
  void StageOneTransferFile() {
    // Needs Start() first, as the list belongs to the data module. The row and the file are made
    // together so that State() reports list=1 staged=1, and a removal that clears only one of them
    // shows up.
    TDataSet& list = dm_->Export1;
    list.Append();
    list.FieldByName("VIEWNAME")->SetAsString("a.mp3");
    list.FieldByName("FILENAME")->SetAsString(ZUQExport + "/a.mp3");
    list.Post();
    // The content is no MP3: these tests only count the file and never play or tag it.
    kv58test::WriteFile(ZUQExport + "/a.mp3", "staged");
  }
};

// Types `text` key by key, any character (QTest's own typing knows ASCII
// only).
void Type(QWidget* w, const QString& text) {
  // The character travels only as the event's text, under Key_unknown, so the edit has to judge
  // the text and not the key code. A refused character is dropped alone and typing goes on with
  // the next.
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// isVisible() is true only when the parents are shown too, so a state line means something only
// while the window itself is up.
std::string Shown(QWidget* w) { return w->isVisible() ? "v" : "h"; }

// Mode, code, panels (with their position when shown), lock, layout,
// transfer list and catalogue filter, as one line.
std::string State(TDU3Rorevur& w) {
  // Builds the line the table test compares as a whole, so a side effect in a part the step should
  // not touch fails the test as well. Mode and code come from the globals, the rest from the live
  // widgets and the data module.
  std::string s = std::string(Dealer ? "dealer" : "end user") + " code=[" + DealerCode + "]";
  for (auto [name, panel] : {std::pair<const char*, QWidget*>{"DCP1", w.DCP1()}, {"APP1", w.APP1()}}) {
    s += std::string(" ") + name + "=" + Shown(panel);
    // The position is added only for a visible panel, so where a hidden panel was left does not
    // matter to the comparison.
    if (panel->isVisible()) s += "@" + std::to_string(panel->x()) + "," + std::to_string(panel->y());
  }
  s += " TCB1=" + Shown(w.TCB1());
  s += std::string(" lock=") + appcore::BusyHolderName(w.BusyLock().Holder());
  s += std::string(" TI1=") + (w.TI1()->isEnabled() ? "e" : "d");
  s += " h=" + std::to_string(w.OuterHeight()) + " " + w.windowTitle().toStdString();
  s += " dealerManual=" + std::string(w.DU3RorevurDealerManual1()->isVisible() ? "v" : "h");
  s += " CP1=" + Shown(w.CP1()) + " DB1=" + Shown(w.DB1());
  s += " list=" + std::to_string(DM->Export1.RecordCount());
  // Counts the directory entries of EXPORT without looking at names; the folder must exist, or the
  // iterator throws.
  s += " staged=" + std::to_string(std::distance(fs::directory_iterator(ZUQExport), fs::directory_iterator()));
  s += std::string(" filtered=") + (DM->MP3s1().DataSet().Filtered() ? "1" : "0");
  return s;
}

// One step of a user at the window.
void Act(TDU3Rorevur& w, const std::string& step) {
  // Types behind whatever the edit holds, without clearing it, so it relies on a double click
  // having opened the panel and on the edit having been emptied when the panel last closed.
  auto unlock = [&](const std::string& text) {
    QTest::keyClicks(w.APE1(), QString::fromStdString(text));
    QTest::mouseClick(w.APB2(), Qt::LeftButton);
  };
  if (step == "TI1") {
    // The same double click leads to different panels: in end-user mode the password panel comes
    // first, in dealer mode the dealer-code panel opens directly.
    QTest::mouseDClick(w.TI1(), Qt::LeftButton);
  } else if (step == "TI2") {
    QTest::mouseDClick(w.TI2(), Qt::LeftButton);
  } else if (step == "pass phrase") {
    // Which secret is accepted depends on the label that opened the panel: this one works after
    // TI1 but only closes the panel after TI2, where "code" is the right one.
    unlock(cPassWordText);
  } else if (step == "code") {
    unlock(cCustPassText);
  } else if (step == "wrong") {
    unlock(std::string(cPassWordText) + "x");
  } else if (step == "abort password") {
    QTest::mouseClick(w.APB1(), Qt::LeftButton);
  } else if (step.rfind("save ", 0) == 0) {
    // In dealer mode the panel opens with the current code in the edit, so without clearing it the
    // new text would be added to the old.
    w.DCE1()->clear();
    // "save " is five characters long, so "save 123" types "123".
    QTest::keyClicks(w.DCE1(), QString::fromStdString(step.substr(5)));
    QTest::mouseClick(w.DCB2(), Qt::LeftButton);
  } else if (step == "abort code") {
    QTest::mouseClick(w.DCB1(), Qt::LeftButton);
  } else if (step == "tick") {
    QTest::mouseClick(w.TCB1(), Qt::LeftButton);
  } else if (step == "toggle") {
    // A screen reader's action on the box.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(w.TCB1());
    // A failed ASSERT returns from Act only. The calling test records the failure and carries on
    // with its next step.
    ASSERT_TRUE(box && box->actionInterface());
    ASSERT_TRUE(box->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    // Goes through the accessibility action and not the mouse, to show that both routes run the
    // same removal.
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  } else {
    FAIL() << "unknown step " << step;
  }
  // Lets events posted by the step run before the caller reads the window's state.
  QCoreApplication::processEvents();
}

// Runs each row against a new home, window and data module, then compares the whole state line and
// the saved setup rows. Both are needed: the line shows what is in memory, the rows what would
// survive a restart.
TEST_F(DealerWindowTest, ModeStateTable) {
  // Panels are centred in the window's outer size: DCP1 204 x 85, APP1
  // 204 x 88, in windows 679 wide and 768 or 457 high.
  const std::string eu = " h=768 KV-58 DU3 Rorevur - End User mode dealerManual=h CP1=v DB1=h";
  const std::string dl = " h=457 KV-58 DU3 Rorevur - Dealer mode dealerManual=v CP1=h DB1=v";
  // One run: the mode and code written to the setup before the start, the steps given to Act, and
  // the texts expected from State() and SetupRows().
  struct Case {
    bool dealer;
    std::string code;
    std::vector<std::string> steps;
    std::string state;
    std::string setup;
  };
  // Panel positions are halves of the free space, truncated: x is (679 - 204) / 2 = 237, APP1's y
  // is (768 - 88) / 2 = 340, and DCP1's y is 341 in the high window and (457 - 85) / 2 = 186 in
  // the low one. Codes are padded on the left to ten characters, so "123" gets seven blanks. The
  // catalogue is filtered only in end-user mode with a code other than ten zeros.
  const std::vector<Case> cases = {
      {false, "0000000000", {"TI1"},
       "end user code=[0000000000] DCP1=h APP1=v@237,340 TCB1=h lock=unlock panel TI1=d" + eu +
           " list=1 staged=1 filtered=0",
       "FALSE|0000000000|"},
      // The dealer-code panel keeps the window locked until it closes.
      {false, "0000000000", {"TI1", "pass phrase"},
       "end user code=[0000000000] DCP1=v@237,341 APP1=h TCB1=h lock=unlock panel TI1=d" + eu +
           " list=1 staged=1 filtered=0",
       "FALSE|0000000000|"},
      {false, "0000000000", {"TI1", "pass phrase", "save 123"},
       "dealer code=[       123] DCP1=h APP1=h TCB1=h lock=none TI1=e" + dl + " list=1 staged=1 filtered=0",
       "TRUE|       123|"},
      {false, "0000000000", {"TI1", "pass phrase", "abort code"},
       "end user code=[0000000000] DCP1=h APP1=h TCB1=h lock=none TI1=e" + eu + " list=1 staged=1 filtered=0",
       "FALSE|0000000000|"},
      // A wrong entry or Abort closes the panel, with no message.
      {false, "0000000000", {"TI1", "wrong"},
       "end user code=[0000000000] DCP1=h APP1=h TCB1=h lock=none TI1=e" + eu + " list=1 staged=1 filtered=0",
       "FALSE|0000000000|"},
      {false, "0000000000", {"TI1", "abort password"},
       "end user code=[0000000000] DCP1=h APP1=h TCB1=h lock=none TI1=e" + eu + " list=1 staged=1 filtered=0",
       "FALSE|0000000000|"},
      {false, "0000000000", {"TI2", "pass phrase"},
       "end user code=[0000000000] DCP1=h APP1=h TCB1=h lock=none TI1=e" + eu + " list=1 staged=1 filtered=0",
       "FALSE|0000000000|"},
      // The code reveals the box; a second double click hides it again.
      {false, "ABC1234567", {"TI2", "code"},
       "end user code=[ABC1234567] DCP1=h APP1=h TCB1=v lock=none TI1=e" + eu + " list=1 staged=1 filtered=1",
       "FALSE|ABC1234567|"},
      {false, "ABC1234567", {"TI2", "code", "TI2"},
       "end user code=[ABC1234567] DCP1=h APP1=h TCB1=h lock=none TI1=e" + eu + " list=1 staged=1 filtered=1",
       "FALSE|ABC1234567|"},
      // End-user mode: the mode stays, the catalogue is shown unfiltered.
      {false, "ABC1234567", {"TI2", "code", "tick"},
       "end user code=[0000000000] DCP1=h APP1=h TCB1=h lock=none TI1=e" + eu + " list=1 staged=1 filtered=0",
       "FALSE|0000000000|"},
      // Dealer mode: the panel opens with the window enabled.
      {true, "      DLR1", {"TI1"},
       "dealer code=[      DLR1] DCP1=v@237,186 APP1=h TCB1=h lock=none TI1=e" + dl + " list=1 staged=1 filtered=0",
       "TRUE|      DLR1|"},
      {true, "      DLR1", {"TI1", "save XY12ab"},
       "dealer code=[    XY12ab] DCP1=h APP1=h TCB1=h lock=none TI1=e" + dl + " list=1 staged=1 filtered=0",
       "TRUE|    XY12ab|"},
      {true, "      DLR1", {"TI1", "abort code"},
       "dealer code=[      DLR1] DCP1=h APP1=h TCB1=h lock=none TI1=e" + dl + " list=1 staged=1 filtered=0",
       "TRUE|      DLR1|"},
      // Remove Dealer Code in dealer mode: end-user mode, the transfer list
      // and EXPORT emptied.
      {true, "      DLR1", {"TI2", "code", "tick"},
       "end user code=[0000000000] DCP1=h APP1=h TCB1=h lock=none TI1=e" + eu + " list=0 staged=0 filtered=0",
       "FALSE|0000000000|"},
      {true, "      DLR1", {"TI2", "code", "toggle"},
       "end user code=[0000000000] DCP1=h APP1=h TCB1=h lock=none TI1=e" + eu + " list=0 staged=0 filtered=0",
       "FALSE|0000000000|"},
  };
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(nullptr, screen);
  // The window is centred on the whole screen, not on the area left by desktop bars. The origin is
  // added below because a screen need not start at 0,0.
  const QRect area = screen->geometry();
  for (const Case& c : cases) {
    std::string trace = std::string(c.dealer ? "dealer" : "end user");
    for (const std::string& s : c.steps) trace += ", " + s;
    SCOPED_TRACE(trace);
    // Declared inside the loop, and before the window, so that a code saved by one case cannot
    // reach the next and the home outlives the window that uses it.
    FakeHome home;
    Setup(c.dealer, c.code);
    // Cleared before the start, so the check for no messages below covers the start-up as well as
    // the steps.
    prompter_->prompts.clear();
    auto w = Start();
    StageOneTransferFile();
    for (const std::string& step : c.steps) Act(*w, step);
    EXPECT_EQ(c.state, State(*w));
    EXPECT_EQ(c.setup, SetupRows());
    EXPECT_TRUE(prompter_->prompts.empty());
    // The new height is fixed and the window centred on the screen.
    EXPECT_EQ(w->minimumHeight(), w->maximumHeight());
    // Truncating division, as in the panel positions: an odd remainder puts the spare pixel on the
    // right or at the bottom.
    EXPECT_EQ(area.x() + (area.width() - TDU3Rorevur::kWidth) / 2, w->x());
    EXPECT_EQ(area.y() + (area.height() - w->OuterHeight()) / 2, w->y());
    // The typed secret never stays in the edit.
    EXPECT_TRUE(w->APP1()->isVisible() || w->APE1()->Text().isEmpty());
    // The window and its data module both go before the next pass, which makes a pair of its own.
    w->close();
    w.reset();
    dm_.reset();
  }
}

// Follows the Save button through the edit's content: on with the stored code, off when empty, on
// again after a single character.
TEST_F(DealerWindowTest, TheDealerCodePanelShowsTheCodeAndSaveNeedsOne) {
  FakeHome home;
  Setup(true, "      DLR1");
  auto w = Start();
  Act(*w, "TI1");
  EXPECT_EQ("      DLR1", w->DCE1()->Text().toStdString());
  EXPECT_TRUE(w->DCB2()->isEnabled());
  w->DCE1()->clear();
  EXPECT_FALSE(w->DCB2()->isEnabled());
  // The button is off, so the click must do nothing: the panel stays open and the stored code is
  // kept.
  QTest::mouseClick(w->DCB2(), Qt::LeftButton);
  EXPECT_TRUE(w->DCP1()->isVisible());
  EXPECT_EQ("      DLR1", DealerCode);
  QTest::keyClicks(w->DCE1(), "7");
  EXPECT_TRUE(w->DCB2()->isEnabled());
  w->close();
}

// Enter in a panel's edit presses its default button; a button that is
// off stays off.
TEST_F(DealerWindowTest, EnterPressesThePanelsDefaultButton) {
  // Walks through three panels by keyboard alone once they are open: the password panel leads to
  // the dealer-code panel, whose Save switches the mode, and the FTP setup panel follows in dealer
  // mode.
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Start();
  Act(*w, "TI1");
  QTest::keyClicks(w->APE1(), QString::fromLatin1(cPassWordText));
  QTest::keyClick(w->APE1(), Qt::Key_Return);
  ASSERT_TRUE(w->DCP1()->isVisible());
  EXPECT_FALSE(w->APP1()->isVisible());
  w->DCE1()->clear();
  QTest::keyClick(w->DCE1(), Qt::Key_Return);  // no code: Save is off
  EXPECT_TRUE(w->DCP1()->isVisible());
  QTest::keyClicks(w->DCE1(), "ABC");
  // Qt reports the main and the keypad key under different codes, so the panel has to answer both;
  // the password step above used the other one.
  QTest::keyClick(w->DCE1(), Qt::Key_Enter);  // the keypad's
  EXPECT_FALSE(w->DCP1()->isVisible());
  EXPECT_TRUE(Dealer);
  EXPECT_EQ("       ABC", DealerCode);
  EXPECT_FALSE(w->BusyLock().Busy());
  // The FTP setup panel: Enter is "Done".
  QTest::mouseDClick(w->ALabel2(), Qt::LeftButton);
  ASSERT_TRUE(w->SetupPanel()->isVisible());
  w->SPE1()->setText("ftp.example.org");
  QTest::keyClick(w->SPE1(), Qt::Key_Return);
  EXPECT_FALSE(w->SetupPanel()->isVisible());
  // Closing the panel by Enter must also take the edit's text over into the global, not merely
  // hide the panel.
  EXPECT_EQ("ftp.example.org", FTPHostName);
  EXPECT_TRUE(prompter_->prompts.empty());
  w->close();
}

TEST_F(DealerWindowTest, TheCodeEditTakesTenAsciiLettersAndDigits) {
  FakeHome home;
  Setup(true, "0000000000");
  auto w = Start();
  Act(*w, "TI1");
  TAEdit* edit = w->DCE1();
  // Typing stops at ten characters; a paste that would not fit is refused
  // whole, so nothing arrives cut at a place the user did not choose.
  struct Case {
    const char* what;
    QString input;
    // What the edit should hold after key-by-key input and after a paste of the same text. They
    // differ when the text is too long.
    QString typed;
    QString pasted;
  };
  const std::vector<Case> cases = {
      {"punctuation, blank, accent", QStringLiteral("ab-c d12\u00e9"), QStringLiteral("abcd12"),
       QStringLiteral("abcd12")},
      {"other scripts", QStringLiteral("\u0416\u00df9\u4e2dZ"), QStringLiteral("9Z"), QStringLiteral("9Z")},
      {"eleven characters", QStringLiteral("abcdefghijk"), QStringLiteral("abcdefghij"), QString()},
      {"10 MB", QString(10 << 20, QLatin1Char('7')), QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The huge input is only pasted: 10 << 20 is 10,485,760 characters, far too many key events to
    // send one by one. Its expected typed text is therefore not checked.
    if (c.input.size() < 100) {
      edit->clear();
      Type(edit, c.input);
      EXPECT_EQ(c.typed, edit->Text()) << "typed";
    }
    // Emptied first so the paste has all ten places to itself; otherwise the text typed above
    // would decide whether it fits.
    edit->clear();
    edit->PasteText(c.input);
    EXPECT_EQ(c.pasted, edit->Text()) << "pasted";
    // A refused paste leaves nothing to save, so Save must be off again.
    EXPECT_EQ(!c.pasted.isEmpty(), w->DCB2()->isEnabled());
  }
  w->close();
}

TEST_F(DealerWindowTest, BadPasswordInputNeverUnlocks) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Start();
  const QString pass = QString::fromLatin1(cPassWordText);
  // Each entry fills the edit in its own way, by keys or by paste. The case change types the
  // phrase in lower case; if it has no capitals that would be the right phrase, so upper case with
  // an added "!" is typed instead.
  const std::vector<std::pair<const char*, std::function<void()>>> inputs = {
      {"typed with a trailing character", [&] { QTest::keyClicks(w->APE1(), pass + "!"); }},
      {"pasted with a trailing character", [&] { w->APE1()->PasteText(pass + "#"); }},
      {"another case",
       [&] { QTest::keyClicks(w->APE1(), pass.toLower() != pass ? pass.toLower() : pass.toUpper() + "!"); }},
      {"10 MB pasted", [&] { w->APE1()->PasteText(QString(10 << 20, QLatin1Char('K'))); }},
  };
  for (const auto& [what, input] : inputs) {
    SCOPED_TRACE(what);
    // Opening the panel anew for each entry also proves that the attempt before it left TI1
    // usable.
    Act(*w, "TI1");
    ASSERT_TRUE(w->APP1()->isVisible());
    input();
    QTest::mouseClick(w->APB2(), Qt::LeftButton);
    EXPECT_FALSE(w->APP1()->isVisible());
    EXPECT_FALSE(w->DCP1()->isVisible());
    EXPECT_FALSE(w->BusyLock().Busy());
    EXPECT_TRUE(w->TI1()->isEnabled());
  }
  EXPECT_FALSE(Dealer);
  EXPECT_TRUE(prompter_->prompts.empty());
  w->close();
}

TEST_F(DealerWindowTest, APanelNeverActsOrGivesBackTheLockOfAWorkflow) {
  FakeHome home;
  Setup(true, "      DLR1");
  auto w = Start();
  // Gives the transfer list something to lose: removing the code in dealer mode would empty both
  // the list and EXPORT, and the state line would show it.
  StageOneTransferFile();
  // Remove Dealer Code revealed, the dealer-code panel open, the window
  // enabled: a transfer starts under them.
  Act(*w, "TI2");
  Act(*w, "code");
  Act(*w, "TI1");
  ASSERT_TRUE(w->TCB1()->isVisible());
  ASSERT_TRUE(w->DCP1()->isVisible());
  // The transfer can take the lock because in dealer mode the code panel opens without holding it.
  ASSERT_TRUE(w->EnControls(false, TBusyHolder::Transfer));
  // Taken after the lock, so the comparison below isolates what the clicks on the panel and the
  // box did.
  const std::string before = State(*w);
  w->DCE1()->clear();
  QTest::keyClicks(w->DCE1(), "NEW1");
  QTest::mouseClick(w->DCB2(), Qt::LeftButton);
  QTest::mouseClick(w->DCB1(), Qt::LeftButton);
  QTest::mouseClick(w->TCB1(), Qt::LeftButton);
  EXPECT_EQ(before, State(*w));
  // The state line covers only whether the box is visible, so its tick is checked separately: a
  // refused click must not leave it ticked.
  EXPECT_FALSE(w->TCB1()->isChecked());
  EXPECT_EQ("TRUE|      DLR1|", SetupRows());
  EXPECT_TRUE(w->BusyLock().HeldBy(TBusyHolder::Transfer));
  EXPECT_FALSE(w->DP1()->isEnabled());
  // Once the transfer has ended, Save acts.
  ASSERT_TRUE(w->EnControls(true, TBusyHolder::Transfer));
  // The text typed during the transfer is still in the edit, so the same button now saves NEW1,
  // padded with six blanks.
  QTest::mouseClick(w->DCB2(), Qt::LeftButton);
  EXPECT_EQ("      NEW1", DealerCode);
  EXPECT_EQ("TRUE|      NEW1|", SetupRows());
  EXPECT_FALSE(w->DCP1()->isVisible());
  w->close();
}

TEST_F(DealerWindowTest, AnOpenPasswordPanelDoesNotKeepTheWindowFromClosing) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Start();
  Act(*w, "TI1");
  // In end-user mode the password panel holds the window's lock, which is what could stand in the
  // way of closing.
  ASSERT_TRUE(w->BusyLock().HeldBy(TBusyHolder::Unlock));
  w->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(w->isVisible());
  // Closing has to give the lock back too, although neither of the panel's buttons was pressed.
  EXPECT_FALSE(w->BusyLock().Busy());
  EXPECT_FALSE(Dealer);
}

TEST_F(DealerWindowTest, ASetupFileThatCannotBeWrittenIsReportedAndKept) {
  FakeHome home;
  Setup(false, "ABC1234567");
  auto w = Start();
  Act(*w, "TI2");
  Act(*w, "code");
  // Makes the first rename onto setup1.xml fail as if the disk were full. Set just before the
  // tick, so the fault meets the save made by the removal and not an earlier one.
  os::SetFaultRules("rename:1:setup1.xml:ENOSPC");
  Act(*w, "tick");
  // Lifted before the checks and the close, so a later save is not affected.
  os::SetFaultRules("");
  ASSERT_EQ(1u, prompter_->prompts.size());
  EXPECT_EQ(dtError, prompter_->prompts[0].kind);
  // Only the file's name is looked for, which leaves the wording of the message free to change.
  EXPECT_NE(-1, prompter_->prompts[0].text.indexOf(QStringLiteral("setup1.xml")))
      << prompter_->prompts[0].text.toStdString();
  // The rename is what puts the new file in place, so when it fails the earlier code must still be
  // readable on disk.
  EXPECT_EQ("FALSE|ABC1234567|", SetupRows());
  w->close();
}

// Adds two short MP3s, made once for the whole suite, and a start with a clock of the test's
// choice, so playback can be moved forward without waiting.
class PlayerWindowTest : public DealerWindowTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kv58test::TempDir;
    mp3test::MakeMp3(*dir_ / "one.mp3", "44.1", 1, "-b 64", 1.0);
    mp3test::MakeMp3(*dir_ / "short.mp3", "44.1", 1, "-b 64", 0.3);
  }
  static void TearDownTestSuite() { delete dir_; }

  // Builds the window itself because the device factory has to be in the seams before the
  // constructor gets them. The clock is copied into the factory, but what it refers to must
  // outlive the window.
  std::unique_ptr<TDU3Rorevur> StartWith(media::Clock clock) {
    app::TSeams seams = Seams();
    seams.deviceFactory = [clock] { return std::make_unique<media::ClockDevice>(clock); };
    auto w = std::make_unique<TDU3Rorevur>(seams);
    // The data module follows the window, the same order as in the program block.
    dm_ = std::make_unique<TDM>();
    w->show();
    // Waits at most about a second, 200 turns of 5 ms, for the first activation, and returns the
    // window even if that has not come.
    for (int i = 0; i < 200 && w->Initialising(); ++i) QTest::qWait(5);
    return w;
  }

  static std::string Mp3(const char* name) { return *dir_ / name; }
  static kv58test::TempDir* dir_;
};
kv58test::TempDir* PlayerWindowTest::dir_;

TEST_F(PlayerWindowTest, PlayAndPauseLockTheWindowStopAndTheEndUnlockIt) {
  FakeHome home;
  Setup(false, "0000000000");
  // The player's time in milliseconds, which moves only when the test adds to it. Declared before
  // the window, whose device reads it through the lambda's reference.
  int64_t now = 0;
  auto w = StartWith([&now] { return now; });
  TAMediaPlayer* player = w->TMP1();
  player->SetFileName(QString::fromStdString(Mp3("one.mp3")));
  ASSERT_EQ(0, player->Error()) << player->ErrorMessage().toStdString();
  const int length = static_cast<int>(player->Length());
  // Makes sure the step of 300 ms below lands well inside the file and not at its end.
  ASSERT_GT(length, 900);

  auto locked = [&] {
    return w->BusyLock().HeldBy(TBusyHolder::Preview) && !w->DP1()->isEnabled() && !w->TI1()->isEnabled();
  };
  QTest::mouseClick(player->Button(btPlay), Qt::LeftButton);
  EXPECT_TRUE(locked());
  EXPECT_EQ(0, w->TPB1()->value());
  // The bar's range is the file's length in milliseconds, so its value can be compared with the
  // clock directly.
  EXPECT_EQ(length, w->TPB1()->maximum());
  now += 300;
  // The bar follows on a timer, so it is polled. The clock stands still at 300, so the value
  // cannot run past it and an exact comparison works.
  QTRY_COMPARE_WITH_TIMEOUT(w->TPB1()->value(), 300, 1000);
  QTest::mouseClick(player->Button(btPause), Qt::LeftButton);
  EXPECT_EQ(mpPaused, player->Mode());
  // Pausing keeps the lock: the file is still in use, and only Stop or the end gives the window
  // back.
  EXPECT_TRUE(locked());
  QTest::mouseClick(player->Button(btStop), Qt::LeftButton);
  EXPECT_FALSE(w->BusyLock().Busy());
  EXPECT_TRUE(w->DP1()->isEnabled());
  EXPECT_TRUE(w->TI1()->isEnabled());

  // The end of the file unlocks within a tick and resets the bar.
  QTest::mouseClick(player->Button(btPlay), Qt::LeftButton);
  EXPECT_TRUE(locked());
  // Stop has set playback back to the beginning, so adding the full length brings it to the end.
  now += length;
  QTRY_VERIFY_WITH_TIMEOUT(!w->BusyLock().Busy(), 1000);
  EXPECT_TRUE(w->DP1()->isEnabled());
  EXPECT_EQ(0, w->TPB1()->value());

  // Under a workflow Play is refused, and neither Stop nor the player's
  // notices give the workflow's lock back.
  ASSERT_TRUE(w->EnControls(false, TBusyHolder::Transfer));
  // Called on the player itself and not through its button, so the refusal has to come from the
  // lock check and not from a disabled button.
  player->Play();
  EXPECT_NE(mpPlaying, player->Mode());
  player->Stop();
  QCoreApplication::processEvents();
  // The lock must still name the transfer: a stop notice may release only a lock the preview took.
  EXPECT_TRUE(w->BusyLock().HeldBy(TBusyHolder::Transfer));
  EXPECT_FALSE(w->DP1()->isEnabled());
  ASSERT_TRUE(w->EnControls(true, TBusyHolder::Transfer));
  w->close();
}

TEST_F(PlayerWindowTest, OnTheRealClockTheEndOfAShortFileUnlocks) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = StartWith(media::SystemClockMs);
  w->TMP1()->SetFileName(QString::fromStdString(Mp3("short.mp3")));
  // Started by a call and not a click, which must take the preview lock all the same.
  w->TMP1()->Play();
  EXPECT_TRUE(w->BusyLock().HeldBy(TBusyHolder::Preview));
  // The file lasts about 0.3 s; the five seconds only leave room for a slow machine.
  QTRY_VERIFY_WITH_TIMEOUT(!w->BusyLock().Busy(), 5000);
  EXPECT_EQ(mpStopped, w->TMP1()->Mode());
  EXPECT_TRUE(w->DP1()->isEnabled());
  w->close();
}

// What the About box showed.
struct AboutView {
  bool shown = false;
  std::string prog, company, version, notes;
  bool logo = false, link = false;
};

// Chooses About and reads the box it shows, then closes it.
AboutView ChooseAbout(TDU3Rorevur& w) {
  // The About box is modal, so trigger() does not return until it closes. The timer set up here
  // fires inside the box's own event loop, reads the box and presses its button. If no box
  // appears, `shown` stays false.
  AboutView v;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    // Not up yet: the timer keeps running and looks again 5 ms later.
    if (!box) return;
    // Stopped before the click, so the box is read and closed only once.
    poll.stop();
    v.shown = true;
    auto caption = [&](const char* name) {
      auto* l = box->findChild<TALabel*>(QString::fromLatin1(name));
      // A missing label gives "?", which matches no expected caption and so fails the comparison
      // instead of dereferencing null.
      return l ? l->Caption().toStdString() : std::string("?");
    };
    v.prog = caption("ProgName");
    v.company = caption("CompanyName");
    v.version = caption("ProgVersion");
    if (auto* notes = box->findChild<QPlainTextEdit*>(QStringLiteral("Notes")))
      v.notes = notes->toPlainText().toStdString();
    // The logo has no name to look up, so a label with a picture in it counts as the logo.
    for (QLabel* l : box->findChildren<QLabel*>())
      if (!l->pixmap().isNull()) v.logo = true;
    v.link = box->findChild<QWidget*>(QStringLiteral("Link")) != nullptr;
    box->findChild<TABtn*>()->click();
  });
  poll.start(5);
  w.About1()->trigger();
  return v;
}

TEST_F(DealerWindowTest, AboutShowsTheProgramAndItsLogoWhenThereIsOne) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Start();
  kv58test::TempDir app;
  // Points the program at an empty folder after the start, which works because the logo is looked
  // up when the box opens. The cases rely on this, changing the file between openings of one
  // window.
  AppDir = app.Path();
  const std::string logo = app / "ZUQ 64x64.bmp";
  QImage picture(64, 64, QImage::Format_RGB888);
  picture.fill(Qt::darkMagenta);
  struct Case {
    const char* what;
    std::function<void()> make;
    bool logo;
  };
  // Only a real bitmap gives a logo. A PNG under the .bmp name is left out too, so the content
  // decides and not the extension.
  const std::vector<Case> cases = {
      {"a 64 x 64 bitmap", [&] { ASSERT_TRUE(picture.save(QString::fromStdString(logo), "BMP")); }, true},
      {"no file", [&] { fs::remove(logo); }, false},
      {"text", [&] { kv58test::WriteFile(logo, "not a picture\n"); }, false},
      {"a PNG under the name", [&] { ASSERT_TRUE(picture.save(QString::fromStdString(logo), "PNG")); }, false},
      {"a folder of that name", [&] { fs::create_directory(logo); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from nothing, whether the one before left a file or a folder; a later
    // fs::remove of a missing file is no error.
    fs::remove_all(logo);
    c.make();
    const AboutView v = ChooseAbout(*w);
    ASSERT_TRUE(v.shown);
    EXPECT_EQ("KV-58 DU3 Rorevur", v.prog);
    EXPECT_EQ("ZUQ Vorlix", v.company);
    EXPECT_EQ("1.00", v.version);
    EXPECT_NE(std::string::npos, v.notes.find("GPL-3.0-or-later"));
    EXPECT_NE(std::string::npos, v.notes.find("Qt 6"));
    EXPECT_EQ(c.logo, v.logo);
    EXPECT_FALSE(v.link);
  }
  // An unusable logo is passed over silently: the box opens without it and no message is shown.
  EXPECT_TRUE(prompter_->prompts.empty());
  w->close();
}

}  // namespace
