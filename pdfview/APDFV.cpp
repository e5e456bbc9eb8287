// The viewer's construction, document life cycle, page setter, bookmark
// tree, tool strip and cursors.
#include "pdfview/APDFV.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTreeWidgetItemIterator>

#include "platform/vcl/Application.h"
#include "platform/vcl/PasswordDialog.h"

// Number of living viewers: the constructor raises it, the destructor lowers it.
int PDFVCount = 0;

namespace {

// Runs `undo` when the scope is left by an exception.
template <class F>
struct OnUnwind {
  F undo;
  // Remembers how many exceptions were already in flight, so only a new one triggers `undo`. Made
  // at 0, the object sees 1 while a throw unwinds its scope and 0 on a normal exit.
  int pending = std::uncaught_exceptions();
  ~OnUnwind() {
    // `undo` must not throw, since an exception that leaves a destructor ends the program.
    if (std::uncaught_exceptions() > pending) undo();
  }
};
// Before C++20 an aggregate's template argument is not deduced from its initializer, so the guide
// is needed to write OnUnwind with a bare lambda.
template <class F>
OnUnwind(F) -> OnUnwind<F>;

}  // namespace

TAPDFV::TAPDFV(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer erases the background, so painting has to cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The dialogs are reached through replaceable function members. OpenPDF treats an empty
  // PasswordQuery like a cancelled one.
  PasswordQuery = [this](const QString& caption, const QString& prompt, QString& value) {
    return vcl::PasswordInputQuery(caption, prompt, value, this);
  };
  ++PDFVCount;
  setMouseTracking(true);
  MessageQuery = [](const QString& text, Qt::Alignment align, TADlgType type, unsigned seconds) {
    return TimedDlg(text, align, type, seconds);
  };
  PrintQuery = [this](QPrinter& printer, TPrintSettings& settings) { return RunPrintDialog(printer, settings, this); };
  SaveQuery = [this](const QString& folder, QString& fileName) {
    fileName = QFileDialog::getSaveFileName(this, QStringLiteral("Save PDF As..."), folder,
                                            QStringLiteral("Adobe PDF Files (*.pdf)"));
    return !fileName.isEmpty();
  };

  CtrlPanel = new vcl::TPanel(this);
  QFont bold = CtrlPanel->font();
  bold.setBold(true);
  CtrlPanel->setFont(bold);
  CtrlPanel->setGeometry(0, 0, 530, PDFOffset);
  CtrlPanel->setAccessibleName(QStringLiteral("PDF tools"));

  // The table holds the addresses of the button members, so the loop can create each button and
  // store it in its member.
  const struct {
    TASpeedBtn** button;
    const char* hint;
    const char* name;
  } buttons[] = {{&LoadBtn, "Load a PDF", "Load"},        {&CloseBtn, "Close the PDF", "Close"},
                 {&SaveAsBtn, "Save as a New PDF", "Save as"}, {&InfoBtn, "PDF Information", "Information"},
                 {&BookmarkBtn, "Show Bookmarks", "Bookmarks"}, {&PrintBtn, "Print Document", "Print"},
                 {&ToolsBtn, "Choose a Tool", "Tools"}};
  for (const auto& b : buttons) {
    *b.button = new TASpeedBtn(CtrlPanel);
    (*b.button)->SetFlat(true);
    (*b.button)->SetFocusOnMouseOver(true);
    (*b.button)->setEnabled(false);
    vcl::SetHint(*b.button, QString::fromLatin1(b.hint));
    (*b.button)->setAccessibleName(QString::fromLatin1(b.name));
  }
  // SetControls does not touch these two. Loading must work without a document, and the bookmark
  // button is governed by AdjSize, OpenPDF and ClosePDF.
  LoadBtn->setEnabled(true);
  BookmarkBtn->setEnabled(true);
  BookmarkBtn->hide();
  LoadBtn->OnClick = [this](TObject*) { LoadBtnClick(); };
  CloseBtn->OnClick = [this](TObject*) { CloseBtnClick(); };
  BookmarkBtn->OnClick = [this](TObject*) { BookmarkBtnClick(); };
  ToolsBtn->OnClick = [this](TObject*) { ToolsBtnClick(); };
  PrintBtn->OnClick = [this](TObject*) { PrintBtnClick(); };
  InfoBtn->OnClick = [this](TObject*) { InfoBtnClick(); };
  SaveAsBtn->OnClick = [this](TObject*) { SaveAsBtnClick(); };

  ToolsBox = new TAImgBox(this);
  // The size comes before any image, because changing it empties the box; AdjSize(true) below
  // fills it.
  ToolsBox->SetImgSize(is24);
  ToolsBox->setAccessibleName(QStringLiteral("Tool choice"));
  ToolsBox->hide();
  ToolsBox->OnClick = [this](TObject*) { ToolsBoxClick(); };

  RotCombo = new TACombo(this);
  RotCombo->AllowNew = false;
  RotCombo->setEnabled(false);
  RotCombo->setFont(QFont(QStringLiteral("Arial"), 10));
  vcl::SetHint(RotCombo, QStringLiteral("Rotate the PDF"));
  RotCombo->setAccessibleName(QStringLiteral("Rotation"));
  for (const char* e : {"Rot 0 cw", "Rot 90 cw", "Rot 180 cw", "Rot 270 cw"}) RotCombo->Items().Add(QString::fromLatin1(e));
  // At least its width, and wide enough for its longest entry in the face
  // Arial resolves to.
  FRMaxLen = ComboWidthForItems(RotCombo, FRMaxLen);
  RotCombo->setFixedWidth(FRMaxLen);
  // Index 0 is the unrotated entry, the one ClosePDF goes back to together with FRotation.
  RotCombo->SetItemIndex(0);
  RotCombo->OnChange = [this](TObject*) { RotComboChange(); };

  Zoomer = new TAZoomer(CtrlPanel);
  vcl::SetHint(Zoomer, QStringLiteral("Zoom"));
  Zoomer->setAccessibleName(QStringLiteral("Zoom"));
  Zoomer->OnChange = [this](TObject*) { ZoomerChange(); };

  Searcher = new TASearcher(CtrlPanel);
  Searcher->resize(223, Searcher->height());
  Searcher->setEnabled(false);
  vcl::SetHint(Searcher, QStringLiteral("Find Text"));
  Searcher->setAccessibleName(QStringLiteral("Find Text"));
  Searcher->OnNewSearch = [this](TObject*) { SearcherNew(); };
  Searcher->OnNextClick = [this](TObject*) { SearcherNext(); };
  Searcher->OnPreviousClick = [this](TObject*) { SearcherPrev(); };
  Searcher->OnChange = [this](TObject*) { SChange(); };

  Pager = new TAPager(CtrlPanel);
  Pager->setEnabled(false);
  Pager->SetMax(10);
  vcl::SetHint(Pager, QStringLiteral("Enter Page Number"));
  Pager->setAccessibleName(QStringLiteral("Page"));
  Pager->OnChange = [this](TObject*) { PagerChange(); };

  VSBar = new QScrollBar(Qt::Vertical, this);
  HSBar = new QScrollBar(Qt::Horizontal, this);
  VSBar->setAccessibleName(QStringLiteral("Vertical scroll bar"));
  HSBar->setAccessibleName(QStringLiteral("Horizontal scroll bar"));
  // Qt does not support exceptions leaving a slot, so the slots run their work inside vcl::Guard.
  QObject::connect(VSBar, &QScrollBar::valueChanged, this, [this] { vcl::Guard([this] { ScrollVert(); }); });
  QObject::connect(HSBar, &QScrollBar::valueChanged, this, [this] { vcl::Guard([this] { ScrollHorz(); }); });
  QObject::connect(VSBar, &QScrollBar::actionTriggered, this,
                   [this](int action) { vcl::Guard([this, action] { ScrollV(action); }); });
  VSBar->installEventFilter(this);
  HideScrollBars();

  FBookmarks = new QTreeWidget(this);
  FBookmarks->setHeaderHidden(true);
  FBookmarks->setFont(QFont(QStringLiteral("Arial"), -1, QFont::Bold));
  FBookmarks->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FBookmarks->setAccessibleName(QStringLiteral("Bookmarks"));
  FBookmarks->hide();
  QObject::connect(FBookmarks, &QTreeWidget::itemDoubleClicked, this,
                   [this](QTreeWidgetItem* item) { vcl::Guard([this, item] { FBookMarksDblClick(item); }); });

  setAccessibleName(QStringLiteral("PDF viewer"));
  // Comes after all the controls are created, as the layout touches every one of them.
  AdjSize(true);
  SetControls(false);
  resize(530, 280);
}

TAPDFV::~TAPDFV() {
  // Override cursors are stacked for the whole application, so one still set by this viewer must
  // be taken off or it would outlast it.
  if (FBusy) QGuiApplication::restoreOverrideCursor();
  --PDFVCount;
}

// --- document life cycle ------------------------------------------------

bool TAPDFV::OpenPDF() {
  if (FPDFLoaded) {
    // ClosePDF empties FPDFName, so the name is carried across the call. Reopening therefore
    // raises OnPDFClose before OnPDFOpen.
    const std::string name = FPDFName;
    ClosePDF();
    FPDFName = name;
  }
  FPDFLoaded = FVShowing = FHShowing = FScrollZero = FScrollMax = false;
  SetControls(false);
  FHasBookmarks = false;
  FBookmarks->hide();
  // A missing file gives false, with the viewer already closed; a file that cannot be read throws
  // instead.
  if (FPDFName.empty() || !QFileInfo(QString::fromStdString(FPDFName)).isFile()) return false;

  try {
    FPDF.Open(FPDFName);
  } catch (const pdf::EPdfError& e) {
    // Only the password error leads to a question; other errors go on to the caller.
    if (e.Message() != pdf::PasswordErrorText) throw;
    QString answer;
    // Without an answer the password error itself is thrown on, while FPDFLoaded is still false.
    if (!PasswordQuery || !PasswordQuery(QStringLiteral("Enter Password"), QStringLiteral("Password: "), answer))
      throw;
    // As typed, and in the older encryption's own bytes where it has them.
    FPDF.OpenTyped(FPDFName, answer);
  }
  // ClosePDF and SetPageNum return at once while this is false, so it is set before the unwind
  // guard and the first page.
  FPDFLoaded = true;
  // A failure from here on (a page that cannot be rendered) leaves the
  // viewer closed, as a failed open does.
  OnUnwind closeAgain{[this] {
    const std::string name = FPDFName;
    ClosePDF();
    FPDFName = name;
  }};

  // Needed before SetPageNum, which refuses pages above FPageCnt.
  FPageCnt = FPDF.PageCount();
  FZoom = -3;
  SetPageNum(1);
  LoadBookmarks();
  // Queued events run in the middle of opening; the document's controls are still disabled by
  // SetControls(false) above.
  vcl::TApplication::ProcessMessages();
  Pager->SetMax(FPageCnt);
  Pager->SetMin(1);
  Pager->SetPos(1);
  vcl::TApplication::ProcessMessages();
  ResetTools();
  for (QWidget* w : std::initializer_list<QWidget*>{CloseBtn, PrintBtn, SaveAsBtn, ToolsBtn, RotCombo, Zoomer})
    w->setEnabled(true);
  Zoomer->SetZoom(-3);
  Searcher->setEnabled(true);
  SetControls(true);
  AdjSize(false);
  BookmarkBtn->setEnabled(true);
  update();
  // The guard is still active here, so a handler that throws closes the document again.
  if (OnPDFOpen) OnPDFOpen(this);
  return true;
}

bool TAPDFV::OpenPDF(const std::string& name) {
  // Tested before the name is set, so a wrong name leaves an open document alone.
  if (!QFileInfo(QString::fromStdString(name)).isFile()) return false;
  SetPDFName(name);
  return OpenPDF();
}

// Puts the document, selection, links, search and tool strip back to their empty state. Without an
// open document it does nothing and raises no event.
void TAPDFV::ClosePDF() {
  if (!FPDFLoaded) return;
  BookmarkBtn->setEnabled(false);
  FVShowing = FHShowing = FScrollZero = FScrollMax = false;
  FPDF.Close();
  HideScrollBars();
  FPDFName.clear();
  // Cleared before the strip is reset, so a change raised by the pager stops at the test in
  // PagerChange.
  FPDFLoaded = false;
  FPageNum = FPageCnt = 0;
  FZoom = -3;
  FSelArea = FDrawSel = {};
  FSelected = false;
  FHasBookmarks = false;
  FBookmarks->clear();
  FBookmarks->hide();
  FBookmarkData.clear();
  Pager->SetPos(1);
  Pager->SetMax(1);
  // The strip tells the truth: rotation and tool go back to what it shows.
  FRotation = pdf::ro0;
  FSelState = ssPan;
  ResetTools();
  RotCombo->SetItemIndex(0);
  Zoomer->SetZoom(-3);
  Searcher->SetSText(QString());
  FPDFBmp = QImage();
  SetControls(false);
  FWebLinks.clear();
  FLinks.clear();
  FAnnotLinks.clear();
  FSTable.clear();
  FSearching = false;
  FICnt = 0;
  FSelecting = FMove = FMoving = FDragging = false;
  FSelPt = spNone;
  AdjSize(false);
  CloseBtn->setEnabled(false);
  SaveAsBtn->setEnabled(false);
  FOnLink = false;
  FLinkNum = -1;
  update();
  // Comes last, so the handler sees a fully closed viewer with an empty name.
  if (OnPDFClose) OnPDFClose(this);
}

void TAPDFV::SetPDFName(const std::string& value) {
  if (value == FPDFName) return;
  FPDFName = value;
  // A new name closes the open document but opens nothing. The name is assigned again because
  // ClosePDF empties it.
  if (FPDFLoaded) {
    ClosePDF();
    FPDFName = value;
  }
}

void TAPDFV::ResetTools() {
  ToolsBox->SetSelIdx(0);
  ToolsBtn->SetGlyph(GetAPDFVGlyph(0));
}

void TAPDFV::CloseBtnClick() {
  ToolsBox->hide();
  ClosePDF();
}

void TAPDFV::PagerChange() {
  ToolsBox->hide();
  // SetPageNum moves the pager itself; FPaging keeps a change raised by that from coming in here
  // again.
  if (!FPDFLoaded || FPaging) return;
  FPaging = true;
  // Covers the exit by exception, while the line after SetPageNum covers the normal one. A flag
  // left set would make the pager dead.
  OnUnwind reset{[this] { FPaging = false; }};
  SetPageNum(Pager->Position());
  FPaging = false;
}

void TAPDFV::BookmarkBtnClick() {
  FBookmarks->setGeometry(0, PDFOffset, width() / 5, height() - PDFOffset);
  FBookmarks->show();
  FBookmarks->raise();
  FBookmarks->setFocus();
}

void TAPDFV::FBookMarksDblClick(QTreeWidgetItem* item) {
  FBookmarks->hide();
  if (!FPDFLoaded || !item) return;
  // The node's own page; SetPageNum ignores pages outside the document.
  SetPageNum(item->data(0, Qt::UserRole).toInt());
}

void TAPDFV::LoadBtnClick() {
  ToolsBox->hide();
  const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Open a PDF file"), QString(),
                                                    QStringLiteral("Adobe PDF Files (*.pdf);;All Files (*)"));
  if (name.isEmpty()) return;
  // Set directly rather than through SetPDFName: OpenPDF closes a document that is open and keeps
  // this name through the close.
  FPDFName = name.toStdString();
  OpenPDF();
}

// --- pages and bookmarks -------------------------------------------------

void TAPDFV::SetPageNum(int value) {
  // Accepts 1 to FPageCnt. Refusing the current page also ends the loop when the pager reports
  // back a position set from here.
  if (value == FPageNum || value > FPageCnt || value <= 0 || !FPDFLoaded) return;
  FBookmarks->hide();
  FSelArea = FDrawSel = {};
  const int oldPage = FPageNum;
  // QImage shares its pixels until one side is changed, so keeping the old page costs little.
  const QImage oldBmp = FPDFBmp;
  // Set before the pager moves, so a change event from it brings the current page and is ignored.
  FPageNum = value;
  FPChange = true;
  // A page that cannot be rendered leaves the previous one showing.
  OnUnwind restore{[&] {
    FPChange = false;
    FPageNum = oldPage;
    FPDFBmp = oldBmp;
    // FPageNum is back at this value by now, so an event from the pager again changes nothing.
    Pager->SetPos(oldPage);
  }};
  Pager->SetPos(value);
  ZoomToPage(FZoom);
  SelectBookmarkOfPage(FPageNum);
  FPChange = false;
}

void TAPDFV::LoadBookmarks() {
  FBookmarks->clear();
  FBookmarkData = FPDF.Bookmarks();
  // A std::function rather than a plain lambda, because it calls itself for the children.
  std::function<void(const std::vector<pdf::TBookmark>&, QTreeWidgetItem*)> add =
      [&](const std::vector<pdf::TBookmark>& list, QTreeWidgetItem* parent) {
        for (const auto& b : list) {
          // An entry without a title is left out together with everything below it.
          if (b.Title.empty()) continue;
          auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(FBookmarks);
          item->setText(0, QString::fromStdString(b.Title));
          // FindBookmark and the double-click handler read the page from this role.
          item->setData(0, Qt::UserRole, b.PageNumber);
          add(b.Children, item);
        }
      };
  add(FBookmarkData, nullptr);
  // An outline of untitled entries alone counts as none, and AdjSize then hides the bookmark
  // button.
  if (FBookmarks->topLevelItemCount() > 0) {
    FBookmarks->resize(width() / 5, height() - PDFOffset);
    FHasBookmarks = true;
  }
}

void TAPDFV::SelectBookmarkOfPage(int page) {
  if (FBookmarks->topLevelItemCount() == 0) return;
  FBookmarks->setCurrentItem(FindBookmark(FBookmarks, page));
}

// Walks the tree from top to bottom, parents before children, up to the first node that is not on
// an earlier page. With top-level nodes on pages 1, 5 and 9, page 5 gives the second node; page 7
// stops at the third, which has index 2, and gives `prev`, again the second. A first child or
// first root is returned itself even when its page is later.
QTreeWidgetItem* TAPDFV::FindBookmark(QTreeWidget* tree, int page) {
  QTreeWidgetItem* prev = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    QTreeWidgetItem* n = *it;
    const int p = n->data(0, Qt::UserRole).toInt();
    if (p < page) {
      prev = n;
      continue;
    }
    // A later page whose node has an earlier sibling: the node before it.
    QTreeWidgetItem* parent = n->parent();
    const int index = parent ? parent->indexOfChild(n) : tree->indexOfTopLevelItem(n);
    return p > page && index > 0 && prev ? prev : n;
  }
  return nullptr;
}

// --- the tool strip --------------------------------------------------------

void TAPDFV::AdjSize(bool reset) {
  // A call made while a layout is under way returns at once. The local object clears the flag on
  // every way out, exceptions included.
  if (FSizing) return;
  FSizing = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{FSizing};
  if (reset) {
    RotCombo->setFont(QFont(QStringLiteral("Arial"), 10));
    LoadBtn->SetKind(bkFileOpen);
    SaveAsBtn->SetKind(bkFileSaveAs);
    CloseBtn->SetKind(bkFileClose);
    InfoBtn->SetKind(bkInfo);
    BookmarkBtn->SetKind(bkCustom);
    PrintBtn->SetKind(bkPrint);
    ToolsBtn->SetKind(bkDropDown);
  }
  for (TASpeedBtn* b : {LoadBtn, SaveAsBtn, CloseBtn, InfoBtn, PrintBtn, ToolsBtn}) {
    b->SetKindSize(bs24);
    b->SetFlat(true);
  }
  // Does nothing when the size is already is24; a real change would empty the box, and only a
  // reset fills it again.
  ToolsBox->SetImgSize(is24);
  Zoomer->SetFZSize(zs24);
  Searcher->SetFSSize(ss24);
  Searcher->resize(223, Searcher->height());
  Searcher->AdjSize(false);
  Pager->SetPSize(ps24);
  if (reset) {
    ToolsBox->Clear();
    // Position in the box equals glyph number, which is why ResetTools can use 0 for both. AddImg
    // takes only glyphs of 24 x 24 here.
    for (int i = 0; i < 3; ++i) ToolsBox->AddImg(GetAPDFVGlyph(i));
    ToolsBtn->SetGlyph(GetAPDFVGlyph(0));
    BookmarkBtn->SetGlyph(GetAPDFVGlyph(4));
    BookmarkBtn->resize(24, 24);
  }
  CtrlPanel->setGeometry(0, 0, width(), PDFOffset);

  // Left to right from x = 4; hidden controls take no room.
  int x = 4;
  // Advances `x` past each visible control. A first control 24 wide with gaps 0 and 2 sits at 4
  // and leaves x at 30; a next one with a gap of 5 before it starts at 35.
  auto place = [&](QWidget* w, bool visible, int before, int after, bool centred) {
    if (!visible) {
      w->hide();
      return;
    }
    const int top = centred ? (PDFOffset - w->height()) / 2 : 4;
    w->move(x + before, top);
    w->show();
    x += before + w->width() + after;
  };
  place(LoadBtn, InCtrlSet(FControls, ctLoad), 0, 2, false);
  place(SaveAsBtn, InCtrlSet(FControls, ctSaveAs), 0, 2, false);
  place(CloseBtn, InCtrlSet(FControls, ctClose), 0, 2, false);
  // Shown by whether the document has bookmarks, not by FControls.
  place(BookmarkBtn, FHasBookmarks, 0, 2, false);
  place(InfoBtn, InCtrlSet(FControls, ctInfo), 0, 2, false);
  place(PrintBtn, InCtrlSet(FControls, ctPrint), 0, 2, false);
  // Must come before the button is placed, while x + 5 is still the button's left edge; the box
  // then opens right below it.
  if (InCtrlSet(FControls, ctToolsBtn)) ToolsBox->move(x + 5, PDFOffset);
  place(ToolsBtn, InCtrlSet(FControls, ctToolsBtn), 5, 2, false);
  place(RotCombo, InCtrlSet(FControls, ctRotate), 5, 2, true);
  place(Zoomer, InCtrlSet(FControls, ctZoomer), 5, 2, true);
  place(Searcher, InCtrlSet(FControls, ctSearcher), 5, 2, false);
  place(Pager, InCtrlSet(FControls, ctNavigate), 5, 0, false);
  if (FHasBookmarks) FBookmarks->setGeometry(FBookmarks->x(), PDFOffset, FBookmarks->width(), height() - PDFOffset);
  update();
}

void TAPDFV::SetVisControls(TVCtrlSet value) {
  if (value == FControls) return;
  FControls = value;
  // The layout may move or hide the button that the box hangs from.
  ToolsBox->hide();
  AdjSize(false);
}

void TAPDFV::SetControls(bool loaded) {
  // Asking for true without a document still disables the controls.
  const bool on = loaded && FPDFLoaded;
  for (QWidget* w : std::initializer_list<QWidget*>{SaveAsBtn, CloseBtn, InfoBtn, PrintBtn, ToolsBtn, RotCombo,
                                                     Zoomer, Searcher, Pager})
    w->setEnabled(on);
}

// --- cursors ------------------------------------------------------------------

void TAPDFV::SetCursor(TVCurStyle style) {
  FCurStyle = style;
  if (style == csBusy || style == csWorking) {
    // One override at most is pushed, to match the single pop on restore. Going from csBusy to
    // csWorking therefore keeps the first cursor.
    if (FBusy) return;
    FBusy = true;
    QGuiApplication::setOverrideCursor(CursorOfStyle(style));
  } else if (style == csRestore) {
    // A restore without a busy state is ignored, as a pop here could remove an override set
    // elsewhere in the application.
    if (!FBusy) return;
    FBusy = false;
    QGuiApplication::restoreOverrideCursor();
    setCursor(CursorOfStyle(FCurLast));
  } else if (style >= csArrow && style < csRestore) {
    // Remembered even while busy. A csArrow requested then appears only when csRestore has taken
    // the override off.
    FCurLast = style;
    if (!FBusy) setCursor(CursorOfStyle(style));
  }
}

