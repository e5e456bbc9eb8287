// TCustomMaskEdit: the class library's single-line edit over QLineEdit,
// with every way text can enter routed through overridable steps, so a
// descendant can filter them all:
//   - a typed printable character goes to CharInput (the default: KeyPress,
//     which may drop it by setting it to 0, then the line edit inserts it);
//     control keys and shortcuts (copy, select all, undo, cursor keys) are
//     the line edit's own and never reach CharInput;
//   - Ctrl+V, Shift+Insert, the context menu's Paste, a middle-click and a
//     drop of text go to PasteText with the text to insert (the line edit's
//     own paste never runs);
//   - Ctrl+X, Shift+Delete and the context menu's Cut go to CutToClipboard.
// Focus, mouse-over and the password character follow the class library.
// EditMask takes Qt's input-mask syntax.
//
// Ownership: Qt parents. Threads: the user-interface thread.
#pragma once

#include <QLineEdit>

#include "platform/rtl/Object.h"
#include "platform/vcl/Forms.h"

class QProxyStyle;

namespace vcl {

enum TEditCharCaseMode { ecNormalCase, ecUpper, ecLower };

class TCustomMaskEdit : public QLineEdit, public TObject {
 public:
  explicit TCustomMaskEdit(QWidget* parent = nullptr);
  ~TCustomMaskEdit() override;

  QString Text() const { return text(); }
  void SetText(const QString& value) { setText(value); }
  // 0: no limit of ours (the line edit holds at most 32767 characters).
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int value);
  // A null character shows the text; any other hides it behind that one.
  QChar PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(QChar value);
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool value) { setReadOnly(value); }
  QString EditMask() const { return inputMask(); }
  void SetEditMask(const QString& value) { setInputMask(value); }
  TEditCharCaseMode CharCase = ecNormalCase;
  bool AutoSelect = true;
  int SelStart() const;
  int SelLength() const { return selectedText().size(); }
  void SetSelStart(int value) { setCursorPosition(value); }

  TNotifyEvent OnChange, OnEnter, OnExit;

  // The text a paste of `text` would insert, from the clipboard.
  virtual void PasteText(const QString& text);
  virtual void CutToClipboard();
  // A typed character: KeyPress, then the line edit inserts it unless 0.
  virtual void CharInput(QKeyEvent* e, QChar c);
  virtual void KeyPress(QChar& key);
  virtual void DoEnter();
  virtual void DoExit();
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  // Lets the line edit insert a character itself.
  void InsertTyped(QKeyEvent* e);

 private:
  int maxLength_ = 0;
  QChar passwordChar_;
  QProxyStyle* passwordStyle_ = nullptr;
};

}  // namespace vcl
