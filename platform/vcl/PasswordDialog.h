// The password query of the libraries below Qt: a small dialog with a
// prompt, a masked edit and OK / Cancel, laid out in dialog units of its
// font (a horizontal unit is a quarter of the average width of the letters
// A-Z and a-z, a vertical unit an eighth of the font's height), as the
// program's other dialogs are.
//
// Threads: user-interface thread only. Failure: nothing throws.
#pragma once

#include <QString>

class QLineEdit;
class QWidget;

namespace vcl {

// Makes `edit` a password edit that shows "*" for every character, whatever
// the style's own mask character is.
void SetStarMask(QLineEdit* edit);
// Moves the top-level `window` to the centre of its screen's free area.
void CentreOnScreen(QWidget* window);

// Shows the dialog centred on the screen with `value` in the edit, all
// selected; the edit shows "*" for each character and takes at most 255.
// True and the entered text on OK, false on Cancel.
bool PasswordInputQuery(const QString& caption, const QString& prompt, QString& value, QWidget* parent = nullptr);

}  // namespace vcl
