// MP3 intake through the main window offscreen: drops, the command line,
// the panels' buttons and grids, and sticks on the test drive backend. The
// customer-ZIP import is recorded here (its own tests are elsewhere).
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <optional>

#include "app/core/Catalogue.h"
#include "app/core/DataMod.h"
#include "app/ui/Main.h"
#include "app/core/PCommon.h"
#include "app/core/testing/FakeHome.h"
#include "tags/testing/Mp3Fixtures.h"
#include "app/core/testing/ResultCheck.h"
#include "app/ui/tests/WindowFixture.h"
#include "lib/controls/ADBGrid.h"
#include "lib/controls/ADriveComboBox.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/ALed.h"
#include "lib/controls/AMediaPlayer.h"
#include "lib/controls/ASpin.h"
#include "lib/util/ASpecFldr.h"
#include "platform/data/Fields.h"
#include "platform/drives/Drives.h"
#include "platform/drives/testing/TestSticks.h"
#include "platform/media/MediaDevice.h"
#include "platform/os/FileIO.h"
#include "platform/vcl/Forms.h"

namespace fs = std::filesystem;
using appcore::TBusyHolder;
using appcore::TImportVariant;
using apptest::FakeHome;

namespace {

const char* const kSpecsEnd = "\r\n\r\nDo you still want to load it?";
const char* const kBadMp3 = "Error, bad MP3 file\r\nskipping this file!";
const char* const kNotMp3 = "Error, this file is not an MP3!";

// The window with the command line given by the test and the customer-ZIP
// import recorded.
class Window : public TDU3Rorevur {
 public:
  using TDU3Rorevur::TDU3Rorevur;
  using TDU3Rorevur::AddMP3;
  using TDU3Rorevur::GetTitle;
  using TDU3Rorevur::SetTitle;

  static inline std::vector<std::string> params;
  std::vector<std::pair<std::string, TImportVariant>> imports;
  // Runs the window's own import after recording it.
  bool realImport = false;

 protected:
  std::vector<std::string> CommandLineParams() const override { return params; }
  void ImportCustomerZip(const std::string& zip, TImportVariant variant) override {
    imports.emplace_back(zip, variant);
    if (realImport) TDU3Rorevur::ImportCustomerZip(zip, variant);
  }
};

// Every row of a dataset as "VIEWNAME|FILENAME[|DEALCODE]", under its filter.
std::vector<std::string> Rows(TDataSet& ds) {
  std::vector<std::string> rows;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::string row = ds.FieldByName("VIEWNAME")->AsString() + "|" + ds.FieldByName("FILENAME")->AsString();
    if (TField* code = ds.FindField("DEALCODE")) row += "|" + code->AsString();
    rows.push_back(row);
  }
  return rows;
}

void Drop(QWidget* w, const std::vector<std::string>& files) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f));
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &drop);
}

void ClickRow(TADBGrid* grid, int row) {
  const QRect cell = grid->visualRect(grid->model()->index(row, 0));
  ASSERT_TRUE(cell.isValid());
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

class IntakeWindowTest : public apptest::WindowTest {
 protected:
  static void SetUpTestSuite() {
    files_ = new kv58test::TempDir;
    mp3test::MakeMp3(*files_ / "mono.mp3", "44.1", 1, "-b 128");
    mp3test::MakeMp3(*files_ / "stereo.mp3", "44.1", 2, "-b 128");
    mp3test::MakeMp3(*files_ / "low.mp3", "22.05", 1, "-b 64");
  }
  static void TearDownTestSuite() { delete files_; }

  void SetUp() override {
    WindowTest::SetUp();
    Window::params.clear();
    sticks_.emplace(sticksDir_.Path());
    ::setenv("KV58_TEST_DRIVES", sticks_->Description().c_str(), 1);
    service_ = drives::DriveService::CreateDefault();
  }
  void TearDown() override {
    os::SetFaultRules("");
    ::unsetenv("KV58_TEST_DRIVES");
    WindowTest::TearDown();
  }

  // Starts the window as the program does, with the test drives and a
  // silent player.
  std::unique_ptr<Window> Open() {
    app::TSeams s = Seams();
    s.drives = service_.get();
    s.deviceFactory = [] { return std::make_unique<media::ClockDevice>(); };
    return Start<Window>(s);
  }

  // The window started in end-user mode from the program folder `app`,
  // which ships the hold message Hold1.mp3 (stereo): the catalogue's first row.
  std::unique_ptr<Window> OpenWithHoldMessage(const std::string& app) {
    Mp3(app, "stereo", "Hold1.mp3");
    Setup(false, "0000000000");
    const fs::path oldCwd = fs::current_path();
    fs::current_path(app);
    auto w = Open();
    fs::current_path(oldCwd);
    return w;
  }

  // A copy of fixture `kind` ("mono", "stereo", "low") named `name` in `dir`.
  static std::string Mp3(const std::string& dir, const std::string& kind, const std::string& name) {
    const std::string path = dir + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(*files_ / (kind + ".mp3"), path, fs::copy_options::overwrite_existing);
    return path;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const apptest::Prompt& p : prompter_->prompts) texts.push_back(p.text.toStdString());
    return texts;
  }

  TDataSet& Catalogue() { return dm_->MP3s1().DataSet(); }

  static inline kv58test::TempDir* files_ = nullptr;
  kv58test::TempDir sticksDir_;
  std::optional<drives::testing::TestSticks> sticks_;
  std::unique_ptr<drives::DriveService> service_;
};

TEST_F(IntakeWindowTest, DroppedFilesAreTestedAndAddedToTheCatalogue) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Open();
  const std::string in = home / "in";
  struct Case {
    const char* what;
    std::string file;
    bool answer;
    std::string prompt;  // "": none; else the prompt's start
    bool added;
  };
  fs::create_directories(in);
  kv58test::WriteFile(in + "/garbage.mp3", std::string(4000, 'x'));
  kv58test::WriteFile(in + "/empty.mp3", "");
  kv58test::WriteFile(in + "/notes.txt", "a text");
  const std::vector<Case> cases = {
      {"mono 44.1 kHz 128 kbit/s", Mp3(in, "mono", "mono.mp3"), true, "", true},
      {"stereo answered No", Mp3(in, "stereo", "stereo.mp3"), false, "Recommended MP3 specs:", false},
      {"stereo answered Yes", Mp3(in, "stereo", "stereo2.mp3"), true, "Recommended MP3 specs:", true},
      {"22.05 kHz answered Yes", Mp3(in, "low", "low.mp3"), true, "Recommended MP3 specs:", true},
      {"garbage named .mp3", in + "/garbage.mp3", true, kNotMp3, false},
      {"0-byte file", in + "/empty.mp3", true, kNotMp3, false},
      {"removed before the drop", in + "/gone.mp3", true, kBadMp3, false},
      {"a text file", in + "/notes.txt", true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompter_->prompts.clear();
    prompter_->answer = c.answer;
    const int before = Catalogue().RecordCount();
    Drop(w.get(), {c.file});
    const std::string name = fs::path(c.file).filename();
    if (c.prompt.empty()) {
      EXPECT_TRUE(prompter_->prompts.empty());
    } else {
      ASSERT_EQ(1u, prompter_->prompts.size());
      EXPECT_EQ(0u, prompter_->prompts[0].text.toStdString().find(c.prompt));
      EXPECT_EQ(c.prompt == kNotMp3 ? dtError : dtQuestion, prompter_->prompts[0].kind);
      EXPECT_EQ(c.prompt == kBadMp3 || c.prompt == kNotMp3 ? 5u : 0u, prompter_->prompts[0].seconds);
    }
    EXPECT_EQ(before + (c.added ? 1 : 0), Catalogue().RecordCount());
    EXPECT_EQ(c.added, fs::exists(ZUQMusic + "/" + name));
    if (c.added) {
      EXPECT_EQ(kv58test::ReadFile(c.file), kv58test::ReadFile(ZUQMusic + "/" + name));
    }
    // The grids are attached again after every drop.
    EXPECT_NE(nullptr, w->CDBG1()->DataSource());
    EXPECT_NE(nullptr, w->DDBG1()->DataSource());
  }
  EXPECT_EQ((std::vector<std::string>{"mono.mp3|" + ZUQMusic + "/mono.mp3|0000000000",
                                      "stereo2.mp3|" + ZUQMusic + "/stereo2.mp3|0000000000",
                                      "low.mp3|" + ZUQMusic + "/low.mp3|0000000000"}),
            Rows(Catalogue()));
  // The question states the file's own properties.
  Drop(w.get(), {in + "/stereo.mp3"});
  ASSERT_EQ(1u, prompter_->prompts.size());
  const std::string q = Texts()[0];
  EXPECT_NE(std::string::npos, q.find("Current File specs:\r\nSample Rate: 44100\r\nBit Rate: 128Kbps\r\nChannels: "));
  EXPECT_EQ(q.size() - std::string(kSpecsEnd).size(), q.rfind(kSpecsEnd));
  // The first row's properties show after a drop.
  EXPECT_EQ("44100", w->ALabel3()->Caption().toStdString());
  EXPECT_EQ("Mono", w->ALabel6()->Caption().toStdString());
}

TEST_F(IntakeWindowTest, AddingAgainAsksToReplaceAndKeepsOneRowPerExactName) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Open();
  const std::string a = Mp3(home / "in", "mono", "a.mp3");
  const std::string first = kv58test::ReadFile(a);
  w->AddMP3(a, false);
  ASSERT_TRUE(prompter_->prompts.empty());
  // The source changes; No keeps the earlier copy, Yes replaces it.
  mp3test::TagWithMutagen(a, 3, 0, {"TIT2=changed"});
  const std::string replace = "The file> a.mp3\r\nalready exists in the system, should I replace it?";
  prompter_->answer = false;
  w->AddMP3(a, false);
  EXPECT_EQ(std::vector<std::string>{replace}, Texts());
  EXPECT_EQ(first, kv58test::ReadFile(ZUQMusic + "/a.mp3"));
  prompter_->answer = true;
  w->AddMP3(a, false);
  EXPECT_EQ(kv58test::ReadFile(a), kv58test::ReadFile(ZUQMusic + "/a.mp3"));
  EXPECT_EQ(1, Catalogue().RecordCount());

  // The copy inside MUSIC chosen again: Yes neither deletes nor rewrites
  // it, and the row stays one.
  prompter_->prompts.clear();
  w->AddMP3(ZUQMusic + "/a.mp3", false);
  EXPECT_EQ(std::vector<std::string>{replace}, Texts());
  EXPECT_EQ(kv58test::ReadFile(a), kv58test::ReadFile(ZUQMusic + "/a.mp3"));
  EXPECT_EQ(1, Catalogue().RecordCount());

  // Names differing in letter case are two files and two rows.
  prompter_->prompts.clear();
  w->AddMP3(Mp3(home / "in", "mono", "A.mp3"), false);
  EXPECT_TRUE(prompter_->prompts.empty());
  EXPECT_EQ((std::vector<std::string>{"a.mp3|" + ZUQMusic + "/a.mp3|0000000000",
                                      "A.mp3|" + ZUQMusic + "/A.mp3|0000000000"}),
            Rows(Catalogue()));
}

TEST_F(IntakeWindowTest, TheTitleGivesTheRowItsDealerCode) {
  FakeHome home;
  Setup(false, "ABC1234567");
  auto w = Open();
  struct Case {
    const char* what;
    std::string title;
    int encoding;
    bool tenCharacters;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"another dealer's code", "XYZ9876543", 0, true, "XYZ9876543"},
      {"the window's own code", "ABC1234567", 0, true, "ABC1234567"},
      {"a padded short code", "       ABC", 0, true, "       ABC"},
      {"punctuation", "ABC-123456", 0, true, "0000000000"},
      {"a non-ASCII letter", "ABC\xC3\xBC" "123456", 1, true, "0000000000"},
      {"eleven characters", "ABC12345678", 0, false, "0000000000"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "t" + std::to_string(++n) + ".mp3";
    const std::string file = Mp3(home / "in", "mono", name);
    mp3test::TagWithMutagen(file, 3, c.encoding, {"TIT2=" + c.title});
    EXPECT_EQ(c.tenCharacters ? c.title : std::string(), w->GetTitle(file));
    w->AddMP3(file, false);
    EXPECT_TRUE(prompter_->prompts.empty());
    // The catalogue stays filtered to the window's code.
    EXPECT_TRUE(Catalogue().Filtered());
    EXPECT_EQ("DEALCODE = 'ABC1234567'", Catalogue().Filter());
    Catalogue().SetFiltered(false);
    ASSERT_TRUE(Catalogue().Locate("VIEWNAME", Variant(name), 0));
    EXPECT_EQ(c.code, Catalogue().FieldByName("DEALCODE")->AsString());
    Catalogue().SetFiltered(true);
  }
  // Only the row under the window's code shows.
  EXPECT_EQ(std::vector<std::string>{"t2.mp3|" + ZUQMusic + "/t2.mp3|ABC1234567"}, Rows(Catalogue()));
  EXPECT_EQ(1, w->CDBG1()->Model().rowCount());
}

TEST_F(IntakeWindowTest, AFailedCopyShowsItsErrorAndWritesNoRow) {
  struct Case {
    const char* what;
    const char* faults;
    bool deepMusic;
    std::string message;  // the message's start
  };
  const std::vector<Case> cases = {
      {"a full data folder", "write:1:MUSIC/f.mp3:ENOSPC", false, "Error, cannot"},
      {"a failed sync", "sync:1:MUSIC/f.mp3:EIO", false, "Error, cannot\r\ncopy file!\r\n"},
      {"a path over 1,024 bytes", "", true, "Error, the path is longer than 1024 bytes:\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHome home;
    Setup(false, "0000000000");
    auto w = Open();
    const std::string file = Mp3(home / "in", "mono", "f.mp3");
    if (c.deepMusic) {
      std::string deep = home / "d";
      while (deep.size() < 1020) deep += "/" + std::string(100, 'm');
      fs::create_directories(deep);
      ZUQMusic = deep;
    }
    os::SetFaultRules(c.faults);
    prompter_->prompts.clear();
    const int before = Catalogue().RecordCount();
    Drop(w.get(), {file});
    os::SetFaultRules("");
    ASSERT_EQ(1u, prompter_->prompts.size());
    EXPECT_EQ(0u, Texts()[0].find(c.message)) << Texts()[0];
    EXPECT_EQ(dtError, prompter_->prompts[0].kind);
    EXPECT_EQ(5u, prompter_->prompts[0].seconds);
    EXPECT_EQ(before, Catalogue().RecordCount());
    // Nothing is left in MUSIC: no copy, no staging file.
    EXPECT_TRUE(fs::is_empty(ZUQMusic));
    w.reset();
    dm_.reset();
  }
}

TEST_F(IntakeWindowTest, TheCommandLine) {
  struct Case {
    const char* what;
    bool dealer;
    std::vector<std::string> params;
    std::vector<std::string> imports;  // "zip|variant"
    std::vector<std::string> prompts;
    std::vector<std::string> catalogue, transfer;  // view names
  };
  kv58test::TempDir in;
  const std::string a = Mp3(in.Path(), "mono", "a.mp3"), b = Mp3(in.Path(), "mono", "b.MP3");
  const std::string zip = in / "KV-58 Files.zip", txt = in / "notes.txt";
  const std::string notMp3 = "Error, this file is not an MP3!";
  const std::vector<Case> cases = {
      {"one ZIP, end user", false, {zip}, {zip + "|CommandLine"}, {}, {}, {}},
      {"one ZIP, dealer: ignored", true, {zip}, {}, {}, {}, {}},
      {"a ZIP after an MP3 is not an MP3", false, {a, zip}, {}, {notMp3}, {"a.mp3"}, {}},
      {"MP3, text, MP3: the loop goes on", false, {a, txt, b}, {}, {notMp3}, {"a.mp3", "b.MP3"}, {}},
      {"dealer: into the transfer list", true, {a, b}, {}, {}, {}, {"a.mp3", "b.MP3"}},
      {"text first: ignored", false, {txt, a}, {}, {}, {}, {}},
      {"none", false, {}, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHome home;
    Setup(c.dealer, "0000000000");
    prompter_->prompts.clear();
    Window::params = c.params;
    auto w = Open();
    std::vector<std::string> imports;
    for (const auto& [file, variant] : w->imports)
      imports.push_back(file + "|" + (variant == TImportVariant::CommandLine ? "CommandLine" : "other"));
    EXPECT_EQ(c.imports, imports);
    EXPECT_EQ(c.prompts, Texts());
    std::vector<std::string> catalogue, transfer;
    TDataSet& mp3s = Catalogue();
    for (mp3s.First(); !mp3s.Eof(); mp3s.Next()) catalogue.push_back(mp3s.FieldByName("VIEWNAME")->AsString());
    for (dm_->Export1.First(); !dm_->Export1.Eof(); dm_->Export1.Next()) {
      transfer.push_back(dm_->Export1.FieldByName("VIEWNAME")->AsString());
      // Paths are kept as given: the staged copy is the file itself.
      EXPECT_EQ(kv58test::ReadFile(a), kv58test::ReadFile(dm_->Export1.FieldByName("FILENAME")->AsString()));
    }
    EXPECT_EQ(c.catalogue, catalogue);
    EXPECT_EQ(c.transfer, transfer);
    // Transfer MP3s needs a stick; Create Customer ZIP only the rows.
    EXPECT_FALSE(w->TB1()->isEnabled());
    EXPECT_EQ(!c.transfer.empty(), w->TB3()->isEnabled());
    w.reset();
    dm_.reset();
  }
}

TEST_F(IntakeWindowTest, DropsOfZipsAndDropsWhileBusy) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Open();
  const std::string zip = home / "KV-58 Files.zip";
  const std::string a = Mp3(home / "in", "mono", "a.mp3");
  // End user: the ZIP is imported and the MP3 added, in order.
  Drop(w.get(), {zip, a});
  ASSERT_EQ(1u, w->imports.size());
  EXPECT_EQ(zip, w->imports[0].first);
  EXPECT_EQ(TImportVariant::Drop, w->imports[0].second);
  EXPECT_EQ(1, Catalogue().RecordCount());
  // While a workflow holds the window a drop changes nothing.
  ASSERT_TRUE(w->EnControls(false, TBusyHolder::Transfer));
  Drop(w.get(), {zip, Mp3(home / "in", "mono", "b.mp3")});
  EXPECT_EQ(1u, w->imports.size());
  EXPECT_EQ(1, Catalogue().RecordCount());
  EXPECT_TRUE(prompter_->prompts.empty());
  ASSERT_TRUE(w->EnControls(true, TBusyHolder::Transfer));
  w.reset();
  dm_.reset();

  // Dealer mode: a ZIP is ignored, the MP3 goes to the transfer list.
  Setup(true, "0000000000");
  w = Open();
  Drop(w.get(), {zip, a});
  EXPECT_TRUE(w->imports.empty());
  EXPECT_EQ(std::vector<std::string>{"a.mp3|" + ZUQExport + "/a.mp3"}, Rows(dm_->Export1));
  EXPECT_TRUE(w->TB3()->isEnabled());
}

TEST_F(IntakeWindowTest, AddNewMp3sAndAddFileToTransfer) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Open();
  const std::string in = home / "in";
  const std::string a = Mp3(in, "mono", "a.mp3"), b = Mp3(in, "stereo", "b.mp3");
  chooser_->choices = {{QString::fromStdString(a), QString::fromStdString(b)}, {}};
  prompter_->answer = false;
  QTest::mouseClick(w->CB1(), Qt::LeftButton);
  ASSERT_EQ(1, chooser_->folders.size());
  EXPECT_EQ(home.Path(), chooser_->folders[0].toStdString());  // no Music folder: home, never a missing one
  EXPECT_EQ("MP3 Files (*.mp3 *.MP3)", chooser_->filters[0].toStdString());
  EXPECT_EQ(std::vector<std::string>{"a.mp3|" + ZUQMusic + "/a.mp3|0000000000"}, Rows(Catalogue()));
  EXPECT_TRUE(dm_->Export1.IsEmpty());
  // Cancelled: nothing.
  fs::create_directory(home / "Music");
  QTest::mouseClick(w->CB1(), Qt::LeftButton);
  EXPECT_EQ(home / "Music", chooser_->folders[1].toStdString());
  EXPECT_EQ(1, Catalogue().RecordCount());
  // A customer ZIP beside the first chosen file is imported instead.
  kv58test::WriteFile(in + "/KV-58 Files.zip", "PK");
  const std::string c = Mp3(in, "mono", "c.mp3");
  chooser_->choices = {{QString::fromStdString(c)}};
  QTest::mouseClick(w->CB1(), Qt::LeftButton);
  ASSERT_EQ(1u, w->imports.size());
  EXPECT_EQ(in + "/KV-58 Files.zip", w->imports[0].first);
  EXPECT_EQ(TImportVariant::Dialog, w->imports[0].second);
  EXPECT_EQ(1, Catalogue().RecordCount());
  w.reset();
  dm_.reset();

  // Dealer mode: the files go to the transfer list only.
  Setup(true, "0000000000");
  w = Open();
  prompter_->prompts.clear();
  chooser_->choices = {{QString::fromStdString(b), QString::fromStdString(a), QString::fromStdString(a)}};
  QTest::mouseClick(w->DB1(), Qt::LeftButton);
  EXPECT_EQ(home / "Music", chooser_->folders.back().toStdString());
  ASSERT_EQ(1u, prompter_->prompts.size());  // b's question, answered No
  EXPECT_EQ(std::vector<std::string>{"a.mp3|" + ZUQExport + "/a.mp3"}, Rows(dm_->Export1));
  EXPECT_EQ(kv58test::ReadFile(a), kv58test::ReadFile(ZUQExport + "/a.mp3"));
  EXPECT_TRUE(w->TB3()->isEnabled());
  EXPECT_FALSE(w->TB1()->isEnabled());
}

TEST_F(IntakeWindowTest, RowClicksTheSpinPairRemovalAndTheDeleteKey) {
  FakeHome home;
  kv58test::TempDir app;
  auto w = OpenWithHoldMessage(app.Path());
  w->AddMP3(Mp3(home / "in", "mono", "song.mp3"), false);
  ASSERT_EQ(2, w->CDBG1()->Model().rowCount());

  // A hold message: its properties and the player, but it cannot be removed.
  ClickRow(w->CDBG1(), 0);
  EXPECT_EQ("Hold1.mp3", Catalogue().FieldByName("VIEWNAME")->AsString());
  EXPECT_FALSE(w->CB4()->isEnabled());
  EXPECT_TRUE(w->CSB1()->isEnabled());
  EXPECT_TRUE(w->CSB1()->EnabledUp());
  EXPECT_FALSE(w->CSB1()->EnabledDown());
  EXPECT_EQ(ZUQMusic + "/Hold1.mp3", w->TMP1()->FileName().toStdString());
  EXPECT_NE("Mono", w->ALabel6()->Caption().toStdString());
  ClickRow(w->CDBG1(), 1);
  EXPECT_TRUE(w->CB4()->isEnabled());
  EXPECT_EQ("Mono", w->ALabel6()->Caption().toStdString());
  EXPECT_EQ("128Kbps", w->ALabel4()->Caption().toStdString());
  EXPECT_EQ(ZUQMusic + "/song.mp3", w->TMP1()->FileName().toStdString());

  // Up: the row into the transfer list (once), staged in EXPORT.
  QTest::mouseClick(w->CSB1()->UpButton(), Qt::LeftButton);
  QTest::mouseClick(w->CSB1()->UpButton(), Qt::LeftButton);
  EXPECT_EQ(std::vector<std::string>{"song.mp3|" + ZUQExport + "/song.mp3"}, Rows(dm_->Export1));
  EXPECT_EQ(kv58test::ReadFile(ZUQMusic + "/song.mp3"), kv58test::ReadFile(ZUQExport + "/song.mp3"));
  EXPECT_FALSE(w->TB1()->isEnabled());
  ClickRow(w->CDBG1(), 0);
  QTest::mouseClick(w->CSB1()->UpButton(), Qt::LeftButton);
  ASSERT_EQ(2, dm_->Export1.RecordCount());

  // A transfer-list row: the down half and the player; the Delete key and
  // the down half remove rows, the staged copies stay.
  ClickRow(w->DDBG1(), 0);
  EXPECT_FALSE(w->CSB1()->EnabledUp());
  EXPECT_TRUE(w->CSB1()->EnabledDown());
  EXPECT_EQ(ZUQExport + "/song.mp3", w->TMP1()->FileName().toStdString());
  QTest::keyClick(w->DDBG1(), Qt::Key_A);
  EXPECT_EQ(2, dm_->Export1.RecordCount());
  QTest::keyClick(w->DDBG1(), Qt::Key_Delete);
  EXPECT_EQ(std::vector<std::string>{"Hold1.mp3|" + ZUQExport + "/Hold1.mp3"}, Rows(dm_->Export1));
  EXPECT_FALSE(w->CSB1()->EnabledDown());
  ClickRow(w->DDBG1(), 0);
  QTest::mouseClick(w->CSB1()->DownButton(), Qt::LeftButton);
  EXPECT_TRUE(dm_->Export1.IsEmpty());
  EXPECT_TRUE(fs::exists(ZUQExport + "/song.mp3"));
  EXPECT_FALSE(w->TB3()->isEnabled());

  // Remove MP3: No keeps the row; Yes removes it, the MUSIC copy stays.
  ClickRow(w->CDBG1(), 1);
  ASSERT_TRUE(w->CB4()->isEnabled());
  prompter_->prompts.clear();
  prompter_->answer = false;
  QTest::mouseClick(w->CB4(), Qt::LeftButton);
  EXPECT_EQ(std::vector<std::string>{"Are you SURE you want to permanently erase:\r\nsong.mp3?"}, Texts());
  EXPECT_EQ(2, Catalogue().RecordCount());
  prompter_->answer = true;
  QTest::mouseClick(w->CB4(), Qt::LeftButton);
  EXPECT_EQ(std::vector<std::string>{"Hold1.mp3|" + ZUQMusic + "/Hold1.mp3|"}, Rows(Catalogue()));
  EXPECT_TRUE(fs::exists(ZUQMusic + "/song.mp3"));
  EXPECT_FALSE(w->CB4()->isEnabled());
  EXPECT_FALSE(w->CSB1()->EnabledUp());
}

// The row the keyboard moves to is the one every button, the properties and
// the preview act on, in both lists.
TEST_F(IntakeWindowTest, TheKeyboardsRowIsTheRowTheButtonsActOn) {
  FakeHome home;
  kv58test::TempDir app;
  auto w = OpenWithHoldMessage(app.Path());
  w->AddMP3(Mp3(home / "in", "mono", "Rock & Roll.mp3"), false);
  w->AddMP3(Mp3(home / "in", "low", "Slow.mp3"), false);
  TADBGrid* catalogue = w->CDBG1();
  ASSERT_EQ(3, catalogue->Model().rowCount());
  auto shown = [&] {
    return Catalogue().FieldByName("VIEWNAME")->AsString() + " " + w->ALabel3()->Caption().toStdString() + " " +
           w->ALabel4()->Caption().toStdString() + " " + w->ALabel6()->Caption().toStdString() + " " +
           fs::path(w->TMP1()->FileName().toStdString()).filename().string();
  };

  ClickRow(catalogue, 0);
  EXPECT_FALSE(w->CB4()->isEnabled());  // a hold message stays
  QTest::keyClick(catalogue, Qt::Key_Down);
  EXPECT_EQ("Rock & Roll.mp3 44100 128Kbps Mono Rock & Roll.mp3", shown());
  EXPECT_TRUE(w->CB4()->isEnabled());
  QTest::keyClick(catalogue, Qt::Key_End);
  EXPECT_EQ("Slow.mp3 22050 64Kbps Mono Slow.mp3", shown());
  QTest::mouseClick(w->CSB1()->UpButton(), Qt::LeftButton);
  QTest::keyClick(catalogue, Qt::Key_Up);
  QTest::mouseClick(w->CSB1()->UpButton(), Qt::LeftButton);
  EXPECT_EQ((std::vector<std::string>{"Slow.mp3|" + ZUQExport + "/Slow.mp3",
                                      "Rock & Roll.mp3|" + ZUQExport + "/Rock & Roll.mp3"}),
            Rows(dm_->Export1));
  prompter_->prompts.clear();
  prompter_->answer = false;
  QTest::mouseClick(w->CB4(), Qt::LeftButton);
  EXPECT_EQ(std::vector<std::string>{"Are you SURE you want to permanently erase:\r\nRock & Roll.mp3?"}, Texts());
  QTest::keyClick(catalogue, Qt::Key_Home);
  EXPECT_EQ("Hold1.mp3", Catalogue().FieldByName("VIEWNAME")->AsString());
  EXPECT_FALSE(w->CB4()->isEnabled());

  // The transfer list: the down half and the Delete key take the row moved to.
  TADBGrid* list = w->DDBG1();
  ClickRow(list, 0);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(ZUQExport + "/Rock & Roll.mp3", w->TMP1()->FileName().toStdString());
  EXPECT_FALSE(w->CSB1()->EnabledUp());
  EXPECT_TRUE(w->CSB1()->EnabledDown());
  QTest::mouseClick(w->CSB1()->DownButton(), Qt::LeftButton);
  EXPECT_EQ(std::vector<std::string>{"Slow.mp3|" + ZUQExport + "/Slow.mp3"}, Rows(dm_->Export1));
  ClickRow(catalogue, 0);
  QTest::mouseClick(w->CSB1()->UpButton(), Qt::LeftButton);
  ClickRow(list, 1);
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(std::vector<std::string>{"Hold1.mp3|" + ZUQExport + "/Hold1.mp3"}, Rows(dm_->Export1));
}

TEST_F(IntakeWindowTest, TitlesWrittenThroughTheWindow) {
  FakeHome home;
  Setup(false, "ABC");
  auto w = Open();
  const std::string good = Mp3(home / "in", "mono", "good.mp3");
  kv58test::WriteFile(home / "in/bad.mp3", std::string(3000, 'x'));  // after Mp3 made the folder
  w->SetTitle(good);
  EXPECT_TRUE(prompter_->prompts.empty());
  EXPECT_EQ("       ABC", w->GetTitle(good));
  w->SetTitle(home / "in/bad.mp3");
  ASSERT_EQ(1u, prompter_->prompts.size());
  EXPECT_EQ("Error, cannot read MP3 file!", Texts()[0]);
  EXPECT_EQ(dtError, prompter_->prompts[0].kind);
  EXPECT_EQ(5u, prompter_->prompts[0].seconds);
  EXPECT_EQ(std::string(3000, 'x'), kv58test::ReadFile(home / "in/bad.mp3"));
}

TEST_F(IntakeWindowTest, SticksOfferTheirMp3s) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Open();
  sticks_->Make("zuq", 16 << 20, "ZUQ");
  sticks_->Make("mixed", 16 << 20, "MIXED");
  sticks_->Make("zip", 16 << 20, "ZIPPED");
  Mp3(sticks_->Root("zuq"), "mono", "ZUQ1.MP3");
  Mp3(sticks_->Root("zuq"), "mono", "zuq2.mp3");
  const std::string mixed = sticks_->Root("mixed");
  for (const char* name : {"b.mp3", "ZUQ3.mp3", "A.MP3", "sub/c.mp3"}) Mp3(mixed, "mono", name);
  // A link loop and a link to a file are not followed.
  fs::create_directory_symlink("..", mixed + "/sub/loop");
  fs::create_symlink(mixed + "/b.mp3", mixed + "/link.mp3");
  // A customer ZIP with an MP3 in a folder and one this program wrote.
  const std::string zipped = Mp3(sticks_->Root("zip"), "mono", "stick.mp3");
  kv58test::Python("import sys, zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                   "    z.write(sys.argv[2], 'inner/fromzip.mp3')\n"
                   "    z.write(sys.argv[2], 'ZUQ9.mp3')\n",
                   {sticks_->Root("zip") + "/kv-58 files.ZIP", zipped});

  auto choose = [&](const std::string& id) {
    sticks_->Describe({{id}});
    w->USBCB()->UpdateList();
    const std::vector<drives::DriveInfo> listed = service_->List();
    ASSERT_EQ(1u, listed.size());
    w->USBCB()->SetDrive(QChar::fromLatin1(listed[0].Letter));
    EXPECT_EQ(listed[0].Letter, USBDrive);
    EXPECT_TRUE(w->USBLED()->LEDOn());
    EXPECT_EQ(std::string("Drive> ") + listed[0].Letter + ", Label> " + listed[0].Label,
              w->USBDriveLabel()->Caption().toStdString());
  };
  auto views = [&] {
    std::vector<std::string> v;
    TDataSet& mp3s = Catalogue();
    for (mp3s.First(); !mp3s.Eof(); mp3s.Next()) v.push_back(mp3s.FieldByName("VIEWNAME")->AsString());
    return v;
  };
  const std::string question = "There are MP3s on this USB.\r\nWould you like to load them?";

  // Only files this program wrote: no question.
  choose("zuq");
  EXPECT_TRUE(prompter_->prompts.empty());
  EXPECT_TRUE(views().empty());
  EXPECT_FALSE(dm_->Files1.Active());

  // Other names: the question; No loads nothing, Yes loads them by name.
  prompter_->answer = false;
  choose("mixed");
  EXPECT_EQ(std::vector<std::string>{question}, Texts());
  EXPECT_TRUE(views().empty());
  sticks_->Describe({});
  w->USBCB()->UpdateList();
  EXPECT_EQ('.', USBDrive);
  EXPECT_FALSE(w->USBLED()->LEDOn());
  EXPECT_EQ("No USB drive assigned!", w->USBDriveLabel()->Caption().toStdString());
  prompter_->prompts.clear();
  prompter_->answer = true;
  choose("mixed");
  EXPECT_EQ(std::vector<std::string>{question}, Texts());
  EXPECT_EQ((std::vector<std::string>{"A.MP3", "b.mp3", "c.mp3"}), views());
  EXPECT_TRUE(w->imports.empty());
  EXPECT_FALSE(w->Loading());

  // A customer ZIP at the root: its MP3s are loaded in place of the
  // stick's, each once.
  prompter_->prompts.clear();
  w->realImport = true;
  choose("zip");
  EXPECT_EQ(std::vector<std::string>{question}, Texts());
  ASSERT_EQ(1u, w->imports.size());
  EXPECT_EQ(sticks_->Root("zip") + "/kv-58 files.ZIP", w->imports[0].first);
  EXPECT_EQ(TImportVariant::Stick, w->imports[0].second);
  EXPECT_EQ((std::vector<std::string>{"A.MP3", "b.mp3", "c.mp3", "fromzip.mp3"}), views());
  EXPECT_FALSE(dm_->Files1.Active());
}

TEST_F(IntakeWindowTest, AStickHoldsTheWindowWhileItsMp3sLoad) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Open();
  w->AddMP3(Mp3(home / "in", "mono", "a.mp3"), false);
  sticks_->Make("s", 16 << 20, "STICK");
  Mp3(sticks_->Root("s"), "mono", "a.mp3");  // asks to replace the copy in MUSIC
  const std::string dropped = Mp3(home / "in", "mono", "dropped.mp3");
  // While each of the stick's questions shows, the user drops a file and
  // the window says who holds it.
  std::vector<std::string> seen;
  prompter_->onPrompt = [&] {
    seen.push_back(appcore::BusyHolderName(w->BusyLock().Holder()) +
                   std::string(w->CP1()->isEnabled() ? " enabled" : " disabled"));
    Drop(w.get(), {dropped});
  };
  prompter_->prompts.clear();
  sticks_->Describe({{"s"}});
  w->USBCB()->UpdateList();
  const std::vector<drives::DriveInfo> listed = service_->List();
  ASSERT_EQ(1u, listed.size());
  w->USBCB()->SetDrive(QChar::fromLatin1(listed[0].Letter));
  prompter_->onPrompt = nullptr;

  ASSERT_EQ(2u, Texts().size());  // the stick's MP3s, then the replace question
  EXPECT_EQ(std::vector<std::string>(2, "stick intake disabled"), seen);
  EXPECT_EQ(1, Catalogue().RecordCount());  // the dropped file did not go in
  // The window is free again, and a drop now goes in.
  EXPECT_FALSE(w->BusyLock().Busy());
  EXPECT_TRUE(w->CP1()->isEnabled());
  EXPECT_FALSE(w->Loading());
  Drop(w.get(), {dropped});
  EXPECT_EQ(2, Catalogue().RecordCount());
}

TEST_F(IntakeWindowTest, TheNameColumnFillsTheGridAndGrowsToALongName) {
  FakeHome home;
  Setup(false, "0000000000");
  auto w = Open();
  TADBGrid* grid = w->CDBG1();
  const std::string longName = "The Band - " + std::string(100, 'W') + " (Extended Live Version).mp3";
  struct Case {
    std::string name;
    bool fits;  // within the grid: the column fills it, no scrolling
  };
  for (const Case& c : {Case{"a.mp3", true}, Case{longName, false}}) {
    SCOPED_TRACE(c.name);
    w->AddMP3(Mp3(home / "in", "mono", c.name), false);
    const int text = grid->fontMetrics().horizontalAdvance(QString::fromStdString(c.name));
    // The view lays itself out from the event loop; the checks below say
    // what did not come.
    (void)QTest::qWaitFor(
        [&] {
          return grid->columnWidth(0) >= std::max(text, grid->viewport()->width()) &&
                 c.fits == (grid->horizontalScrollBar()->maximum() == 0);
        },
        5000);
    ASSERT_EQ(1, grid->model()->columnCount());
    EXPECT_GE(grid->columnWidth(0), std::max(text, grid->viewport()->width()));
    EXPECT_EQ(c.fits, grid->horizontalScrollBar()->maximum() == 0);
  }
  // A longer name further down widens the column as it scrolls into view.
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(
        apptest::Done(appcore::StoreCatalogueRow(Catalogue(), "n" + std::to_string(i) + ".mp3", home / "n.mp3", "")));
  const std::string longer = longName + " " + longName;
  ASSERT_TRUE(apptest::Done(appcore::StoreCatalogueRow(Catalogue(), longer, home / "n.mp3", "")));
  // Attached again on the first row, as the window does after a change.
  Catalogue().First();
  grid->SetDataSource(nullptr);
  grid->SetDataSource(&dm_->DSMP3s1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return grid->columnWidth(0) >= grid->viewport()->width(); }, 5000));
  const int before = grid->columnWidth(0);
  grid->scrollToBottom();
  (void)QTest::qWaitFor([&] { return grid->columnWidth(0) > before; }, 5000);
  EXPECT_LT(before, grid->columnWidth(0));
  EXPECT_GE(grid->columnWidth(0), grid->fontMetrics().horizontalAdvance(QString::fromStdString(longer)));
  // The transfer list's grid is made the same way: its column fills it.
  EXPECT_GE(w->DDBG1()->columnWidth(0), w->DDBG1()->viewport()->width());
}

}  // namespace
