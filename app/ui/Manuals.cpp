#include "app/ui/Manuals.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include "app/core/PCommon.h"
#include "lib/util/ACommon.h"
#include "pdfview/APDFV.h"
#include "platform/vcl/Application.h"

TManualsForm* ManualsForm = nullptr;

namespace {

// The viewer's design-time height is one pixel more than the client area;
// anchored on all four sides it keeps that overhang as the window resizes.
constexpr int kViewerOverhang = 1;

}  // namespace

TManualsForm::TManualsForm(QWidget* Owner) : vcl::TForm(Owner) {
  setObjectName(QStringLiteral("ManualsForm"));
  setAccessibleName(QStringLiteral("ManualsForm"));
  setWindowTitle(QStringLiteral("Manual Viewer-18"));
  // A title bar with the system menu and its close button, nothing else.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(224, 160, 224));
  setPalette(p);
  setAutoFillBackground(true);
  QFont f = font();
  f.setBold(true);
  setFont(f);
  resize(kClientWidth, kClientHeight);

  PDFViewer = new TAPDFV(this);
  PDFViewer->setObjectName(QStringLiteral("PDFViewer"));
  PDFViewer->setAccessibleName(QStringLiteral("PDFViewer"));
  PDFViewer->setGeometry(0, 0, kClientWidth, kClientHeight + kViewerOverhang);
  PDFViewer->SetOptions(pdf::RenderSet(pdf::reAnnotations));
  PDFViewer->SetVisControls(CtrlSet({ctInfo, ctPrint, ctToolsBtn, ctRotate, ctZoomer, ctSearcher, ctNavigate}));
  PDFViewer->OnPDFOpen = [this](TObject*) { DescribePage(); };
  PDFViewer->OnPDFClose = [this](TObject*) { DescribePage(); };
  // The pointer over the viewer reaches the form's mouse handling; each
  // painting of the viewer (every page turn, from any of its controls)
  // brings its description up to date.
  PDFViewer->installEventFilter(this);
  DescribePage();
  FormCreate();
  ManualsForm = this;
}

TManualsForm::~TManualsForm() {
  // The viewer goes after this body: its last events must not reach a form
  // that is no longer there.
  PDFViewer->removeEventFilter(this);
  PDFViewer->OnPDFOpen = nullptr;
  PDFViewer->OnPDFClose = nullptr;
  if (ManualsForm == this) ManualsForm = nullptr;
}

std::string TManualsForm::ManualPath() { return AppDir + "/MANUALS/" + PDF; }

void TManualsForm::FormCreate() { FInit = true; }

void TManualsForm::showEvent(QShowEvent* e) {
  vcl::TForm::showEvent(e);
  CentreOnOwner();
  FOpened = FAsked = false;
  // Platforms that report no activation of a shown window get one here.
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) vcl::Guard([this] { FormActivate(); });
  });
}

bool TManualsForm::event(QEvent* e) {
  const bool result = vcl::TForm::event(e);
  if (e->type() == QEvent::WindowActivate) vcl::Guard([this] { FormActivate(); });
  return result;
}

void TManualsForm::FormActivate() {
  FInit = false;
  if (FOpened) return;
  // Set before opening: the prompt and the error box re-activate the window
  // while the open is still under way.
  FOpened = true;
  struct Asked {
    bool& done;
    ~Asked() { done = true; }
  } asked{FAsked};
  PDFViewer->ClosePDF();
  vcl::TApplication::ProcessMessages();
  PDFViewer->SetPDFName(ManualPath());
  if (!PDFViewer->OpenPDF()) close();
}

void TManualsForm::done(int Result) {
  FormClose();
  vcl::TForm::done(Result);
}

void TManualsForm::FormClose() { PDFViewer->ClosePDF(); }

void TManualsForm::FormMouseMove(QPoint Pos) {
  if (FInit) return;
  if (PDFViewer->geometry().contains(Pos) && !PDFViewer->hasFocus()) PDFViewer->setFocus(Qt::MouseFocusReason);
}

void TManualsForm::mouseMoveEvent(QMouseEvent* e) {
  vcl::TForm::mouseMoveEvent(e);
  FormMouseMove(e->position().toPoint());
}

bool TManualsForm::eventFilter(QObject* Watched, QEvent* e) {
  if (Watched == PDFViewer && e->type() == QEvent::MouseMove) {
    const QPoint pos = static_cast<QMouseEvent*>(e)->position().toPoint();
    FormMouseMove(PDFViewer->mapTo(this, pos));
  }
  if (Watched == PDFViewer && e->type() == QEvent::Paint) DescribePage();
  return vcl::TForm::eventFilter(Watched, e);
}

void TManualsForm::resizeEvent(QResizeEvent* e) {
  vcl::TForm::resizeEvent(e);
  PDFViewer->setGeometry(0, 0, width(), height() + kViewerOverhang);
}

void TManualsForm::CentreOnOwner() {
  QWidget* owner = parentWidget();
  if (!owner) return;
  QRect r = frameGeometry();
  r.moveCenter(owner->frameGeometry().center());
  // Keep the title bar on the screen when the owner sits near an edge.
  if (QScreen* s = owner->screen()) {
    const QRect avail = s->availableGeometry();
    if (r.right() > avail.right()) r.moveRight(avail.right());
    if (r.bottom() > avail.bottom()) r.moveBottom(avail.bottom());
    if (r.left() < avail.left()) r.moveLeft(avail.left());
    if (r.top() < avail.top()) r.moveTop(avail.top());
  }
  move(r.topLeft());
}

void TManualsForm::DescribePage() {
  const QString text = PDFViewer->PDFLoaded()
                           ? QStringLiteral("Page %1 of %2").arg(PDFViewer->PageNumber()).arg(PDFViewer->PageCount())
                           : QStringLiteral("No document");
  // Set only on a change: each setting tells the accessibility bus.
  if (text != PDFViewer->accessibleDescription()) PDFViewer->setAccessibleDescription(text);
}
