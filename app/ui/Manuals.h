// TManualsForm, the manuals window: a modal window "Manual Viewer-18" that
// shows one PDF manual, AppDir + "/MANUALS/" + PDF, in the viewer control
// PDFViewer filling it. The program block makes the one instance, ManualsForm,
// after the data module; the main window's "Manuals" menu sets PDF and shows
// it modally.
//
// The document is opened once per showing, by the first activation after
// the window is shown (or, where the platform reports no activation, by a
// call queued at the show); later activations, such as the return from the
// password prompt, an error box or another window, change nothing, so the
// page shown stays and nothing is asked or reported twice. A missing manual
// closes the window at once without a message; a manual that cannot be
// opened (damaged, not a PDF, a cancelled or wrong password) raises the
// viewer's exception into the application's error box, and the window stays
// open without a document. Closing the window closes the document.
//
// The window is "ManualsForm" and the viewer "PDFViewer" on the
// accessibility bus; the viewer's description tells the page shown ("Page 3
// of 12", or "No document").
//
// Ownership: the form owns the viewer (Qt parent); ManualsForm points at the
// live instance and is cleared when it goes. Threads: the user-interface
// thread. Failure: the viewer's EPdfError and the file layer's errors reach
// the guard of the call that activated the window.
#pragma once

#include <QPoint>
#include <string>

#include "platform/vcl/Forms.h"

class TAPDFV;

class TManualsForm : public vcl::TForm {
 public:
  static constexpr int kClientWidth = 1008;
  static constexpr int kClientHeight = 768;

  explicit TManualsForm(QWidget* Owner = nullptr);
  ~TManualsForm() override;

  TAPDFV* PDFViewer;

  // True from creation to the first activation.
  bool Initialising() const { return FInit; }
  // The manual of this showing was asked for and the attempt has ended
  // (opened, failed, or the window closed).
  bool DocumentAsked() const { return FAsked; }
  // The manual's full name, AppDir + "/MANUALS/" + PDF.
  static std::string ManualPath();

  // Every activation; opens the manual on the first one of a showing.
  void FormActivate();
  // `Pos` in client co-ordinates: gives the viewer the focus when the
  // pointer is over it, so the wheel scrolls the document.
  void FormMouseMove(QPoint Pos);

  void done(int Result) override;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* Watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void FormCreate();
  void FormClose();
  void CentreOnOwner();
  void DescribePage();

  bool FInit = true;
  // The document of this showing was asked for.
  bool FOpened = false;
  bool FAsked = false;
};

// The program's manuals window (null until the program block makes it).
extern TManualsForm* ManualsForm;
