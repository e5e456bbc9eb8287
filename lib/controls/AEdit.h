// TAEdit: an edit that accepts only characters of three switchable classes:
//   letters (AllowChars): A-Z, a-z;
//   digits (AllowNums): 0-9;
//   punctuation (AllowSpecial): every printable non-alphanumeric ASCII
//     character except the blank, '"', '\'' and ';' (codes 33, 35-38,
//     40-47, 58, 60-64, 91-96, 123-126).
// Backspace (code 8) belongs to every class. No other character, and none
// from code 256 up, enters a TAEdit: typed, pasted (every route: keys,
// context menu, middle-click, drop) or composed text is cleaned alike.
// Cutting is refused (the text stays, nothing reaches the clipboard). The
// text is cleaned when focus leaves and when a class is switched off. With
// FocusOnOver the edit takes the focus when the mouse enters it.
//
// Pasting forms the would-be text (the clipboard text in place of the
// selection) and cleans it; when that changes the text and MaxLength allows
// the uncleaned lengths, the text becomes the cleaned one and the caret
// lands at the old selection start plus the clipboard text's length.
//
// Ownership: Qt parents. Threads: the user-interface thread.
#pragma once

#include "platform/vcl/MaskEdit.h"

class TAEdit : public vcl::TCustomMaskEdit {
 public:
  explicit TAEdit(QWidget* parent = nullptr);

  bool AllowChars() const { return FAllowChars; }
  void SetAllowChars(bool value);
  bool AllowNums() const { return FAllowNums; }
  void SetAllowNums(bool value);
  bool AllowSpecial() const { return FAllowSpecial; }
  void SetAllowSpecial(bool value);
  bool EditorEnabled = true;
  bool FocusOnOver = true;
  bool MouseOnControl() const { return FMouseOnControl; }

  TNotifyEvent OnMouseEnter, OnMouseExit;

  virtual bool IsValidChar(QChar c) const;
  // `text` without every character IsValidChar refuses.
  QString CheckText(const QString& text) const;

  void PasteText(const QString& text) override;
  void CutToClipboard() override {}
  void CharInput(QKeyEvent* e, QChar c) override;
  void KeyPress(QChar& key) override;
  void DoExit() override;
  void MouseEnter() override;
  void MouseLeave() override;

 private:
  void Clean();
  bool FAllowChars = true;
  bool FAllowNums = true;
  bool FAllowSpecial = true;
  bool FMouseOnControl = false;
};
