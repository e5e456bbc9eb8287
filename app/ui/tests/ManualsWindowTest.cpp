// The manuals window offscreen, shown from the main window's menu, on
// manuals written at test time (QPdfWriter, make_fixture.py, qpdf for the
// protected one); pdfinfo confirms the page counts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>

#include "app/ui/Manuals.h"
#include "app/core/StickWriter.h"
#include "app/core/PCommon.h"
#include "app/core/testing/FakeHome.h"
#include "app/ui/tests/ManualFixture.h"
#include "app/ui/tests/WindowFixture.h"
#include "lib/util/ACommon.h"
#include "lib/controls/ABtn.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/APnl.h"
#include "pdfview/APDFV.h"
#include "platform/pdf/tests/PdfFixture.h"
#include "platform/rtl/ScriptedUserHook.h"

namespace fs = std::filesystem;
using kv58test::Shell;
using kv58test::ShellQuote;

namespace {

int PdfinfoPages(const std::string& file) {
  const std::string info = Shell("pdfinfo " + ShellQuote(file));
  std::smatch m;
  if (!std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) return -1;
  return std::stoi(m[1]);
}

class ManualsWindowTest : public apptest::WindowTest {
 protected:
  void TearDown() override {
    form.reset();
    if (w) w->close();
    w.reset();
    hook.reset();
    WindowTest::TearDown();
  }

  // Starts the main window and makes the manuals window after it, as the
  // program does; the manuals live in `app`/MANUALS.
  void Begin(bool dealer = false) {
    Setup(dealer, "0000000000");
    w = Start();
    form = std::make_unique<TManualsForm>(w.get());
    AppDir = app.Path();
    fs::create_directory(app / "MANUALS");
    form->PDFViewer->PasswordQuery = [this](const QString& caption, const QString& prompt, QString& value) {
      ++prompts;
      EXPECT_EQ("Enter Password", caption.toStdString());
      EXPECT_EQ("Password: ", prompt.toStdString());
      value = answer;
      return answerOk;
    };
    hook.emplace();
  }

  std::string Manual(const std::string& name) const { return app / ("MANUALS/" + name); }

  // Chooses `item`; `inside` runs while the manuals window is shown, once the
  // attempt to open its manual has ended, and the window is closed after it.
  // A window that closed itself meanwhile runs `inside` after the showing.
  void Choose(QAction* item, const std::function<void()>& inside = {}) {
    bool ran = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (ran || !form->isVisible() || !form->DocumentAsked()) return;
      ran = true;
      poll.stop();
      if (inside) inside();
      if (form->isVisible()) form->close();
    });
    poll.start();
    item->trigger();
    poll.stop();
    if (!ran && inside) inside();
    EXPECT_FALSE(form->isVisible());
  }

  // Another window takes the activation, then the manuals window again.
  void Reactivate() {
    QWidget other;
    other.setAccessibleName(QStringLiteral("Other"));
    other.show();
    other.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&other, 5000));
    QEvent off(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(form.get(), &off);
    other.hide();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));
    QEvent on(QEvent::WindowActivate);
    QCoreApplication::sendEvent(form.get(), &on);
  }

  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const std::string& line : hook->Log)
      if (line.rfind("exception: ", 0) == 0) errors.push_back(line.substr(11));
    return errors;
  }

  apptest::FakeHome home;
  kv58test::TempDir app;  // the program's working folder
  std::unique_ptr<TDU3Rorevur> w;
  std::unique_ptr<TManualsForm> form;
  std::optional<rtl::ScriptedUserHook> hook;
  int prompts = 0;
  QString answer;
  bool answerOk = true;
};

}  // namespace

TEST_F(ManualsWindowTest, EachMenuItemShowsItsManualOnPageOne) {
  Begin();
  // The dealer manual is offered in dealer mode only.
  EXPECT_FALSE(w->DU3RorevurDealerManual1()->isVisible());
  Dealer = true;
  w->ModeLayout();
  EXPECT_TRUE(w->DU3RorevurDealerManual1()->isVisible());

  kv58test::MakePdf(app, "MANUALS/KV-58_Manual.pdf");  // with bookmarks
  ASSERT_TRUE(apptest::WriteManual(Manual("KV-58_DU3_Rorevur_Manual.pdf"), 4));
  ASSERT_TRUE(apptest::WriteManual(Manual("KV-58_DU3_Rorevur_Dealer_Manual.pdf"), 5));
  struct Case {
    QAction* item;
    std::string name;
    bool bookmarks;
  };
  const Case cases[] = {
      {w->KV58Manual1(), "KV-58_Manual.pdf", true},
      {w->DU3RorevurManual1(), "KV-58_DU3_Rorevur_Manual.pdf", false},
      {w->DU3RorevurDealerManual1(), "KV-58_DU3_Rorevur_Dealer_Manual.pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int pages = PdfinfoPages(Manual(c.name));
    bool shown = false;
    Choose(c.item, [&] {
      shown = form->isVisible();
      TAPDFV* v = form->PDFViewer;
      EXPECT_TRUE(v->PDFLoaded());
      EXPECT_EQ(Manual(c.name), v->PDFName());
      EXPECT_EQ(1, v->PageNumber());
      EXPECT_EQ(pages, v->PageCount());
      EXPECT_EQ(-3, v->Zoom());  // fit width
      EXPECT_EQ(c.bookmarks, v->HasBookmarks());
      EXPECT_EQ(QStringLiteral("Page 1 of %1").arg(pages), v->accessibleDescription());
      // The description follows the pager's page turns.
      QTest::mouseClick(v->Pager->NP, Qt::LeftButton);
      const QString second = QStringLiteral("Page 2 of %1").arg(pages);
      EXPECT_TRUE(QTest::qWaitFor([&] { return v->accessibleDescription() == second; }, 5000))
          << v->accessibleDescription().toStdString();
      EXPECT_EQ(2, v->PageNumber());
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(c.name, PDF);
    // Closing the window closed the document.
    EXPECT_FALSE(form->PDFViewer->PDFLoaded());
    EXPECT_EQ("No document", form->PDFViewer->accessibleDescription().toStdString());
  }
  EXPECT_EQ(0, prompts);
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(prompter_->prompts.empty());
}

TEST_F(ManualsWindowTest, WindowSettingsAndPlace) {
  Begin();
  ASSERT_TRUE(apptest::WriteManual(Manual("KV-58_Manual.pdf"), 2));
  EXPECT_EQ("ManualsForm", form->accessibleName().toStdString());
  EXPECT_EQ("PDFViewer", form->PDFViewer->accessibleName().toStdString());
  EXPECT_EQ("Manual Viewer-18", form->windowTitle().toStdString());
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
  EXPECT_EQ(QColor(224, 160, 224), form->palette().color(QPalette::Window));
  EXPECT_EQ(QSize(1008, 768), form->size());
  EXPECT_EQ(QRect(0, 0, 1008, 769), form->PDFViewer->geometry());
  const TVCtrlSet visible = form->PDFViewer->VisibleControls();
  for (TVCtrlType t : {ctInfo, ctPrint, ctToolsBtn, ctRotate, ctZoomer, ctSearcher, ctNavigate})
    EXPECT_TRUE(InCtrlSet(visible, t)) << t;
  for (TVCtrlType t : {ctLoad, ctSaveAs, ctClose}) EXPECT_FALSE(InCtrlSet(visible, t)) << t;
  EXPECT_EQ(pdf::RenderSet(pdf::reAnnotations), form->PDFViewer->RenderOptions());

  // Larger than the (offscreen) screen: its top-left corner stays on it.
  const QRect screen = w->screen()->availableGeometry();
  Choose(w->KV58Manual1(), [&] {
    if (screen.width() < 1012 || screen.height() < 800) {
      EXPECT_TRUE(screen.contains(form->frameGeometry().topLeft()));
    }
    // The viewer follows a resize on all four sides.
    form->resize(300, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(QRect(0, 0, 300, 201), form->PDFViewer->geometry());
  });
  // A window that fits is centred on the main window.
  Choose(w->KV58Manual1(), [&] {
    const QPoint d = form->frameGeometry().center() - w->frameGeometry().center();
    EXPECT_LE(d.manhattanLength(), 2) << d.x() << "," << d.y();
  });
}

namespace {

// The texts under `top` that do not fit their controls, each as "object
// path: text needs N of M pixels". Measured with font metrics in the faces
// this machine resolves the controls' fonts to (on Debian, DejaVu in place
// of Tahoma and Arial), hidden panels included.
std::vector<std::string> CutTexts(QWidget* top) {
  std::vector<std::string> cut;
  auto path = [top](const QWidget* w) {
    std::string p;
    for (; w && w != top; w = w->parentWidget())
      p = (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString()) +
          (p.empty() ? "" : "/" + p);
    return p;
  };
  auto check = [&](const QWidget* w, const QString& text, const QFont& font, int room) {
    const QFontMetrics m(font);
    int needed = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) needed = std::max(needed, m.horizontalAdvance(line));
    if (needed > room)
      cut.push_back(path(w) + ": \"" + text.toStdString() + "\" needs " + std::to_string(needed) + " of " +
                    std::to_string(room));
  };
  for (QWidget* w : top->findChildren<QWidget*>()) {
    if (auto* l = dynamic_cast<TALabel*>(w)) {
      if (l->EllipsisPosition() != vcl::epNone) continue;  // cut on purpose, marked with "…"
      const int inset = (l->DrawRect() ? 6 : 0) + (l->TextStyle() != tsNormal ? l->TextOffsets() : 0);
      check(w, l->ShowAccelChar() ? vcl::WithoutAccelChars(l->Caption()) : l->Caption(), l->font(),
            l->width() - inset);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      check(w, l->text(), l->font(), l->contentsRect().width() - 2 * l->margin());
    } else if (auto* b = dynamic_cast<TABtn*>(w)) {
      // The glyph and the text side by side, 2 pixels apart, inside the frame.
      const int glyph = b->Glyph().isNull() ? 0 : b->Glyph().width() + 2;
      check(w, vcl::WithoutAccelChars(b->Caption()), b->font(), b->width() - 4 - glyph);
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
      if (c->sizeHint().width() > c->width())
        cut.push_back(path(w) + ": \"" + c->text().toStdString() + "\" needs " +
                      std::to_string(c->sizeHint().width()) + " of " + std::to_string(c->width()));
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
      QStyleOptionButton opt;
      opt.initFrom(b);
      opt.text = b->text();
      check(w, vcl::WithoutAccelChars(b->text()), b->font(),
            b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      QStyleOptionComboBox opt;
      opt.initFrom(c);
      opt.editable = c->isEditable();
      opt.frame = c->hasFrame();
      int room = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c).width();
      if (QLineEdit* e = c->lineEdit()) room = e->contentsRect().width() - e->textMargins().left() - e->textMargins().right() - 4;
      for (int i = 0; i < c->count(); ++i) check(w, c->itemText(i), c->font(), room);
    } else if (auto* p = dynamic_cast<vcl::TPanel*>(w)) {
      const int bevels = (p->BevelOuter != vcl::bvNone) + (p->BevelInner != vcl::bvNone);
      const int room = p->width() - 2 * bevels * p->BevelWidth;
      if (auto* a = dynamic_cast<TAPnl*>(p)) {
        a->grab();  // the caption's face is chosen as it is painted
        check(w, a->Caption(), a->CaptionFont(), room);
      } else {
        check(w, p->Caption(), p->font(), room);
      }
    }
  }
  return cut;
}

}  // namespace

// Every text of the program's windows fits its control: both layouts of
// the main window with every panel (the progress panel with each of its
// captions), and the manual viewer's tool strip.
TEST_F(ManualsWindowTest, EveryCaptionFitsItsControl) {
  Begin();
  using Cuts = std::vector<std::string>;
  EXPECT_EQ(Cuts{}, CutTexts(w.get())) << "end-user layout";
  for (auto phase : {appcore::TStickPhase::Formatting, appcore::TStickPhase::Preparing, appcore::TStickPhase::Copying}) {
    w->SetProgressCaption(QString::fromLatin1(appcore::StickPhaseCaption(phase)));
    EXPECT_EQ(Cuts{}, CutTexts(w->IP())) << appcore::StickPhaseCaption(phase);
  }
  Dealer = true;
  w->ModeLayout();
  EXPECT_EQ(Cuts{}, CutTexts(w.get())) << "dealer layout";

  ASSERT_TRUE(apptest::WriteManual(Manual("KV-58_Manual.pdf"), 12));
  Choose(w->KV58Manual1(), [&] {
    ASSERT_TRUE(form->PDFViewer->PDFLoaded());
    EXPECT_EQ(Cuts{}, CutTexts(form->PDFViewer->CtrlPanel)) << "viewer";
  });
}

TEST_F(ManualsWindowTest, MissingManualClosesTheWindowWithoutAMessage) {
  Begin();
  Choose(w->KV58Manual1(), [&] { EXPECT_FALSE(form->isVisible()); });
  EXPECT_FALSE(form->PDFViewer->PDFLoaded());
  EXPECT_TRUE(hook->Log.empty());
  EXPECT_TRUE(prompter_->prompts.empty());
  // Once the file is there, the next showing opens it.
  ASSERT_TRUE(apptest::WriteManual(Manual("KV-58_Manual.pdf"), 2));
  Choose(w->KV58Manual1(), [&] { EXPECT_TRUE(form->PDFViewer->PDFLoaded()); });
}

TEST_F(ManualsWindowTest, ProtectedManualAsksOnceAndKeepsItsPage) {
  Begin();
  const std::string plain = app / "plain.pdf";
  ASSERT_TRUE(apptest::WriteManual(plain, 4));
  kv58test::EncryptPdf(app, plain, "MANUALS/KV-58_Manual.pdf");
  struct Case {
    const char* what;
    QString answer;
    bool ok;
    bool opens;
  };
  const Case cases[] = {
      {"right password", QStringLiteral("user"), true, true},
      {"cancelled", QString(), false, false},
      {"wrong password", QStringLiteral("guess"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompts = 0;
    hook->Log.clear();
    answer = c.answer;
    answerOk = c.ok;
    Choose(w->KV58Manual1(), [&] {
      TAPDFV* v = form->PDFViewer;
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(c.opens, v->PDFLoaded());
      if (c.opens) {
        EXPECT_EQ(4, v->PageCount());
        v->SetPageNum(3);
      }
      // Coming back to the window neither asks again nor loses the page.
      Reactivate();
      Reactivate();
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(1, prompts);
      EXPECT_EQ(c.opens, v->PDFLoaded());
      if (c.opens) {
        EXPECT_EQ(3, v->PageNumber());
      }
    });
    const std::vector<std::string> errors = Errors();
    if (c.opens) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(1u, errors.size());
      EXPECT_EQ(pdf::PasswordErrorText, errors[0]);
    }
  }
}

TEST_F(ManualsWindowTest, BadManualShowsItsErrorOnceAndTheWindowStays) {
  Begin();
  const std::string good = app / "good.pdf";
  ASSERT_TRUE(apptest::WriteManual(good, 3));
  const std::string bytes = kv58test::ReadFile(good);
  const std::size_t xref = bytes.rfind("xref");
  ASSERT_NE(std::string::npos, xref);
  struct Case {
    const char* what;
    std::string content;
    bool repaired;  // the rendering library rebuilds what was lost
  };
  const Case cases[] = {
      {"not a PDF", "KV-58 manual\nThis is plain text, not a PDF.\n", false},
      {"empty", "", false},
      {"cut in half", bytes.substr(0, bytes.size() / 2), false},
      // Every object is still there: the table is rebuilt by scanning the
      // file, as pdfinfo does.
      {"cut in the cross-reference table", bytes.substr(0, xref + 30), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hook->Log.clear();
    const std::string file = Manual("KV-58_Manual.pdf");
    kv58test::WriteFile(file, c.content);
    Choose(w->KV58Manual1(), [&] {
      TAPDFV* v = form->PDFViewer;
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(c.repaired, v->PDFLoaded());
      if (c.repaired) {
        EXPECT_EQ(PdfinfoPages(file), v->PageCount());
      }
      Reactivate();
      EXPECT_TRUE(form->isVisible());
      // The window stays usable: without a document its tools are off and
      // keys do nothing.
      EXPECT_EQ(c.repaired, v->Pager->isEnabled());
      QTest::keyClick(v, Qt::Key_PageDown);
      QTest::keyClick(v, Qt::Key_End);
    });
    const std::vector<std::string> errors = Errors();
    if (c.repaired) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(1u, errors.size());
      EXPECT_NE(std::string::npos, errors[0].find(file)) << errors[0];
    }
  }
  EXPECT_EQ(0, prompts);
}

TEST_F(ManualsWindowTest, PointerOverTheViewerGivesItTheFocus) {
  Begin();
  ASSERT_TRUE(apptest::WriteManual(Manual("KV-58_Manual.pdf"), 2));
  Choose(w->KV58Manual1(), [&] {
    TAPDFV* v = form->PDFViewer;
    ASSERT_TRUE(v->PDFLoaded());
    v->Searcher->setFocus();
    ASSERT_NE(v, form->focusWidget());
    const QPoint over(500, 400);
    QMouseEvent move(QEvent::MouseMove, over, v->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &move);
    EXPECT_EQ(v, form->focusWidget());
  });
}
