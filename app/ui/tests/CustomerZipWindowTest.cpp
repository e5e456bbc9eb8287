// The main window's customer ZIP: "Create Customer ZIP" (the archive judged
// by unzip and Python's zipfile, the progress, the messages, the failures
// that keep an earlier archive) and the import in its four variants (the
// transfer list, EXPORT, the code, the panel, the busy lock, damaged and
// hostile archives).
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <functional>

#include "app/core/CustomerZip.h"
#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/core/Mp3Intake.h"
#include "app/core/testing/FakeHome.h"
#include "tags/testing/Mp3Fixtures.h"
#include "app/ui/tests/WindowFixture.h"
#include "app/core/testing/ZipFixtures.h"
#include "lib/controls/ADBGrid.h"
#include "lib/controls/ADriveComboBox.h"
#include "platform/data/Fields.h"
#include "platform/drives/Drives.h"
#include "platform/drives/testing/TestSticks.h"
#include "platform/media/MediaDevice.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/ScriptedUserHook.h"
#include "platform/testing/TestSupport.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Controls.h"

namespace fs = std::filesystem;
using appcore::TBusyHolder;
using appcore::TImportVariant;
using kv58test::Python;
using kv58test::ReadFile;
using kv58test::Shell;
using kv58test::ShellQuote;
using kv58test::TempDir;
using kv58test::WriteFile;

namespace {

using apptest::kMakeZip;
using apptest::Tree;
using apptest::ZipTitles;

// The window with the command line given by the test.
class Window : public TDU3Rorevur {
 public:
  using TDU3Rorevur::TDU3Rorevur;
  using TDU3Rorevur::HandleCommandLine;
  using TDU3Rorevur::ImportCustomerZip;
  std::vector<std::string> params;

 protected:
  std::vector<std::string> CommandLineParams() const override { return params; }
};

// Records every message; `onPrompt` looks at the window while it shows.
using WatchingPrompter = apptest::ScriptedPrompter;

// Drops one file on the window; true when the window took it.
bool Drop(QWidget* w, const std::string& file) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  drop.setAccepted(false);
  QApplication::sendEvent(w, &drop);
  return drop.isAccepted();
}

// The files directly in `folder` (the data folder lies below Documents).
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (!e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CustomerZipWindowTest : public apptest::WindowTest {
 protected:
  static void SetUpTestSuite() {
    mp3Dir_ = new TempDir;
    mp3test::MakeMp3(*mp3Dir_ / "base.mp3", "44.1", 1, "-b 128");
    mp3test::TagWithMutagen(*mp3Dir_ / "base.mp3", 3, 1, {"TIT2=Old title", "TPE1=Artist"});
    audio_ = new std::string(ReadFile(*mp3Dir_ / "base.mp3"));
  }
  static void TearDownTestSuite() {
    delete audio_;
    delete mp3Dir_;
  }
  void SetUp() override {
    WindowTest::SetUp();
    prompter_ = watcher_;
    ::setenv("KV58_TEST_DRIVES", sticks_.Description().c_str(), 1);
    drives_ = drives::DriveService::CreateDefault();
  }
  void TearDown() override {
    os::SetFaultRules("");
    ::unsetenv("KV58_TEST_DRIVES");
    WindowTest::TearDown();
  }

  // Starts the window as the program does, with the test sticks and a
  // silent player.
  std::unique_ptr<Window> Start(bool dealer, const std::string& code) {
    Setup(dealer, code);
    app::TSeams seams = Seams();
    seams.drives = drives_.get();
    seams.deviceFactory = [] { return std::make_unique<media::ClockDevice>(); };
    return WindowTest::Start<Window>(seams);
  }
  // Inserts test stick `id` and selects it in the drive box.
  void ChooseStick(Window& w, const std::string& id) {
    sticks_.Describe({{id}});
    w.USBCB()->UpdateList();
    const std::vector<drives::DriveInfo> listed = drives_->List();
    ASSERT_EQ(1u, listed.size());
    w.USBCB()->SetDrive(QChar::fromLatin1(listed[0].Letter));
  }
  // Closes the window and its data module, so another can start.
  void Stop(std::unique_ptr<Window>& w) {
    w.reset();
    dm_.reset();
  }

  // A file in EXPORT with its transfer-list row.
  void AddTransferRow(const std::string& name, const std::string& bytes) {
    WriteFile(ZUQExport + "/" + name, bytes);
    TClientDataSet& list = DM->Export1;
    list.Append();
    list.FieldByName("VIEWNAME")->SetAsString(name);
    list.FieldByName("FILENAME")->SetAsString(ZUQExport + "/" + name);
    list.Post();
  }
  // The catalogue as "VIEWNAME|DEALCODE", under its filter.
  std::vector<std::string> CatalogueRows() {
    std::vector<std::string> rows;
    TDataSet& mp3s = DM->MP3s1().DataSet();
    for (mp3s.First(); !mp3s.Eof(); mp3s.Next())
      rows.push_back(mp3s.FieldByName("VIEWNAME")->AsString() + "|" + mp3s.FieldByName("DEALCODE")->AsString());
    return rows;
  }
  std::vector<std::string> TransferNames() {
    std::vector<std::string> names;
    TClientDataSet& list = DM->Export1;
    for (list.First(); !list.Eof(); list.Next()) names.push_back(list.FieldByName("VIEWNAME")->AsString());
    return names;
  }
  std::string Docs() const { return home_ / "Documents"; }
  // The window as a workflow leaves it: unlocked, grids attached, no panel.
  void ExpectRestored(Window& w) {
    EXPECT_FALSE(w.BusyLock().Busy());
    EXPECT_EQ(&DM->DSExport1, w.DDBG1()->DataSource());
    EXPECT_EQ(&DM->DSMP3s1, w.CDBG1()->DataSource());
    EXPECT_FALSE(w.IP()->isVisible());
    EXPECT_FALSE(DM->Files1.Active());
  }

  static inline TempDir* mp3Dir_ = nullptr;
  static inline std::string* audio_ = nullptr;
  apptest::FakeHome home_;
  TempDir sticksDir_;
  drives::testing::TestSticks sticks_{sticksDir_.Path()};
  std::unique_ptr<drives::DriveService> drives_;
  std::shared_ptr<WatchingPrompter> watcher_ = std::make_shared<WatchingPrompter>();
};

TEST_F(CustomerZipWindowTest, CreateCustomerZipSavesTheListInDocuments) {
  auto w = Start(true, "ABC");
  WriteFile(home_.Data() + "/KV-58 Files.zip", "left by an older version");
  AddTransferRow("b.mp3", *audio_);
  AddTransferRow("a.mp3", *audio_);
  AddTransferRow("c.mp3", "not an MP3");  // staged and zipped untitled, with a message

  std::vector<int> values;
  bool lockedAndDetached = true;
  QObject::connect(w->TPB1(), &QProgressBar::valueChanged, [&](int v) {
    values.push_back(v);
    lockedAndDetached = lockedAndDetached && w->BusyLock().HeldBy(TBusyHolder::CustomerZipExport) &&
                        !w->DDBG1()->DataSource() && !w->DP1()->isEnabled();
  });
  w->TB3()->setEnabled(true);
  w->TB3()->click();

  // 100 / ((3 rows + 3) / counter), truncated, over 7 steps: the bar stops
  // at 100 before the end, then goes back to 0.
  EXPECT_EQ((std::vector<int>{0, 16, 33, 50, 66, 83, 100, 0}), values);
  EXPECT_TRUE(lockedAndDetached);
  const std::string zip = Docs() + "/KV-58 Files.zip";
  ASSERT_EQ(2u, watcher_->prompts.size());
  EXPECT_EQ("Error, cannot read MP3 file!", watcher_->prompts[0].text.toStdString());
  EXPECT_EQ(dtError, watcher_->prompts[0].kind);
  EXPECT_EQ("The customer ZIP has been saved to:\r\n" + zip, watcher_->prompts[1].text.toStdString());
  EXPECT_EQ(dtInformation, watcher_->prompts[1].kind);
  EXPECT_EQ(5u, watcher_->prompts[1].seconds);

  EXPECT_EQ("", Shell("unzip -tqq " + ShellQuote(zip)));
  EXPECT_EQ((std::vector<std::string>{"testzip None", "DEALER.DAT\t       ABC", "b.mp3\t       ABC",
                                      "a.mp3\t       ABC", "c.mp3\tnot an MP3"}),
            ZipTitles(zip));
  EXPECT_EQ(std::vector<std::string>{"KV-58 Files.zip"}, FilesIn(Docs()));
  EXPECT_FALSE(fs::exists(home_.Data() + "/KV-58 Files.zip"));
  EXPECT_FALSE(fs::exists(ZUQTemp + "/DEALER.DAT"));
  // The list and its files are as they were.
  EXPECT_EQ((std::vector<std::string>{"b.mp3", "a.mp3", "c.mp3"}), TransferNames());
  EXPECT_EQ(*audio_, ReadFile(ZUQExport + "/a.mp3"));
  ExpectRestored(*w);
  EXPECT_TRUE(w->TB3()->isEnabled());
  EXPECT_TRUE(w->DP1()->isEnabled());
}

TEST_F(CustomerZipWindowTest, AFailedCreateShowsTheErrorAndKeepsTheEarlierZip) {
  auto w = Start(true, "ABC");
  AddTransferRow("a.mp3", *audio_);
  AddTransferRow("b.mp3", *audio_);
  const std::string zip = Docs() + "/KV-58 Files.zip";
  WriteFile(zip, "the earlier archive");
  struct Case {
    std::string what, rules;
  } cases[] = {{"a write", "write:2:KV-58 Files.zip:EIO"},
               {"the flush at close", "sync:1:KV-58 Files.zip:EIO"},
               {"the rename at close", "rename:1:KV-58 Files.zip:EROFS"},
               {"a list file gone", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rules.empty()) fs::remove(ZUQExport + "/b.mp3");
    watcher_->prompts.clear();
    rtl::ScriptedUserHook hook;
    os::SetFaultRules(c.rules);
    w->TB3()->setEnabled(true);
    w->TB3()->click();
    os::SetFaultRules("");
    ASSERT_EQ(1u, hook.Log.size());
    EXPECT_EQ(0u, hook.Log[0].rfind("exception: ", 0)) << hook.Log[0];
    EXPECT_TRUE(watcher_->prompts.empty());  // never "saved"
    EXPECT_EQ("the earlier archive", ReadFile(zip));
    EXPECT_EQ(std::vector<std::string>{"KV-58 Files.zip"}, FilesIn(Docs()));
    EXPECT_EQ(0, w->TPB1()->value());
    ExpectRestored(*w);
    EXPECT_TRUE(w->TB3()->isEnabled());
  }
}

TEST_F(CustomerZipWindowTest, EachWayInImportsCodeFilesAndTitlesOfAnExportedZip) {
  // A dealer writes the customer ZIP.
  auto w = Start(true, "ABC");
  AddTransferRow("b.mp3", *audio_);
  AddTransferRow("a.mp3", *audio_);
  w->TB3()->setEnabled(true);
  w->TB3()->click();
  const std::string exported = ReadFile(Docs() + "/KV-58 Files.zip");
  Stop(w);

  // An end user takes it in, each way: the command line, a drop, "Add New
  // MP3s" (the ZIP beside the chosen file) and a stick. From the second on,
  // AddMP3 asks to replace the copies in MUSIC.
  const std::string in = home_ / "in";
  fs::create_directories(in);
  const std::string zip = in + "/KV-58 Files.zip";
  WriteFile(zip, exported);
  WriteFile(in + "/chosen.mp3", *audio_);
  sticks_.Make("stick", 16 << 20, "STICK");
  WriteFile(sticks_.Root("stick") + "/KV-58 Files.zip", exported);
  WriteFile(sticks_.Root("stick") + "/ZUQ1.MP3", *audio_);
  WriteFile(sticks_.Root("stick") + "/stick.mp3", *audio_);  // the question, then the ZIP's in its place
  struct Case {
    TImportVariant variant;
    const char* what;
    std::vector<std::string> transfer;  // the transfer list afterwards
  } cases[] = {{TImportVariant::CommandLine, "command line", {"old.mp3", "b.mp3", "a.mp3"}},
               {TImportVariant::Drop, "drop", {"b.mp3", "a.mp3"}},
               {TImportVariant::Dialog, "dialog", {"b.mp3", "a.mp3"}},
               {TImportVariant::Stick, "stick", {"old.mp3"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w = Start(false, "0000000000");
    AddTransferRow("old.mp3", "staged before");
    watcher_->prompts.clear();
    // The import holds the window while the files go in: the replace
    // questions see it so.
    std::vector<std::string> seen;
    watcher_->onPrompt = [&] {
      seen.push_back(std::string(appcore::BusyHolderName(w->BusyLock().Holder())) +
                     (w->IP()->isVisible() ? " panel" : ""));
    };
    switch (c.variant) {
      case TImportVariant::CommandLine:
        w->params = {zip};
        vcl::Guard([&] { w->HandleCommandLine(); });
        break;
      case TImportVariant::Drop:
        Drop(w.get(), zip);
        break;
      case TImportVariant::Dialog:
        chooser_->choices = {{QString::fromStdString(in + "/chosen.mp3")}};
        w->CB1()->click();
        break;
      case TImportVariant::Stick:
        ChooseStick(*w, "stick");
        break;
    }
    watcher_->onPrompt = nullptr;

    if (c.variant == TImportVariant::CommandLine) {
      EXPECT_TRUE(seen.empty());
    } else if (c.variant == TImportVariant::Stick) {
      // "There are MP3s on this USB..." comes first; the drive change then
      // adds what the import found. The stick's intake holds the window
      // around the import.
      EXPECT_EQ((std::vector<std::string>{"stick intake", "stick intake", "stick intake"}), seen);
    } else {
      EXPECT_EQ(std::vector<std::string>(2, "customer ZIP import"), seen);
    }
    EXPECT_EQ("       ABC", DealerCode);
    EXPECT_EQ("       ABC", apptest::SavedDealerCode());
    // Each MP3 of the ZIP (not the stick's own, nor the chosen file) is in
    // the catalogue with the dealer's code from its title, which the
    // filter of the new code shows, in the dealer's order (b before a).
    EXPECT_EQ((std::vector<std::string>{"b.mp3|       ABC", "a.mp3|       ABC"}), CatalogueRows());
    EXPECT_TRUE(DM->MP3s1().DataSet().Filtered());
    EXPECT_EQ("       ABC", appcore::GetTitle(ZUQMusic + "/a.mp3"));
    EXPECT_EQ(c.transfer, TransferNames());
    EXPECT_EQ(c.variant == TImportVariant::Stick || c.variant == TImportVariant::CommandLine,
              fs::exists(ZUQExport + "/old.mp3"));
    ExpectRestored(*w);
    Stop(w);
  }
}

TEST_F(CustomerZipWindowTest, BadArchivesAndDealerFilesGiveAClearMessageAndChangeNothingElse) {
  auto w = Start(false, "   KEPT123");
  const std::string mp3 = *mp3Dir_ / "base.mp3";
  // A customer ZIP whose data is cut off in the middle of its second file.
  const std::string good = home_ / "good.zip";
  Python(kMakeZip, {good, "DEALER.DAT:ABC", "a.mp3=" + mp3, "b.mp3=" + mp3});
  const std::string bytes = ReadFile(good);
  WriteFile(home_ / "cut.zip", bytes.substr(0, bytes.find("b.mp3") + 300));
  Python(kMakeZip, {home_ / "none.zip", "DEALER.DAT:ABC", "readme.txt:no music here"});
  Python(kMakeZip, {home_ / "dealer.zip", "DEALER.DAT:Caf\xC3\xA9", "a.mp3=" + mp3});
  Python(kMakeZip, {home_ / "escape.zip", "../escaped.mp3=" + mp3, "a.mp3=" + mp3});
  // The local header of its first file names it otherwise than the directory.
  Python(kMakeZip, {home_ / "renamed.zip", "a.mp3=" + mp3, "b.mp3=" + mp3});
  std::string renamed = ReadFile(home_ / "renamed.zip");
  renamed.replace(renamed.find("a.mp3"), 5, "x.mp3");
  WriteFile(home_ / "renamed.zip", renamed);

  const std::string noMp3s = "Error, this file has no MP3s!\r\n" + home_ / "none.zip";
  struct Case {
    std::string zip;
    TImportVariant variant;
    bool raises;                // the error box, nothing imported
    std::string message;        // the one message shown ("" none)
    std::string code;           // DealerCode afterwards
    std::vector<std::string> temp;  // what Temp holds afterwards
    std::vector<std::string> transfer;  // the transfer list afterwards
  } cases[] = {
      {"cut.zip", TImportVariant::CommandLine, true, "", "   KEPT123", {}, {"old.mp3"}},
      {"cut.zip", TImportVariant::Stick, true, "", "   KEPT123", {}, {"old.mp3"}},
      // Without MP3s the code is taken, never silently, and the list is
      // kept: nothing replaces it.
      {"none.zip", TImportVariant::CommandLine, false, noMp3s, "       ABC", {"DEALER.DAT", "readme.txt"}, {"old.mp3"}},
      {"none.zip", TImportVariant::Stick, false, noMp3s, "       ABC", {"DEALER.DAT", "readme.txt"}, {"old.mp3"}},
      {"none.zip", TImportVariant::Drop, false, noMp3s, "       ABC", {"DEALER.DAT", "readme.txt"}, {"old.mp3"}},
      {"none.zip", TImportVariant::Dialog, false, noMp3s, "       ABC", {"DEALER.DAT", "readme.txt"}, {"old.mp3"}},
      // A refused archive is known as such before the list is cleared.
      {"cut.zip", TImportVariant::Drop, true, "", "   KEPT123", {}, {"old.mp3"}},
      {"cut.zip", TImportVariant::Dialog, true, "", "   KEPT123", {}, {"old.mp3"}},
      {"escape.zip", TImportVariant::Drop, true, "", "   KEPT123", {}, {"old.mp3"}},
      {"renamed.zip", TImportVariant::Drop, true, "", "   KEPT123", {}, {"old.mp3"}},
      {"dealer.zip", TImportVariant::CommandLine, false,
       "The dealer code in \"" + home_ / "dealer.zip" +
           "\" was not used:\r\nThe dealer code file holds characters other than letters, digits and blanks.",
       "   KEPT123", {"DEALER.DAT", "a.mp3"}, {"old.mp3", "a.mp3"}},
      {"escape.zip", TImportVariant::CommandLine, true, "", "   KEPT123", {}, {"old.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zip + " " + std::to_string(static_cast<int>(c.variant)));
    DealerCode = "   KEPT123";
    std::string err;
    ASSERT_TRUE(SaveSetup(DM->DBStrings1, err)) << err;
    WriteFile(ZUQTemp + "/stale.mp3", "from before");
    EmptyMDB(DM->Export1, "", true);
    AddTransferRow("old.mp3", "staged before");
    watcher_->prompts.clear();
    // While a message shows, the import holds the window with its panel
    // up, and a second drop is refused.
    bool locked = false, panel = false, dropTaken = true;
    watcher_->onPrompt = [&] {
      locked = w->BusyLock().HeldBy(TBusyHolder::CustomerZipImport);
      panel = w->IP()->isVisible();
      dropTaken = Drop(w.get(), good);
    };
    rtl::ScriptedUserHook hook;
    vcl::Guard([&] { w->ImportCustomerZip(home_ / c.zip, c.variant); });
    watcher_->onPrompt = nullptr;

    if (c.raises) {
      ASSERT_EQ(1u, hook.Log.size());
      EXPECT_NE(std::string::npos, hook.Log[0].find(c.zip)) << hook.Log[0];
      // Words, not the archiver's code.
      EXPECT_NE(std::string::npos, hook.Log[0].find("Nothing was imported.")) << hook.Log[0];
      EXPECT_EQ(std::string::npos, hook.Log[0].find("Native error")) << hook.Log[0];
      EXPECT_TRUE(watcher_->prompts.empty());
    } else {
      EXPECT_TRUE(hook.Log.empty());
    }
    if (c.message.empty()) {
      EXPECT_TRUE(watcher_->prompts.empty());
    } else {
      ASSERT_EQ(1u, watcher_->prompts.size());
      EXPECT_EQ(c.message, watcher_->prompts[0].text.toStdString());
      EXPECT_EQ(dtError, watcher_->prompts[0].kind);
      EXPECT_EQ(5u, watcher_->prompts[0].seconds);
    }
    if (!watcher_->prompts.empty()) {
      EXPECT_TRUE(locked);
      EXPECT_EQ(c.variant == TImportVariant::CommandLine, panel);
      EXPECT_FALSE(dropTaken);
    }
    EXPECT_EQ(c.temp, Tree(ZUQTemp));
    EXPECT_FALSE(fs::exists(home_.Data() + "/escaped.mp3"));
    EXPECT_EQ(c.code, DealerCode);
    EXPECT_EQ(c.code, apptest::SavedDealerCode());
    EXPECT_EQ(c.transfer, TransferNames());
    EXPECT_TRUE(fs::exists(ZUQExport + "/old.mp3"));
    // A stick's import leaves its search for the drive change to add from.
    const bool search = c.variant == TImportVariant::Stick && !c.raises;
    EXPECT_EQ(search, DM->Files1.Active());
    DM->Files1.Close();
    ExpectRestored(*w);
  }
}

TEST_F(CustomerZipWindowTest, NoImportOrExportWhileAWorkflowHoldsTheWindow) {
  auto w = Start(false, "0000000000");
  AddTransferRow("old.mp3", "staged before");
  const std::string zip = home_ / "c.zip";
  Python(kMakeZip, {zip, "DEALER.DAT:ABC", "a.mp3=" + *mp3Dir_ / "base.mp3"});
  WriteFile(ZUQTemp + "/stale.mp3", "from before");
  // Another workflow, or one of these already running (an import's Temp,
  // whose files it adds, would be emptied under it; an export would lose
  // its lock to the inner run).
  for (TBusyHolder holder :
       {TBusyHolder::Transfer, TBusyHolder::CustomerZipImport, TBusyHolder::CustomerZipExport}) {
    SCOPED_TRACE(appcore::BusyHolderName(holder));
    ASSERT_TRUE(w->EnControls(false, holder));
    w->ImportCustomerZip(zip, TImportVariant::Drop);
    w->TB3()->setEnabled(true);
    w->TB3()->click();
    EXPECT_TRUE(w->BusyLock().HeldBy(holder));
    EXPECT_EQ(std::vector<std::string>{"old.mp3"}, TransferNames());
    EXPECT_EQ(std::vector<std::string>{"stale.mp3"}, Tree(ZUQTemp));
    EXPECT_FALSE(fs::exists(Docs() + "/KV-58 Files.zip"));
    EXPECT_EQ("0000000000", DealerCode);
    EXPECT_TRUE(w->EnControls(true, holder));
  }
}

}  // namespace
