/*
 * Builds two modal windows by hand, with positions computed from measured text instead of a
 * layout. Both start from BareForm, place their labels first while clientW grows to fit them, then
 * place what depends on the final width, fix the window size and run ShowModal. GetTextRect does
 * the measuring for TimedDlg, while AboutDlg relies on the labels sizing themselves. The order
 * matters: a control placed before clientW is settled would be off centre or too narrow.
 */
#include "lib/controls/ADialogs.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QStyle>
#include <algorithm>

#include "lib/controls/ABtn.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/ALinkLabel.h"
#include "platform/vcl/Forms.h"

using vcl::TRect;

namespace {

// Window caption and system icon per dialog type.
const char* const Captions[] = {"Warning", "Error", "Information", "Confirm"};
// Both arrays are indexed by TADlgType, so their order must follow the enum's, from dtWarning at 0
// to dtQuestion at 3.
const QStyle::StandardPixmap ResIDs[] = {QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
                                         QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion};

}  // namespace

QString ADlgCaption(TADlgType type) { return QString::fromLatin1(Captions[type]); }

void GetTextRect(const QString& Text, int Margin, TRect& Rect, bool Bold, const QFont& Font, Qt::Alignment Align) {
  Rect = {0, 0, 1, 1};
  if (Text.isEmpty()) return;
  QFont f = Font;
  f.setBold(Bold);
  Rect = vcl::MeasureText(f, Text, static_cast<int>(Align) | Qt::TextExpandTabs);
  Rect.Right += Margin;
  Rect.Bottom += Margin;
}

namespace {

// A bare dialog: no border icons, fixed size, centred on the active window.
std::unique_ptr<vcl::TForm> BareForm(const QString& caption) {
  // The caller's unique_ptr deletes the form and, through Qt parenting, the controls created on
  // it, so those are held as raw pointers.
  auto form = std::make_unique<vcl::TForm>(QApplication::activeWindow());
  form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  form->setWindowTitle(caption);
  return form;
}

QFont Bold(QFont f) {
  f.setBold(true);
  return f;
}

}  // namespace

bool TimedDlg(const QString& DlgMsg, Qt::Alignment DlgAlign, TADlgType DlgType, unsigned DlgSecs) {
  auto form = BareForm(ADlgCaption(DlgType));
  QStyle* style = form->style();
  const int iconSize = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, form.get());
  auto* icon = new QLabel(form.get());
  icon->setPixmap(style->standardIcon(ResIDs[DlgType], nullptr, form.get()).pixmap(iconSize, iconSize));
  icon->setGeometry(5, 5, iconSize, iconSize);

  auto* label = new TALabel(form.get());
  label->setObjectName(QStringLiteral("Message"));
  label->setFont(Bold(form->font()));
  label->Alignment = DlgAlign | Qt::AlignTop;
  // Messages name files ("Rock & Roll.mp3"): their "&" is shown as written.
  label->SetShowAccelChar(false);
  label->SetCaption(QString(DlgMsg).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  // geometry().right() is the last pixel inside the icon, hence the + 1: a 32-pixel icon at 5 ends
  // at 36, so the label starts at 47.
  label->move(icon->geometry().right() + 1 + 10, 5);

  TRect text;
  // Measured in bold because the label draws in bold, and from the label's caption because its
  // line breaks are already normalised.
  GetTextRect(label->Caption(), 2, text, true, form->font(), DlgAlign);
  int clientW = label->x() + text.Right + 5;
  int clientH = std::max(label->y() + text.Bottom + 5, icon->geometry().bottom() + 1 + 5);
  TRect cap;
  GetTextRect(form->windowTitle(), 0, cap, false, form->font(), Qt::AlignLeft);
  clientW = std::max(clientW, cap.Width() + 250);
  // AutoSize goes off first, or a later AdjustBounds would shrink the label back to its text; the
  // full width gives DlgAlign room to centre or right-align. clientW is captured by reference, so
  // another call picks up a changed width.
  auto fitLabel = [&] {
    label->SetAutoSize(false);
    label->resize(clientW - label->x(), std::max(label->height(), text.Height()));
  };
  fitLabel();

  constexpr int kButtonWidth = 100;
  const int top = clientH + 5;
  TATimedBtn* timed = new TATimedBtn(form.get());
  timed->setObjectName(QStringLiteral("DefaultButton"));
  if (DlgType == dtQuestion) {
    if (clientW < kButtonWidth) {
      clientW += 2 * kButtonWidth - clientW + 20;
      fitLabel();
    }
    auto* no = new TABtn(form.get());
    no->setObjectName(QStringLiteral("NoButton"));
    timed->SetKind(bkYes);
    no->SetKind(bkNo);
    for (TABtn* b : {static_cast<TABtn*>(timed), no}) b->resize(kButtonWidth, b->height());
    // The buttons are centred on the quarter points: with clientW 400, Yes starts at 50 and No at
    // 250.
    timed->move(clientW / 4 - kButtonWidth / 2, top);
    no->move(clientW / 4 * 3 - kButtonWidth / 2, top);
  } else {
    timed->SetKind(bkOK);
    timed->resize(kButtonWidth, timed->height());
    if (clientW < kButtonWidth + 10) {
      clientW = kButtonWidth + 10;
      fitLabel();
    }
    timed->move((clientW - kButtonWidth) / 2, top);
  }
  form->setFixedSize(clientW, top + timed->height() + 5);
  if (DlgSecs > 0) {
    timed->SetTimeSeconds(DlgSecs);
    timed->SetTimed(true);
  }
  timed->setFocus();
  // Any modal result other than mrNo counts as agreement.
  return form->ShowModal() != vcl::mrNo;
}

bool AboutDlg(const QString& URL, const QString& ADisplayURL, const QString& ProgName, const QString& CompanyName,
              const QString& ProgVersion, const QStringList& Notes, const QImage& LogoBMP) {
  auto form = BareForm(QStringLiteral("About"));
  auto* logo = new QLabel(form.get());
  logo->setGeometry(5, 5, 72, 72);
  if (!LogoBMP.isNull()) logo->setPixmap(QPixmap::fromImage(LogoBMP));
  // 300 is the minimum width. The rows and the link can widen it, so the notes box and the button
  // are laid out after them.
  int clientW = 300;
  auto row = [&](int top, const QString& caption, const QString& value, vcl::TColor color) {
    auto* c = new TALabel(form.get());
    c->setFont(Bold(form->font()));
    // With AutoSize off the caption keeps its 80 pixels, which right alignment needs; the value
    // label stays auto-sized, so that its width can widen the window.
    c->SetAutoSize(false);
    c->Alignment = Qt::AlignRight | Qt::AlignTop;
    c->SetCaption(caption);
    c->setGeometry(85, top, 80, c->fontMetrics().height() + 2);
    auto* v = new TALabel(form.get());
    v->setFont(Bold(form->font()));
    v->FontColor = color;
    v->SetCaption(value);
    v->move(173, top);
    clientW = std::max(clientW, v->x() + v->width() + 5);
    return v;
  };
  row(5, QStringLiteral("Program:"), ProgName, vcl::clMaroon)->setObjectName("ProgName");
  row(45, QStringLiteral("Company:"), CompanyName, vcl::clGreen)->setObjectName("CompanyName");
  if (!URL.isEmpty()) {
    auto* link = new TALinkLabel(form.get());
    link->setObjectName(QStringLiteral("Link"));
    link->SetCaption(ADisplayURL);
    vcl::SetHint(link, QStringLiteral("Link to manufacturer page."));
    link->SetLinkedAddress(URL);
    link->move(163, 61);
    // An eighth of the link's width stays free on its right: a 200-pixel link asks for 163 + 200 +
    // 25 = 388.
    clientW = std::max(clientW, link->x() + link->width() + link->width() / 8);
  }
  row(85, QStringLiteral("Version:"), ProgVersion, vcl::clNavy)->setObjectName("ProgVersion");
  auto* heading = new TALabel(form.get());
  heading->setFont(Bold(form->font()));
  heading->SetCaption(QStringLiteral("Libraries and licences:"));
  heading->move(5, 125);
  auto* notes = new QPlainTextEdit(form.get());
  notes->setObjectName(QStringLiteral("Notes"));
  notes->setReadOnly(true);
  notes->setPlainText(Notes.join('\n'));
  QFont nf(QStringLiteral("Arial"), 10);
  nf.setBold(true);
  notes->setFont(nf);
  notes->setStyleSheet(QStringLiteral("background: #C0C0C0"));
  notes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  notes->setGeometry(5, 149, clientW - 10, 145);
  auto* ok = new TABtn(form.get());
  ok->SetKind(bkOK);
  ok->resize(130, ok->height());
  ok->move((clientW - 130) / 2, 301);
  form->setFixedSize(clientW, ok->y() + ok->height() + 5);
  ok->setFocus();
  form->ShowModal();
  return true;
}
