/*
 * Turns Qt's input events into calls of the virtual steps PasteText, CutToClipboard and CharInput,
 * and leaves the rest to QLineEdit. A typed or composed character passes CharInput and KeyPress
 * before it is inserted; a middle-click or a drop first moves the cursor to the pointer and then
 * calls PasteText. The password style is owned by hand, so it has to be taken off the widget
 * before it is deleted.
 */
#include "platform/vcl/MaskEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QProxyStyle>

namespace vcl {

namespace {

// Draws hidden text with the edit's own password character.
class PasswordStyle : public QProxyStyle {
 public:
  explicit PasswordStyle(QChar c) : c_(c) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return c_.unicode();
    // No delay: a typed character is masked at once instead of being readable for a moment.
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

 private:
  QChar c_;
};

bool IsPasteKey(QKeyEvent* e) {
  return e->matches(QKeySequence::Paste) ||
         (e->key() == Qt::Key_Insert && e->modifiers() == Qt::ShiftModifier);
}

bool IsCutKey(QKeyEvent* e) {
  return e->matches(QKeySequence::Cut) || (e->key() == Qt::Key_Delete && e->modifiers() == Qt::ShiftModifier);
}

// The standard context menu's action for `key`: by its object name where Qt
// sets one, else by the shortcut it shows after a tab.
bool IsMenuAction(const QAction* a, const char* name, QKeySequence::StandardKey key) {
  if (a->objectName() == name) return true;
  // For a text such as "Paste\tCtrl+V" the part compared is "Ctrl+V", in the platform's native
  // spelling.
  const qsizetype tab = a->text().indexOf('\t');
  if (tab < 0) return false;
  const QString shown = a->text().mid(tab + 1);
  for (const QKeySequence& k : QKeySequence::keyBindings(key))
    if (shown == k.toString(QKeySequence::NativeText)) return true;
  return false;
}

}  // namespace

TCustomMaskEdit::TCustomMaskEdit(QWidget* parent) : QLineEdit(parent) {
  // textChanged also fires for changes made by code, so SetText calls OnChange just as typing
  // does.
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange) OnChange(this);
  });
}

TCustomMaskEdit::~TCustomMaskEdit() {
  // The widget must let go of the style before it is deleted; the style has no parent that would
  // delete it.
  setStyle(nullptr);
  delete passwordStyle_;
}

void TCustomMaskEdit::SetMaxLength(int value) {
  // A negative value counts as 0: -5 is stored as 0 and gives the line edit its own limit of
  // 32767.
  maxLength_ = std::max(0, value);
  setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TCustomMaskEdit::SetPasswordChar(QChar value) {
  passwordChar_ = value;
  setStyle(nullptr);
  delete passwordStyle_;
  // Cleared because the return below would otherwise leave a dangling pointer, which the
  // destructor would delete again.
  passwordStyle_ = nullptr;
  if (value.isNull()) {
    setEchoMode(QLineEdit::Normal);
    return;
  }
  passwordStyle_ = new PasswordStyle(value);
  setStyle(passwordStyle_);
  setEchoMode(QLineEdit::Password);
}

// The cursor may stand at either end of a selection, so with one its first character is taken:
// characters 2 to 4 give 2 whichever way they were selected.
int TCustomMaskEdit::SelStart() const { return hasSelectedText() ? selectionStart() : cursorPosition(); }

void TCustomMaskEdit::PasteText(const QString& text) {
  // insert() changes the text even of a read-only edit, so the check has to be here.
  if (isReadOnly()) return;
  insert(text);
}

void TCustomMaskEdit::CutToClipboard() { cut(); }

void TCustomMaskEdit::KeyPress(QChar& key) {
  if (CharCase == ecUpper) key = key.toUpper();
  if (CharCase == ecLower) key = key.toLower();
}

// The event's text must not be empty, since its first character is compared with what KeyPress
// made of c. With ecUpper, "a" becomes "A" and differs from the event, so "A" is inserted
// directly; a typed "A" is unchanged and the line edit handles the event itself.
void TCustomMaskEdit::CharInput(QKeyEvent* e, QChar c) {
  KeyPress(c);
  if (c.isNull() || isReadOnly()) return;
  if (c == e->text().at(0)) {
    InsertTyped(e);
  } else {
    insert(QString(c));
  }
}

// The qualified call goes past our own keyPressEvent, which would lead back to CharInput without
// end.
void TCustomMaskEdit::InsertTyped(QKeyEvent* e) { QLineEdit::keyPressEvent(e); }

void TCustomMaskEdit::keyPressEvent(QKeyEvent* e) {
  // Paste and cut are tested first, because the line edit would answer these keys with its own
  // paste and cut.
  if (IsPasteKey(e)) {
    PasteText(QApplication::clipboard()->text());
    return;
  }
  if (IsCutKey(e)) {
    CutToClipboard();
    return;
  }
  const QString t = e->text();
  const bool printable = t.size() == 1 && t[0].isPrint() &&
                         !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
  if (printable) {
    CharInput(e, t[0]);
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void TCustomMaskEdit::contextMenuEvent(QContextMenuEvent* e) {
  QMenu* menu = createStandardContextMenu();
  // popup() returns while the menu is still open, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Paste and cut go through our steps, not the line edit's own.
  for (QAction* a : menu->actions()) {
    if (IsMenuAction(a, "edit-paste", QKeySequence::Paste)) {
      // Without this the line edit's own paste would run as well and insert the text twice.
      a->disconnect();
      connect(a, &QAction::triggered, this, [this] { PasteText(QApplication::clipboard()->text()); });
    } else if (IsMenuAction(a, "edit-cut", QKeySequence::Cut)) {
      a->disconnect();
      connect(a, &QAction::triggered, this, [this] { CutToClipboard(); });
    }
  }
  menu->popup(e->globalPos());
}

void TCustomMaskEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::MiddleButton) {
    // The press is swallowed; the paste happens on release.
    e->accept();
    return;
  }
  QLineEdit::mousePressEvent(e);
}

void TCustomMaskEdit::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::MiddleButton) {
    // The selection paste of X11 goes through PasteText like any other.
    const QClipboard* cb = QApplication::clipboard();
    if (cb->supportsSelection()) {
      setCursorPosition(cursorPositionAt(e->position().toPoint()));
      PasteText(cb->text(QClipboard::Selection));
    }
    e->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(e);
}

void TCustomMaskEdit::dropEvent(QDropEvent* e) {
  if (!e->mimeData()->hasText() || isReadOnly()) {
    e->ignore();
    return;
  }
  // Moving the cursor also drops the selection, so the text goes in at the pointer and replaces
  // nothing.
  setCursorPosition(cursorPositionAt(e->position().toPoint()));
  PasteText(e->mimeData()->text());
  // Reported as a copy, so that the source of the drag doesn't remove its text as it would after a
  // move.
  e->setDropAction(Qt::CopyAction);
  e->accept();
}

void TCustomMaskEdit::inputMethodEvent(QInputMethodEvent* e) {
  const QString commit = e->commitString();
  // With nothing committed, the text is still being composed and the line edit shows it.
  if (commit.isEmpty()) {
    QLineEdit::inputMethodEvent(e);
    return;
  }
  // A composed text is typed character by character.
  for (QChar c : commit) {
    // The event has no key code, only the character as its text, which is what CharInput compares
    // and the line edit inserts.
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    CharInput(&key, c);
  }
  e->accept();
}

void TCustomMaskEdit::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TCustomMaskEdit::DoExit() {
  if (OnExit) OnExit(this);
}

void TCustomMaskEdit::focusInEvent(QFocusEvent* e) {
  QLineEdit::focusInEvent(e);
  // With the left button down the focus comes from a click, which places the cursor itself.
  if (AutoSelect && !(QApplication::mouseButtons() & Qt::LeftButton)) selectAll();
  DoEnter();
}

void TCustomMaskEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  DoExit();
}

void TCustomMaskEdit::enterEvent(QEnterEvent* e) {
  QLineEdit::enterEvent(e);
  MouseEnter();
}

void TCustomMaskEdit::leaveEvent(QEvent* e) {
  QLineEdit::leaveEvent(e);
  MouseLeave();
}

}  // namespace vcl
