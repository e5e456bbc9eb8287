// The program's message box and About box, built in code and sized to their
// texts. TimedDlg shows a warning, error, information or Yes/No question,
// optionally counting down on its default button and pressing it when the
// count ends (an unanswered question therefore answers Yes). Texts are shown
// as plain text, never as markup, and an "&" in them is a character, never
// an accelerator.
//
// Threads: the user-interface thread, with the application object. Both run
// a modal loop. Failure: nothing of their own; exceptions of the controls
// pass to the caller.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>

#include "platform/vcl/Graphics.h"

enum TADlgType { dtWarning, dtError, dtInformation, dtQuestion };

// Window caption per type: "Warning", "Error", "Information", "Confirm".
QString ADlgCaption(TADlgType type);

// Rect := (0, 0, 1, 1) for an empty text; otherwise the text measured in
// `font` with `fontStyleBold`, tabs expanded and `align`, plus Margin at the
// right and bottom.
void GetTextRect(const QString& Text, int Margin, vcl::TRect& Rect, bool Bold, const QFont& Font,
                 Qt::Alignment Align);

// False only when the question was answered No; True for OK and Yes.
// DlgSecs 0 means no countdown.
bool TimedDlg(const QString& DlgMsg, Qt::Alignment DlgAlign, TADlgType DlgType, unsigned DlgSecs);

// The About box; always True. An empty URL shows no link.
bool AboutDlg(const QString& URL, const QString& ADisplayURL, const QString& ProgName, const QString& CompanyName,
              const QString& ProgVersion, const QStringList& Notes, const QImage& LogoBMP);
