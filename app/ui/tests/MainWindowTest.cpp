// The main window offscreen, under a fake home: start-up in both modes, the
// start-up failures, the busy lock and the close.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/core/testing/FakeHome.h"
#include "app/ui/tests/WindowFixture.h"
#include "tags/testing/Mp3Fixtures.h"
#include "db/query/ORVMain.h"
#include "lib/controls/ADBGrid.h"
#include "lib/controls/ADriveComboBox.h"
#include "lib/controls/AEdit.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/ALed.h"
#include "lib/controls/AMediaPlayer.h"
#include "lib/controls/ASpin.h"
#include "platform/drives/Drives.h"
#include "platform/drives/TestDrives.h"
#include "platform/drives/testing/TestSticks.h"
#include "platform/media/MediaDevice.h"
#include "platform/vcl/Forms.h"

namespace fs = std::filesystem;
using appcore::TBusyHolder;
using apptest::FakeHome;

namespace {

// The window with its workflow hooks recorded.
class Window : public TDU3Rorevur {
 public:
  using TDU3Rorevur::TDU3Rorevur;
  // Each count tells how many calls reached a hook. The three panel handlers share one, since the
  // tests only ask whether a panel opened at all.
  int drops = 0, driveChanges = 0, panels = 0, commandLines = 0;

 protected:
  // None of these overrides calls its base, so the workflows behind them do not run and a test
  // sees only whether the window got as far as calling them. commandLines is 1 after a good start
  // and stays 0 when the catalogue cannot be opened.
  void HandleCommandLine() override { ++commandLines; }
  void WMDropFiles(const QStringList&) override { ++drops; }
  void DriveChanged() override { ++driveChanges; }
  void TI1DblClick() override { ++panels; }
  void TI2DblClick() override { ++panels; }
  void ALabel2DblClick() override { ++panels; }
};

class MainWindowTest : public apptest::WindowTest {
 protected:
  // This hides the base's template Start, so a test that passes its own seams has to write
  // WindowTest::Start<Window>(seams) in full.
  std::unique_ptr<Window> Start() { return WindowTest::Start<Window>(); }
};

// What the layout shows, as one line per window.
std::string Snapshot(TDU3Rorevur& w) {
  std::string s = w.windowTitle().toStdString();
  s += " h=" + std::to_string(w.OuterHeight());
  s += " client=" + std::to_string(w.ClientArea()->width()) + "x" + std::to_string(w.ClientArea()->height());
  // Gives 1 only when the least and greatest sizes agree in both directions, that is, when the
  // user cannot resize the window.
  s += " fixed=" + std::to_string(w.minimumHeight() == w.maximumHeight() && w.minimumWidth() == w.maximumWidth());
  auto v = [&](const char* name, QWidget* c) {
    // isVisibleTo asks whether the control would show if the window did, so the answer does not
    // hang on the window's own state. isEnabled also counts disabled parents. "hd" therefore reads
    // hidden and disabled, "ve" visible and enabled.
    s += std::string(" ") + name + "=" + (c->isVisibleTo(&w) ? "v" : "h") + (c->isEnabled() ? "e" : "d");
  };
  v("DB1", w.DB1());
  v("DB2", w.DB2());
  v("TB3", w.TB3());
  v("TB1", w.TB1());
  v("CP1", w.CP1());
  v("CB4", w.CB4());
  v("CSB1", w.CSB1());
  v("DCP1", w.DCP1());
  v("APP1", w.APP1());
  v("TCB1", w.TCB1());
  v("IP", w.IP());
  s += std::string(" dealerManual=") + (w.DU3RorevurDealerManual1()->isVisible() ? "v" : "h");
  s += " pos=" + std::to_string(w.x()) + "," + std::to_string(w.y());
  return s;
}

TEST_F(MainWindowTest, BothLayouts) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(nullptr, screen);
  const QRect area = screen->geometry();
  // Builds the position part of the snapshot from the whole screen, not the area left free by
  // panels. Both layouts use the width 679 and differ in height. On a 1920x1080 screen at 0,0, a
  // height of 768 gives " pos=620,156" and 457 gives " pos=620,311", as the integer division drops
  // the half.
  auto centred = [&](int height) {
    return " pos=" + std::to_string(area.x() + (area.width() - 679) / 2) + "," +
           std::to_string(area.y() + (area.height() - height) / 2);
  };
  struct Case {
    bool dealer;
    std::string expected;
  };
  // The strings must match Snapshot to the letter, in its order of controls. In both modes the
  // outer height is 67 more than the client height: 768 - 701 and 457 - 390. A change to one
  // number usually needs the other changed too.
  const std::vector<Case> cases = {
      {false,
       "KV-58 DU3 Rorevur - End User mode h=768 client=655x701 fixed=1 DB1=he DB2=hd TB3=hd TB1=vd CP1=ve CB4=vd "
       "CSB1=vd DCP1=he APP1=he TCB1=he IP=he dealerManual=h" +
           centred(768)},
      {true,
       "KV-58 DU3 Rorevur - Dealer mode h=457 client=655x390 fixed=1 DB1=ve DB2=vd TB3=vd TB1=vd CP1=he CB4=hd "
       "CSB1=hd DCP1=he APP1=he TCB1=he IP=he dealerManual=v" +
           centred(457)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dealer ? "dealer" : "end user");
    FakeHome home;
    // The settings go into this case's own home before the window starts, so the mode of one case
    // cannot reach the next.
    Setup(c.dealer, "0000000000");
    auto w = Start();
    EXPECT_EQ(c.expected, Snapshot(*w));
    EXPECT_TRUE(prompter_->prompts.empty());
    EXPECT_EQ(1, w->commandLines);
    EXPECT_FALSE(w->Loading());
    EXPECT_TRUE(w->USBCB()->Polling());
    EXPECT_FALSE(w->USBLED()->LEDOn());
    // The grids show VIEWNAME only.
    EXPECT_EQ(1, w->CDBG1()->Model().columnCount());
    EXPECT_EQ(1, w->DDBG1()->Model().columnCount());
    // Menu and accessible names.
    EXPECT_EQ("Manuals", w->Manual1()->title().toStdString());
    // actions() also returns hidden entries, so the count is 3 in both modes.
    EXPECT_EQ(3, w->Manual1()->actions().size());
    EXPECT_EQ("About", w->About1()->text().toStdString());
    for (QWidget* control : {static_cast<QWidget*>(w->TB1()), static_cast<QWidget*>(w->USBCB()),
                             static_cast<QWidget*>(w->CDBG1()), static_cast<QWidget*>(w->SPE3())})
      EXPECT_EQ(control->objectName(), control->accessibleName());
    // The loop only compares two names with each other and would pass if both were empty; this
    // pins one of them to a literal.
    EXPECT_EQ("TB1", w->TB1()->accessibleName().toStdString());

    // A second activation changes nothing.
    const std::string before = Snapshot(*w);
    // Called directly, as a return to the window would do it. The events are then run so that
    // anything it posted has taken effect before the snapshots are compared.
    w->FormActivate();
    QCoreApplication::processEvents();
    EXPECT_EQ(before, Snapshot(*w));
    EXPECT_EQ(1, w->commandLines);

    // The mode switch reuses the layouts.
    if (c.dealer) w->EndUserLayout(); else w->DealerLayout();
    // There and back again: the pair ends in the mode the case began with, so sizes, states and
    // position must all equal the first snapshot.
    if (c.dealer) w->DealerLayout(); else w->EndUserLayout();
    EXPECT_EQ(before, Snapshot(*w));
    w->close();
    w.reset();
    // dm_ belongs to the fixture and would outlive this round's home, so it is dropped here, after
    // the window whose grids show its tables.
    dm_.reset();
  }
}

// Runs `f` in the folder `dir` (the program's working folder, AppDir).
template <class F>
auto InFolder(const std::string& dir, F f) {
  // f's result is kept in a local so that the old folder is back before the caller sees it. f
  // therefore has to return a value; a void one does not compile.
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  auto result = f();
  fs::current_path(old);
  return result;
}

TEST_F(MainWindowTest, FirstStartMakesTheFoldersFilesAndHoldRowsOnce) {
  FakeHome home;
  kv58test::TempDir app;
  // The two files differ in rate, channels and bit rate, so the labels checked below can only
  // match the row of Hold1.
  mp3test::MakeMp3(app / "Hold1.mp3", "44.1", 2, "-b 128");
  mp3test::MakeMp3(app / "Hold2.mp3", "22.05", 1, "-b 64");
  // The home and the program folder live outside the loop, while the window and data module are
  // made anew. Run 2 thus starts on what run 1 left on disk.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto w = InFolder(app.Path(), [&] { return Start(); });
    EXPECT_TRUE(prompter_->prompts.empty());
    const std::string data = home.Data();
    for (const char* folder : {"Temp", "MUSIC", "EXPORT"}) EXPECT_TRUE(fs::is_directory(data + "/" + folder));
    EXPECT_TRUE(fs::is_regular_file(data + "/mp3s1.orv"));
    // The full length of the file; the test of bad settings uses 207 bytes, one fewer, as too
    // short.
    EXPECT_EQ(208u, fs::file_size(data + "/FTP.cfg"));
    // setup1.xml as another reader sees it.
    EXPECT_EQ("FALSE|0000000000|\n",
              kv58test::Python("import sys, xml.etree.ElementTree as E\n"
                               "rows = E.parse(sys.argv[1]).getroot().find('ROWDATA')\n"
                               "print('|'.join(r.get('NAME') for r in rows))\n",
                               {data + "/setup1.xml"}));
    TDataSet& mp3s = dm_->MP3s1().DataSet();
    std::vector<std::string> rows;
    // Each row becomes VIEWNAME|FILENAME|DEALCODE. Hold rows carry no dealer code, so the expected
    // strings end in a bar.
    for (mp3s.First(); !mp3s.Eof(); mp3s.Next())
      rows.push_back(mp3s.FieldByName("VIEWNAME")->AsString() + "|" + mp3s.FieldByName("FILENAME")->AsString() +
                     "|" + mp3s.FieldByName("DEALCODE")->AsString());
    // The catalogue keeps its rows; the copies are there, so the second
    // start adds none.
    EXPECT_EQ((std::vector<std::string>{"Hold1.mp3|" + data + "/MUSIC/Hold1.mp3|",
                                        "Hold2.mp3|" + data + "/MUSIC/Hold2.mp3|"}),
              rows);
    EXPECT_EQ(kv58test::ReadFile(app / "Hold2.mp3"), kv58test::ReadFile(data + "/MUSIC/Hold2.mp3"));
    // The first row's properties.
    EXPECT_EQ("44100", w->ALabel3()->Caption().toStdString());
    EXPECT_EQ("128Kbps", w->ALabel4()->Caption().toStdString());
    EXPECT_NE("-----", w->ALabel6()->Caption().toStdString());
    // The spin pair is set before the hold rows come.
    EXPECT_EQ(run == 2, w->CSB1()->isEnabled());
    EXPECT_FALSE(w->CSB1()->EnabledUp());
    EXPECT_EQ(2, w->CDBG1()->Model().rowCount());
    w->close();
    w.reset();
    dm_.reset();
  }
}

TEST_F(MainWindowTest, BadSettingsFilesGiveTheirMessageAndTheDefaults) {
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"setup1.xml not XML", "setup1.xml", "TRUE\nABC\n"},
      {"FTP.cfg too short", "FTP.cfg", std::string(207, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHome home;
    std::string err;
    // This runs before the bad bytes are written, so they replace anything it puts under that name
    // and are what the window's start reads.
    ASSERT_TRUE(GetSetupInfo(err)) << err;
    kv58test::WriteFile(home.Data() + "/" + c.file, c.bytes);
    // The prompter is shared by the cases; clearing it makes the count below stand for this start
    // alone.
    prompter_->prompts.clear();
    auto w = Start();
    ASSERT_EQ(1u, prompter_->prompts.size());
    // A warning, not the error kind of the folder and catalogue failures: start-up goes on and the
    // window shows.
    EXPECT_EQ(dtWarning, prompter_->prompts[0].kind);
    EXPECT_FALSE(prompter_->prompts[0].text.isEmpty());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ("KV-58 DU3 Rorevur - End User mode", w->windowTitle().toStdString());
    EXPECT_EQ("updates.kv58.example", FTPHostName);
    w->close();
    w.reset();
    dm_.reset();
  }
}

TEST_F(MainWindowTest, DealerCodeHidesTheHoldRowsInEndUserMode) {
  FakeHome home;
  Setup(false, "ABC1234567");
  kv58test::TempDir app;
  const std::string oldCwd = fs::current_path();
  // Three bytes that are no MP3 are enough here, as the row is added all the same.
  kv58test::WriteFile(app / "Hold1.mp3", "one");
  fs::current_path(app.Path());
  auto w = Start();
  fs::current_path(oldCwd);
  TDataSet& mp3s = dm_->MP3s1().DataSet();
  EXPECT_TRUE(mp3s.Filtered());
  // The hold row's DEALCODE is empty and so does not equal 'ABC1234567'. The filter leaves no row,
  // and with none to step through the spin pair is disabled.
  EXPECT_EQ("DEALCODE = 'ABC1234567'", mp3s.Filter());
  EXPECT_EQ(0, mp3s.RecordCount());
  EXPECT_FALSE(w->CSB1()->isEnabled());
  // Without the filter the row appears, which proves it was added and merely hidden.
  mp3s.SetFiltered(false);
  EXPECT_EQ(1, mp3s.RecordCount());
  EXPECT_TRUE(fs::exists(ZUQMusic + "/Hold1.mp3"));
  w->close();
}

// Whether any window of the program shows while a message is shown.
bool AnyWindowShown() {
  // Meant to be called from onPrompt, while the message is up; after Start returns it would be too
  // late to tell what stood behind it.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible()) return true;
  return false;
}

// An account without a Documents folder gets one; a Documents folder that
// cannot be made (its parent is a file) ends start-up with its message.
TEST_F(MainWindowTest, AFolderFailureShowsItsMessageOnceAndEndsStartUp) {
  {
    FakeHome home(false);
    auto w = Start();
    EXPECT_TRUE(prompter_->prompts.empty());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(fs::is_directory(home.Data()));
    w->close();
    w.reset();
    dm_.reset();
  }
  FakeHome home(false);
  // A plain file in the place of a parent folder makes creating "file/Documents" fail whatever the
  // user's rights are.
  kv58test::WriteFile(home / "file", "");
  const std::string documents = home / "file/Documents";
  ::setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  std::vector<bool> shown;
  // One entry is added per prompt, so comparing with a vector of one false checks both that no
  // window showed and that there was a single message.
  prompter_->onPrompt = [&] { shown.push_back(AnyWindowShown()); };
  auto w = Start();
  ::unsetenv("XDG_DOCUMENTS_DIR");
  // The message has no window behind it: the main window never showed.
  EXPECT_EQ(std::vector<bool>{false}, shown);
  ASSERT_EQ(1u, prompter_->prompts.size());
  EXPECT_EQ("The Documents Directory,\r\n" + documents + "\r\ndoes Not exist!",
            prompter_->prompts[0].text.toStdString());
  EXPECT_EQ(dtError, prompter_->prompts[0].kind);
  EXPECT_EQ(10u, prompter_->prompts[0].seconds);
  EXPECT_FALSE(w->isVisible());
  // The steps that follow the folder check must not have run: no drops taken, no table open, no
  // timer going.
  EXPECT_FALSE(w->acceptDrops());
  EXPECT_FALSE(dm_->MP3s1().Active());
  EXPECT_FALSE(w->Timer1()->isActive());
  // Counts the entries in the home. The one expected is "file", so the failed start left nothing
  // of its own behind.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(home.Path()), fs::directory_iterator()));
}

TEST_F(MainWindowTest, ACatalogueHeldElsewhereClosesTheWindowAndStaysAsItWas) {
  FakeHome home;
  Setup(false, "0000000000");
  const std::string catalogue = home.Data() + "/mp3s1.orv";
  // The TDM is deliberately never deleted: its table has to stay open after the lambda returns, or
  // nothing would hold the catalogue. A failed open is thrown, and the assertion on Held() stops
  // the test before it checks anything against a free file.
  std::optional<kv58test::HeldByChild> holder(std::in_place, [] {
    std::string err;
    if (!(new TDM)->OpenDBs(err)) throw std::runtime_error(err);
  });
  ASSERT_TRUE(holder->Held());
  kv58test::TempDir copy;
  // Copied once the holder has the table open, so a difference found later can only come from what
  // happened after that.
  fs::copy_file(catalogue, copy / "before.orv");
  std::vector<bool> shown;
  prompter_->onPrompt = [&] { shown.push_back(AnyWindowShown()); };
  testing::internal::CaptureStderr();
  auto w = Start();
  testing::internal::GetCapturedStderr();
  holder.reset();
  // As a second running copy sees it: the message with no window behind it.
  EXPECT_EQ(std::vector<bool>{false}, shown);
  EXPECT_FALSE(w->Initialising());
  ASSERT_EQ(1u, prompter_->prompts.size());
  EXPECT_EQ("The table mp3s1.orv could not be opened!", prompter_->prompts[0].text.toStdString());
  EXPECT_EQ(dtError, prompter_->prompts[0].kind);
  EXPECT_EQ(10u, prompter_->prompts[0].seconds);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(0, w->commandLines);
  // Starts at -1 so that a command that never ran cannot pass for success; cmp gives 0 only for
  // identical files.
  int status = -1;
  kv58test::RunCommand("cmp " + kv58test::ShellQuote(copy / "before.orv") + " " + kv58test::ShellQuote(catalogue),
                       &status);
  EXPECT_EQ(0, status);
}

// The enter event goes first, because a drop belongs to a widget that has taken the drag.
// sendEvent returns after delivery, so the caller can check its count at once. The file need not
// exist; only its URL is sent.
void Drop(QWidget* w, const QString& file) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &drop);
}

TEST_F(MainWindowTest, WhileAWorkflowHoldsTheWindowNothingElseGetsIn) {
  FakeHome home;
  kv58test::TempDir sticksDir;
  drives::testing::TestSticks sticks(sticksDir.Path());
  sticks.Make("s1", 16 << 20, "STICK");
  ::setenv("KV58_TEST_DRIVES", sticks.Description().c_str(), 1);
  auto service = drives::DriveService::CreateDefault();
  Setup(false, "0000000000");
  app::TSeams seams = Seams();
  seams.drives = service.get();
  seams.deviceFactory = [] { return std::make_unique<media::ClockDevice>(); };
  auto w = WindowTest::Start<Window>(seams);

  // Not busy: a drop reaches the intake.
  Drop(w.get(), QString::fromStdString(home / "a.mp3"));
  EXPECT_EQ(1, w->drops);

  // EnControls with false takes the lock for the named holder and with true gives it back. The
  // result says whether that was granted, so the second holder below gets false.
  ASSERT_TRUE(w->EnControls(false, TBusyHolder::Transfer));
  EXPECT_FALSE(w->DP1()->isEnabled());
  EXPECT_FALSE(w->TI1()->isEnabled());
  EXPECT_FALSE(w->EnControls(false, TBusyHolder::CustomerZipExport));
  // A drop is refused.
  Drop(w.get(), QString::fromStdString(home / "b.mp3"));
  EXPECT_EQ(1, w->drops);
  // A drive change sets the letter, the label and the LED, nothing more.
  sticks.Describe({{"s1"}});
  w->USBCB()->UpdateList();
  const std::vector<drives::DriveInfo> listed = service->List();
  ASSERT_EQ(1u, listed.size());
  w->USBCB()->SetDrive(QChar::fromLatin1(listed[0].Letter));
  EXPECT_EQ(listed[0].Letter, USBDrive);
  EXPECT_TRUE(w->USBLED()->LEDOn());
  EXPECT_EQ(std::string("Drive> ") + listed[0].Letter + ", Label> STICK", w->USBDriveLabel()->Caption().toStdString());
  // The hook for a drive change was held back by the lock, though the letter, label and LED were
  // brought up to date.
  EXPECT_EQ(0, w->driveChanges);
  // The player neither takes nor gives back the lock.
  w->TMP1()->Play();
  w->TMP1()->Stop();
  EXPECT_TRUE(w->BusyLock().HeldBy(TBusyHolder::Transfer));
  // Only the holder can give the lock back; Preview is refused and the controls stay disabled.
  EXPECT_FALSE(w->EnControls(true, TBusyHolder::Preview));
  EXPECT_FALSE(w->DP1()->isEnabled());
  // Panels do not open.
  QTest::mouseDClick(w->TI1(), Qt::LeftButton);
  QTest::mouseDClick(w->ALabel2(), Qt::LeftButton);
  EXPECT_EQ(0, w->panels);
  // A close request waits for the workflow's end.
  w->close();
  // Gives a close that was merely posted the chance to run, so the window still showing means the
  // request is really being held.
  QCoreApplication::processEvents();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(dm_->MP3s1().Active());

  ASSERT_TRUE(w->EnControls(true, TBusyHolder::Transfer));
  EXPECT_TRUE(w->DP1()->isEnabled());
  EXPECT_FALSE(w->BusyLock().Busy());
  // The held close comes through the event loop after the release, so this polls for it, at most
  // 100 waits of 5 ms, and stops as soon as the window is gone.
  for (int i = 0; i < 100 && w->isVisible(); ++i) QTest::qWait(5);
  EXPECT_FALSE(w->isVisible());
  w.reset();
  dm_.reset();
  ::unsetenv("KV58_TEST_DRIVES");
}

// The drive caption and "USB In" share a line: whatever the stick's label,
// the caption ends before "USB In" and shows whole (narrowed or smaller,
// down to FAT's longest labels of its widest letters); a caption too long
// for any size is cut at its end. Both keep their places.
TEST_F(MainWindowTest, TheDriveCaptionEndsBeforeUsbIn) {
  FakeHome home;
  kv58test::TempDir sticksDir;
  drives::testing::TestSticks sticks(sticksDir.Path());
  std::vector<drives::testing::TestSticks::Stick> all;
  for (const char* label : {"STICK", "UPDATE__ZUQ", "WWWWWWWWWWW"}) {
    // The id is made from the size before the push, giving s0, s1 and s2.
    all.push_back({std::string("s") + std::to_string(all.size())});
    sticks.Make(all.back().id, 16 << 20, label);
  }
  ::setenv("KV58_TEST_DRIVES", sticks.Description().c_str(), 1);
  auto service = drives::DriveService::CreateDefault();
  Setup(false, "0000000000");
  app::TSeams seams = Seams();
  seams.drives = service.get();
  auto w = WindowTest::Start<Window>(seams);
  TALabel* caption = w->USBDriveLabel();
  auto check = [&](const std::string& text) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text, caption->Caption().toStdString());
    EXPECT_EQ(QPoint(4, 2), caption->pos());
    EXPECT_EQ(QPoint(185, 2), w->ALabel2()->pos());
    // right() is the last column inside the caption. From x = 4 a width of 181 ends at 184 and
    // passes; 182 would reach 185, where "USB In" begins.
    EXPECT_LT(caption->geometry().right(), w->ALabel2()->x());
    // Whole: wide enough for its text in its own font, and readable.
    EXPECT_EQ(vcl::epNone, caption->EllipsisPosition());
    EXPECT_GE(caption->width(), QFontMetrics(caption->font()).horizontalAdvance(caption->Caption()) + 2);
    EXPECT_GE(caption->font().pixelSize(), 8);
  };
  check("No USB drive assigned!");
  EXPECT_EQ(w->font(), caption->font()) << "a caption that fits keeps the window's face";
  sticks.Describe(all);
  w->USBCB()->UpdateList();
  const std::vector<drives::DriveInfo> listed = service->List();
  ASSERT_EQ(3u, listed.size());
  for (const drives::DriveInfo& d : listed) {
    w->USBCB()->SetDrive(QChar::fromLatin1(d.Letter));
    check(std::string("Drive> ") + d.Letter + ", Label> " + d.Label);
  }
  // The caption still holds the last drive of the loop. Stretch and pixel size are compared as a
  // pair, so a change in either is enough.
  EXPECT_NE(std::make_pair(w->font().stretch(), w->font().pixelSize()),
            std::make_pair(caption->font().stretch(), caption->font().pixelSize()))
      << "the widest label needs a narrower or smaller face";

  // No room at any size: cut at its end, still before "USB In".
  w->ALabel2()->move(60, 2);
  // The caption is fitted again when a drive is set, so a drive other than the current one is
  // chosen after the move. With "USB In" at 60 only 56 pixels are left from x = 4.
  w->USBCB()->SetDrive(QChar::fromLatin1(listed[0].Letter));
  EXPECT_EQ(vcl::epEndEllipsis, caption->EllipsisPosition());
  EXPECT_LT(caption->geometry().right(), w->ALabel2()->x());
  w->ALabel2()->move(185, 2);
  w->USBCB()->SetDrive(QChar::fromLatin1(listed[1].Letter));
  // With the room back, the ellipsis must be gone again and the text whole, so the cut is not
  // carried over to the next caption.
  check(std::string("Drive> ") + listed[1].Letter + ", Label> " + listed[1].Label);
}

TEST_F(MainWindowTest, ADownloadedInstallerGoesToTheOpenerAtClose) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Start();
  w->SetForceUpdate("KV58Man01_01.exe");
  w->close();
  // The window is given a bare file name; the opener must get it with the data folder in front,
  // and just once.
  ASSERT_EQ(1, opener_->opened.size());
  EXPECT_EQ(home.Data() + "/KV58Man01_01.exe", opener_->opened[0].toStdString());
  // The window object still exists here, so this shows that closing, not destruction, unties the
  // grid from its data.
  EXPECT_EQ(nullptr, w->CDBG1()->DataSource());
}

}  // namespace
