/*
 * Runs a find box between two step buttons and turns typing, keys and clicks into search events.
 * Keys typed in the edit pass through the panel's event filter to TASearcher::KeyDown, which
 * either acts on them and sets them to 0 or hands them on. The index and count of the hits stepped
 * through decide which buttons are enabled, and they are updated before the matching event is
 * raised. The handler reports back through calls such as SetSFail and ClearSearch. Both classes
 * guard their layout against the resize events it causes.
 */
#include "pdfview/ASearcher.h"

#include <QKeyEvent>

namespace {

struct PanelRow {
  int minLen, height, fontSize, editTop, editHeight;
};
// Indexed directly by TSSize, so the rows must stay in the order of the enum; the same holds for
// kSearcher.
const PanelRow kPanel[] = {{30, 25, 10, -3, 31}, {42, 33, 16, -4, 41}, {62, 49, 25, -4, 57}, {86, 65, 35, -7, 79}};

struct SearcherRow {
  int button;
  TBSize glyph;
  int minLen;
};
const SearcherRow kSearcher[] = {{25, bs24, 65}, {33, bs32, 95}, {49, bs48, 145}, {65, bs64, 205}};

}  // namespace

TASearchPnl::TASearchPnl(QWidget* parent) : vcl::TPanel(parent) {
  resize(16, 17);
  FEdit = new QLineEdit(this);
  BevelOuter = vcl::bvNone;
  setFrameStyle(QFrame::Box | QFrame::Plain);
  Color = vcl::clWhite;
  FEdit->setFrame(false);
  FEdit->setFont(QFont(QStringLiteral("Arial"), 10));
  FEdit->setGeometry(-2, -5, FSPMinLen + 4, height() + 10);
  QObject::connect(FEdit, &QLineEdit::textChanged, this, [this](const QString& t) {
    // The edit also signals changes made by code. FSetting holds back those from SetText, and
    // FDestroying those that arrive while the panel is being torn down.
    if (FDestroying || FSetting) return;
    FText = t;
    if (OnChange) OnChange(this);
  });
  FEdit->installEventFilter(this);
  AdjSize(true);
}

TASearchPnl::~TASearchPnl() { FDestroying = true; }

void TASearchPnl::SetText(const QString& value) {
  // FText is stored here because the signal handler skips its own assignment while FSetting is up.
  FText = value;
  FSetting = true;
  FEdit->setText(value);
  FSetting = false;
}

void TASearchPnl::SetFSSize(TSSize value) {
  if (value == FSSize) return;
  FSSize = value;
  AdjSize(false);
}

// The resize below raises a resize event that calls this method again; FSizing ends that nested
// call.
void TASearchPnl::AdjSize(bool reset) {
  if (FSizing) return;
  FSizing = true;
  if (reset) FEdit->setFont(QFont(QStringLiteral("Arial"), FEdit->font().pointSize()));
  const PanelRow& row = kPanel[FSSize];
  FSPMinLen = row.minLen;
  QFont f = FEdit->font();
  f.setPointSize(row.fontSize);
  FEdit->setFont(f);
  if (FEdit->text() != FText) SetText(FText);
  int w = width();
  // The edit starts at -2 and is 4 wider than the panel, so its sides lie outside the visible box.
  // At ss24 a panel narrower than 26 is widened to 26, with an edit of 30.
  int editWidth = w + 4;
  if (w < FSPMinLen - 4) {
    w = FSPMinLen - 4;
    editWidth = FSPMinLen;
  }
  resize(w, row.height);
  FEdit->setGeometry(-2, row.editTop, editWidth, row.editHeight);
  update();
  FSizing = false;
}

// Offers each key press to OnKeyDown before the edit sees it. A key set to 0 is reported as
// handled and does not reach the edit.
bool TASearchPnl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FEdit && event->type() == QEvent::KeyPress && OnKeyDown) {
    auto* k = static_cast<QKeyEvent*>(event);
    int key = k->key();
    OnKeyDown(this, key, k->modifiers());
    if (key == 0) return true;
  }
  return vcl::TPanel::eventFilter(watched, event);
}

void TASearchPnl::resizeEvent(QResizeEvent* e) {
  vcl::TPanel::resizeEvent(e);
  AdjSize(false);
}

void TASearchPnl::changeEvent(QEvent* e) {
  vcl::TPanel::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) FEdit->setEnabled(isEnabled());
}

TASearcher::TASearcher(QWidget* parent) : QWidget(parent) {
  PS = new TASpeedBtn(this);
  FSPnl = new TASearchPnl(this);
  NS = new TASpeedBtn(this);
  resize(FSMinLen + 38, 17);
  for (TASpeedBtn* b : {PS, NS}) {
    b->SetFlat(true);
    b->setEnabled(false);
  }
  PS->setAccessibleName(QStringLiteral("Find previous"));
  NS->setAccessibleName(QStringLiteral("Find next"));
  FSPnl->Edit()->setAccessibleName(QStringLiteral("Text to find"));
  PS->OnClick = [this](TObject*) { PSClick(); };
  NS->OnClick = [this](TObject*) { NSClick(); };
  FSPnl->OnChange = [this](TObject*) { SPChange(); };
  FSPnl->OnKeyDown = [this](TObject*, int& key, Qt::KeyboardModifiers shift) { KeyDown(key, shift); };
  AdjSize(true);
}

void TASearcher::AdjSize(bool reset) {
  if (FSizing) return;
  FSizing = true;
  if (reset) {
    NS->SetKind(bkFindPlus);
    PS->SetKind(bkFindMinus);
  }
  const SearcherRow& row = kSearcher[FSSize];
  const int s = row.button;
  FSMinLen = row.minLen;
  for (TASpeedBtn* b : {PS, NS}) {
    b->SetFlat(true);
    b->SetKindSize(row.glyph);
  }
  // The panel takes its new size first, because its height is used in the setGeometry call below.
  FSPnl->SetFSSize(FSSize);
  int w = width();
  // At ss24 the least width is 2 * 25 + 65 + 4 = 119. A width of 200 leaves a box of 146, and the
  // next button starts at 175 and ends flush at 200.
  if (w - 2 * s - 4 < FSMinLen) w = 2 * s + FSMinLen + 4;
  setFixedHeight(s);
  if (w != width()) resize(w, s);
  const int box = w - 2 * s - 4;
  PS->move(0, 0);
  FSPnl->setGeometry(s + 2, 0, box, FSPnl->height());
  FSPnl->AdjSize(false);  // a hidden panel gets its resize event only when shown
  NS->move(box + s + 4, 0);
  update();
  FSizing = false;
}

void TASearcher::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  AdjSize(false);
}

void TASearcher::SetFSSize(TSSize value) {
  if (value == FSSize) return;
  FSSize = value;
  AdjSize(false);
}

void TASearcher::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) {
    // After a disable the buttons come back according to the search state: next needs a current
    // hit, previous one with another before it.
    NS->setEnabled(isEnabled() && FSIndex >= 0);
    FSPnl->setEnabled(isEnabled());
    PS->setEnabled(isEnabled() && FSIndex > 0);
  }
}

// F3 and F4 with their button disabled, and Enter with no text, keep their key value, so the
// default handling still gets them. They are not passed to OnKeyDown.
void TASearcher::KeyDown(int& key, Qt::KeyboardModifiers shift) {
  switch (key) {
    case Qt::Key_F3:
      if (NS->isEnabled()) {
        NSClick();
        key = 0;
      }
      return;
    case Qt::Key_F4:
      if (PS->isEnabled()) {
        PSClick();
        key = 0;
      }
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!SearchText().isEmpty()) {
        NS->setEnabled(true);
        PS->setEnabled(false);
        // The state stands at the first hit before the event is raised, so a handler that reports
        // a miss through SetSFail finds a count of 1 and the search is dropped.
        FSIndex = 0;
        FSCount = 1;
        key = 0;
        if (OnNewSearch) OnNewSearch(this);
      }
      return;
    default:
      if (OnKeyDown) OnKeyDown(this, key, shift);
  }
}

void TASearcher::keyPressEvent(QKeyEvent* e) {
  int key = e->key();
  KeyDown(key, e->modifiers());
  if (key != 0) QWidget::keyPressEvent(e);
}

void TASearcher::NSClick() {
  ++FSIndex;
  // The count grows just when the index passes the furthest hit so far. From index 2 of 3, one
  // step back and one forward leaves the count at 3.
  if (FSIndex == FSCount) ++FSCount;
  PS->setEnabled(true);
  if (OnNextClick) OnNextClick(this);
}

// There is no lower bound check here; callers rely on the previous button being disabled at index
// 0, as KeyDown does.
void TASearcher::PSClick() {
  --FSIndex;
  NS->setEnabled(true);
  PS->setEnabled(FSIndex > 0);
  if (OnPreviousClick) OnPreviousClick(this);
}

// Typing makes the stepped hits worthless, so the search state is dropped before the owner hears
// of the change.
void TASearcher::SPChange() {
  NS->setEnabled(false);
  PS->setEnabled(false);
  FSIndex = -1;
  FSCount = 0;
  if (OnChange) OnChange(this);
}

void TASearcher::ClearSearch() {
  FSIndex = -1;
  FSCount = 0;
  NS->setEnabled(false);
  PS->setEnabled(false);
}

// Goes back to the first hit without raising an event, and does nothing if no search has been
// started.
void TASearcher::RestartSearch() {
  if (FSCount == 0) return;
  FSIndex = 0;
  FSCount = 1;
  PS->setEnabled(false);
  NS->setEnabled(true);
}

// False is ignored. A miss on the first search, with a count of 1, returns to no search; a later
// miss just blocks next and leaves previous available.
void TASearcher::SetSFail(bool value) {
  if (!value) return;
  NS->setEnabled(false);
  PS->setEnabled(FSCount > 1);
  if (FSCount == 1) {
    FSIndex = -1;
    FSCount = 0;
  }
}

void TASearcher::SetSText(const QString& value) {
  if (value == SearchText()) return;
  NS->setEnabled(false);
  PS->setEnabled(false);
  FSIndex = -1;
  FSCount = 0;
  // The panel's setter is silent and SPChange does not run, which is why the state is reset here
  // by hand.
  FSPnl->SetText(value);
  if (isVisible() && isEnabled()) FSPnl->Edit()->setFocus();
}
