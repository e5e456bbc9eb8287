/*
 * Filters the text of an edit through IsValidChar, which CheckText applies to a whole string.
 * Typing and pasting build the text that would result and compare its filtered form with the
 * present text; Clean refilters what is there when a class setter runs or the focus leaves.
 * IsValidChar is virtual, so an override affects all of these paths.
 */
#include "lib/controls/AEdit.h"

namespace {

bool IsLetter(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool IsSpecial(char16_t c) {
  return c == 33 || (c >= 35 && c <= 38) || (c >= 40 && c <= 47) || c == 58 || (c >= 60 && c <= 64) ||
         (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

}  // namespace

TAEdit::TAEdit(QWidget* parent) : vcl::TCustomMaskEdit(parent) {}

bool TAEdit::IsValidChar(QChar c) const {
  if (!EditorEnabled) return false;
  const char16_t u = c.unicode();
  if (u >= 256) return false;
  if (u == 8) return FAllowChars || FAllowNums || FAllowSpecial;
  return (FAllowChars && IsLetter(u)) || (FAllowNums && IsDigit(u)) || (FAllowSpecial && IsSpecial(u));
}

QString TAEdit::CheckText(const QString& text) const {
  QString result;
  result.reserve(text.size());
  for (QChar c : text)
    if (IsValidChar(c)) result += c;
  return result;
}

void TAEdit::Clean() {
  const QString cleaned = CheckText(Text());
  if (cleaned != Text()) SetText(cleaned);
}

void TAEdit::SetAllowChars(bool value) {
  FAllowChars = value;
  Clean();
}

void TAEdit::SetAllowNums(bool value) {
  FAllowNums = value;
  Clean();
}

void TAEdit::SetAllowSpecial(bool value) {
  FAllowSpecial = value;
  Clean();
}

void TAEdit::KeyPress(QChar& key) {
  vcl::TCustomMaskEdit::KeyPress(key);
  // Checked after the base call, so the key is judged as that call leaves it; a refused key
  // becomes the null character.
  if (!IsValidChar(key)) key = QChar();
}

void TAEdit::CharInput(QKeyEvent* e, QChar c) {
  const QString t = Text();
  const int start = SelStart();
  const QString would = t.left(start) + c + t.mid(start + SelLength());
  // With clean text and no selection, a refused character filters back to the same text, and the
  // base class never sees it.
  if (CheckText(would) != t) vcl::TCustomMaskEdit::CharInput(e, c);
  deselect();
}

void TAEdit::PasteText(const QString& text) {
  if (!EditorEnabled || ReadOnly()) return;
  const QString t = Text();
  const int start = SelStart();
  const int selLength = SelLength();
  const QString cleaned = CheckText(t.left(start) + text + t.mid(start + selLength));
  if (cleaned == t) return;
  // Unfiltered lengths count: 8 characters with 2 selected and 5 pasted make 11, refused at
  // MaxLength 10 even if filtering would drop some.
  if (MaxLength() > 0 && t.size() + text.size() - selLength > MaxLength()) return;
  SetText(cleaned);
  // Filtering can leave the text shorter than start plus the pasted length, hence the cap.
  setCursorPosition(std::min<qsizetype>(start + text.size(), cleaned.size()));
}

void TAEdit::DoExit() {
  Clean();
  vcl::TCustomMaskEdit::DoExit();
}

void TAEdit::MouseEnter() {
  if (FocusOnOver && isEnabled() && !FMouseOnControl) {
    FMouseOnControl = true;
    setFocus(Qt::MouseFocusReason);
    update();
  }
  if (OnMouseEnter) OnMouseEnter(this);
}

void TAEdit::MouseLeave() {
  FMouseOnControl = false;
  update();
  if (OnMouseExit) OnMouseExit(this);
}
