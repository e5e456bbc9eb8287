/*
 * Implements modal forms, their buttons, and panels painted by hand. A button's clicked signal
 * runs Click inside Guard; Click calls the handler and then hands the modal result to the form,
 * whose SetModalResult ends the loop that ShowModal is waiting in. ShowModal takes its answer from
 * modalResult_, not from exec. Panels paint through a TCanvas from the outer bevel inwards to the
 * caption.
 */
#include "platform/vcl/Forms.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextDocument>

#include "platform/vcl/Application.h"

namespace vcl {

void TLoadingState::EndLoading() {
  // Cleared first, so Loaded already sees Loading() as false.
  loading_ = false;
  Loaded();
}

TForm::TForm(QWidget* parent) : QDialog(parent) {}

void TForm::SetModalResult(int value) {
  modalResult_ = value;
  if (value != mrNone) done(value);
}

int TForm::ShowModal() {
  modalResult_ = mrNone;
  exec();
  return modalResult_ == mrNone ? mrCancel : modalResult_;
}

void TForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    e->accept();
    for (TButton* b : findChildren<TButton*>()) {
      if (b->Cancel() && b->isVisible() && b->isEnabled()) {
        b->click();
        return;
      }
    }
    return;  // no cancel button: Escape does nothing
  }
  QDialog::keyPressEvent(e);
}

// QDialog also comes here when the user closes the window, so that ends as mrCancel.
void TForm::reject() {
  modalResult_ = mrCancel;
  QDialog::reject();
}

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  connect(this, &QPushButton::clicked, this, [this] { Guard([this] { Click(); }); });
}

void TButton::Click() {
  if (OnClick) OnClick(this);
  // Read after OnClick, so a handler can set mrNone to keep the form open; a handler that throws
  // skips the result too.
  if (modalResult_ == mrNone) return;
  if (auto* form = dynamic_cast<TForm*>(window())) form->SetModalResult(modalResult_);
}

void SetHint(QWidget* widget, const QString& hint) {
  // A tooltip that looks like markup is rendered as rich text; converting
  // the plain text to escaped rich text shows it exactly as written.
  widget->setToolTip(hint.isEmpty() ? QString() : Qt::convertFromPlainText(hint, Qt::WhiteSpacePre));
}

void Frame3D(TCanvas& canvas, TRect& r, TColor topLeft, TColor bottomRight, int width) {
  QPainter& p = canvas.Painter();
  const QColor tl = ColorToQColor(topLeft), br = ColorToQColor(bottomRight);
  // A 10 by 6 rectangle with width 2 gets two nested frames and leaves r 6 by 2. The bottom and
  // right edges are drawn last and own the shared corners.
  for (int i = 0; i < width && !r.IsEmpty(); ++i) {
    p.fillRect(QRect(r.Left, r.Top, r.Width(), 1), tl);
    p.fillRect(QRect(r.Left, r.Top, 1, r.Height()), tl);
    p.fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), br);
    p.fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), br);
    r = r.Inflate(-1, -1);
  }
}

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
  resize(185, 41);
  InstallInput(this);
}

void TPanel::SetCaption(const QString& value) {
  if (caption_ == value) return;
  caption_ = value;
  update();
}

void TPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Declared after the painter so that it is destroyed first: its destructor restores the
  // painter's state.
  TCanvas canvas(painter);
  Paint(canvas);
}

void TPanel::Paint(TCanvas& canvas) { PaintPanel(canvas, font()); }

void TPanel::PaintPanel(TCanvas& canvas, const QFont& captionFont) {
  TRect r{0, 0, width(), height()};
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvNone) return;
    if (cut == bvSpace) {
      r = r.Inflate(-BevelWidth, -BevelWidth);
      return;
    }
    const bool raised = cut == bvRaised;
    Frame3D(canvas, r, raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight, BevelWidth);
  };
  // Each bevel shrinks r, so the order matters: a 185 by 41 panel with the default bevels fills
  // 183 by 39. A bvSpace bevel leaves its strip unpainted here.
  bevel(BevelOuter);
  bevel(BevelInner);
  canvas.Brush.Color = Color;
  canvas.FillRect(r);
  if (caption_.isEmpty()) return;
  canvas.Font = captionFont;
  canvas.FontColor = clBtnText;
  canvas.DrawText(caption_, r, static_cast<int>(Alignment) | Qt::TextSingleLine);
}

}  // namespace vcl
