// TAPDFV: the PDF viewer control. It shows one page of one document at a
// time below a 33-pixel tool strip (load, save as, close, bookmarks, info,
// print, tools, rotation, zoom, find and pager), renders the page whole
// into one bitmap at the zoom and rotation in effect, and paints the
// visible block of it through a back buffer, with two scroll bars and a
// bookmark tree beside it.
//
// Geometry: the strip is the top PDFOffset pixels; control point (X, Y) is
// view point (X, Y - 33) and bitmap point (X + horizontal position -
// FStartOff.X, Y - 33 + vertical position - FStartOff.Y). A bitmap smaller
// than the view is centred, the odd pixel of the margin going right or
// down. Scroll bars run from 0 to bitmap extent - view extent, page step =
// view. Rectangles of the view and bitmap keep their inclusive right and
// bottom edges (GetArea is 0, 0, width - 1, height - 1).
//
// Zoom: -3 fit width, -2 fit height, -1 fit page, 25..800 percent; a
// rendering above the document's pixel budget is refused with EPdfError and
// the previous zoom stays (also in the zoom control). Percentages round half
// to even.
//
// Ownership: the control owns its document, bitmaps and (through Qt) its
// children. Threads: the user-interface thread only. Failure: the
// document's exceptions (EPdfError, EInOutError) propagate from OpenPDF,
// page changes and zooming after the control has put itself back into a
// consistent state (a failed open leaves it closed, a failed render keeps
// the previous bitmap, zoom and cursor); nothing else is caught.
#pragma once

#include <QImage>
#include <QPrinter>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/controls/ABtn.h"
#include "lib/controls/ACombo.h"
#include "lib/controls/ADialogs.h"
#include "pdfview/AImgBox.h"
#include "pdfview/APager.h"
#include "pdfview/ASearcher.h"
#include "pdfview/AZoomer.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

inline constexpr int PDFOffset = 33;
inline constexpr int GrabRad = 3;

enum TVCtrlType { ctLoad, ctSaveAs, ctClose, ctInfo, ctPrint, ctToolsBtn, ctRotate, ctZoomer, ctSearcher, ctNavigate };
using TVCtrlSet = std::uint16_t;
constexpr TVCtrlSet CtrlSet(std::initializer_list<TVCtrlType> types) {
  TVCtrlSet s = 0;
  for (TVCtrlType t : types) s = static_cast<TVCtrlSet>(s | (1u << t));
  return s;
}
constexpr bool InCtrlSet(TVCtrlSet s, TVCtrlType t) { return (s & (1u << t)) != 0; }
inline constexpr TVCtrlSet AllCtrls = 0x3FF;

enum TVSelState { ssPan, ssSnapShot, ssSelText, ssFormFill };
// The grab point under the mouse: a handle of the selection, its inside, or
// none.
enum TVSelPt { spNone, spLT, spTM, spTR, spRM, spRB, spBM, spBL, spLM, spSel };

// Link tables of the page shown (areas in bitmap coordinates).
struct TWebLinkTable {
  pdf::TWebLink Links;
  vcl::TRect Area;
};
struct TLinkTable {
  pdf::TLinkAnnotation Links;
  vcl::TRect Area;
  int LinkPage = 0;
};
// A link annotation the mouse acts on: a URL (PageNum -1) or a page.
struct TAnnotLinkTable {
  pdf::TPdfAnnotation Links;
  vcl::TRect LinkAreas;
  std::string URL;
  int PageNum = -1;
};
// Hits stepped through on one page of a search.
struct TVSTable {
  int PageNum = 0;
  int FindCnt = 0;
  friend bool operator==(const TVSTable&, const TVSTable&) = default;
};
using TVSArray = std::vector<TVSTable>;

// What the print dialog asks and answers. In: the page range offered and
// whether a selection can be printed. Out: the range, pages, copies and
// collation chosen; the printer passed beside it is set up by the dialog
// (its destination, or an output file).
struct TPrintSettings {
  enum TRange { prAllPages, prPageNums, prSelection };
  int MinPage = 1, MaxPage = 1;
  bool SelectionOffered = false;
  TRange PrintRange = prAllPages;
  int FromPage = 1, ToPage = 1, Copies = 1;
  bool Collate = false;
};
enum TVCurStyle {
  csArrow, csArrowHelp, csBusy, csCross, csIBeam, csLinkHand, csMove, csNESW, csNS, csNWSE, csPen, csSplitH,
  csSplitV, csUnavailable, csUp, csWE, csWorking, csRestore
};

// The Qt cursor shown for a style (csPen: a pen drawn in code).
QCursor CursorOfStyle(TVCurStyle style);

// The tool glyphs "PVPAN", "PVSNAPSHOT", "PVTEXTSEL", "PVFORMFILL" and
// "PVBOOKMARK" (24 x 24, key colour in the bottom-left pixel), drawn in code
// and registered in the bitmap loader; loaded once per process into a cache
// shared by every viewer. An index above 4 gives an empty image.
extern const char* const APDFVResNames[5];
QImage GetAPDFVGlyph(int index);
// How many glyphs the cache has loaded in this process.
int APDFVGlyphLoads();

// The number of live viewers.
extern int PDFVCount;

using TPageEvent = std::function<void(TObject* sender, int OldPage, int NewPage)>;
using TZoomEvent = std::function<void(TObject* sender, int oldZoom, int newZoom)>;
// Scroll positions (horizontal, vertical) before and after a key move.
using TMoveKeyEvent = std::function<void(TObject* sender, vcl::TPoint OldPos, vcl::TPoint NewPos)>;
// A wheel notch: the keys and buttons held, the control point; `handled`
// comes in as the viewer's result.
using TWheelEvent =
    std::function<void(TObject* sender, Qt::KeyboardModifiers keys, Qt::MouseButtons buttons, QPoint pos, bool& handled)>;
// The password prompt: caption, prompt, in/out value; false on cancel.
using TPasswordQuery = std::function<bool(const QString& caption, const QString& prompt, QString& value)>;
// A message to the user, as TimedDlg shows it (text, alignment, type,
// seconds before it closes itself, 0 for none); false for a No.
using TMessageQuery = std::function<bool(const QString& text, Qt::Alignment align, TADlgType type, unsigned seconds)>;
// The print dialog: false when cancelled.
using TPrintQuery = std::function<bool(QPrinter& printer, TPrintSettings& settings)>;
// The save dialog: the folder it starts in, the name chosen; false when
// cancelled.
using TSaveQuery = std::function<bool(const QString& folder, QString& fileName)>;
using TFindEvent = std::function<void(TObject* sender, bool found)>;
using TBmpToClipEvent = std::function<void(TObject* sender, int width, int height)>;
using TTxtToClipEvent = std::function<void(TObject* sender, int TxtCnt)>;

// The class library's print dialog in front of `printer`: copies, page
// range and collation, the selection only when offered, printing to a file.
bool RunPrintDialog(QPrinter& printer, TPrintSettings& settings, QWidget* parent);

class TAPDFV : public QWidget, public TObject {
 public:
  explicit TAPDFV(QWidget* parent = nullptr);
  ~TAPDFV() override;

  // --- document life cycle
  // Opens PDFName at page 1 (closing an open document first); False when
  // the name is empty or names no file. A password is asked once through
  // PasswordQuery; a cancel raises the document's password error.
  bool OpenPDF();
  // When `name` is an existing file: PDFName := name and OpenPDF();
  // otherwise False with nothing changed.
  bool OpenPDF(const std::string& name);
  // Closes the open document and resets the view, rotation and tool;
  // nothing when none is open.
  void ClosePDF();
  const std::string& PDFName() const { return FPDFName; }
  void SetPDFName(const std::string& value);
  bool PDFLoaded() const { return FPDFLoaded; }
  bool HasBookmarks() const { return FHasBookmarks; }
  int PageCount() const { return FPageCnt; }
  int PageNumber() const { return FPageNum; }
  void SetPageNum(int value);
  const pdf::TPdfDocument& Document() const { return FPDF; }

  // --- zoom, rotation, options
  int Zoom() const { return FZoom; }
  void ZoomIt(int value);
  void ZoomToPage(int value);
  int ZoomFactor() const { return FZoomFactor; }
  pdf::TRotation Rotation() const { return FRotation; }
  void SetRotation(pdf::TRotation value);
  pdf::TRenderOptions RenderOptions() const { return FOptions; }
  void SetOptions(pdf::TRenderOptions value);
  TVCtrlSet VisibleControls() const { return FControls; }
  void SetVisControls(TVCtrlSet value);
  TVSelState SelState() const { return FSelState; }

  // --- geometry
  const QImage& PageBitmap() const { return FPDFBmp; }
  vcl::TRect GetArea() const;
  vcl::TPoint GetSize() const;
  vcl::TRect GetVWin() const;
  vcl::TPoint GetVSize() const;
  vcl::TPoint GetVOrigin() const;
  vcl::TRect GetVArea() const;
  vcl::TPoint GetVCenter() const;
  static vcl::TRect RectToDraw(const vcl::TRect& r) { return {r.Left, r.Top, r.Right + 1, r.Bottom + 1}; }
  vcl::TPoint WSize() const { return FWSize; }
  vcl::TPoint StartOff() const { return FStartOff; }
  vcl::TPoint EndOff() const { return FEndOff; }
  vcl::TPoint MaxSB() const { return FMaxSB; }
  // The width of a vertical bar (and height of a horizontal one).
  int ScrollBarExtent() const;
  void SetThumbTab(QScrollBar* bar, int value, bool reset);

  // --- selection (bitmap coordinates) and its tint; clNone draws a focus
  // rectangle instead
  const vcl::TRect& SelArea() const { return FSelArea; }
  void SetSelection(const vcl::TRect& area, vcl::TColor color);

  // --- cursors: csBusy and csWorking stay until csRestore; plain styles
  // asked for meanwhile show after it
  void SetCursor(TVCurStyle style);
  using QWidget::setCursor;
  bool Busy() const { return FBusy; }

  // --- the strip
  void AdjSize(bool reset);
  void SetControls(bool loaded);

  vcl::TPanel* CtrlPanel;
  TASpeedBtn *LoadBtn, *CloseBtn, *SaveAsBtn, *InfoBtn, *BookmarkBtn, *PrintBtn, *ToolsBtn;
  TAImgBox* ToolsBox;
  TACombo* RotCombo;
  TAZoomer* Zoomer;
  TASearcher* Searcher;
  TAPager* Pager;
  QScrollBar* HSBar;
  QScrollBar* VSBar;
  QTreeWidget* FBookmarks;

  // The password prompt; vcl::PasswordInputQuery unless replaced.
  TPasswordQuery PasswordQuery;

  TNotifyEvent OnPDFOpen, OnPDFClose, OnScrollHorz, OnScrollVert;
  TPageEvent OnPageChange;
  TZoomEvent OnZoomChange;
  TMoveKeyEvent OnMoveKey;
  TWheelEvent OnMouseWheelDown, OnMouseWheelUp;
  TKeyEvent OnKeyDown;  // a key the viewer does not handle itself
  TNotifyEvent OnDblClick;
  TFindEvent OnPDFFind;
  TBmpToClipEvent OnBmpToClip;
  TTxtToClipEvent OnTextToClip;
  TNotifyEvent OnMouseEnter, OnMouseLeave;
  // Mouse events with Y in view coordinates (control Y - PDFOffset).
  vcl::TMouseEvent OnMouseDown, OnMouseUp;
  vcl::TMouseMoveEvent OnMouseMove;

  // The message box (TimedDlg unless replaced), the print dialog
  // (QPrintDialog) and the save dialog (QFileDialog).
  TMessageQuery MessageQuery;
  TPrintQuery PrintQuery;
  TSaveQuery SaveQuery;

  // --- text search. New, Next and Previous step through the hits of the
  // find control's text page by page (case-insensitive), scroll each into
  // view and tint it; a step without a hit tells the user (5 seconds) and
  // goes back to page 1 (a new search) or the page shown before. The
  // table holds, per page stepped through, how many of its hits were.
  void SearcherNew();
  void SearcherNext();
  void SearcherPrev();
  // The find control's text changed: the search ends.
  void SChange();
  bool Searching() const { return FSearching; }
  int PageHits() const { return FICnt; }
  const TVSArray& SearchTable() const { return FSTable; }
  // The bitmap rectangle of the `text.size()` characters from `index` of
  // the page shown, grown by 2 on every side; the empty rectangle for an
  // empty text.
  vcl::TRect GetTextRect(const QString& text, int index) const;
  // Scrolls just far enough to show `r` (bitmap coordinates); nothing when
  // it is not inside the bitmap or already in view.
  void ScrollToRect(const vcl::TRect& r);
  // Tints `r` (clipped to the bitmap) with `color`.
  void DrawHiLite(const vcl::TRect& r, vcl::TColor color);

  // --- mouse tools, the selection and links
  void ToolsBtnClick();
  // The tool box's choice: image 0 pans, 1 takes snapshots, 2 selects text.
  void ToolsBoxClick();
  bool Selected() const { return FSelected; }
  TVSelPt SelPt() const { return FSelPt; }
  // The eight grab handles of the selection, LT, TM, TR, RM, RB, BM, BL,
  // LM (bitmap coordinates).
  const vcl::TRect* GrabHandles() const { return FGrab; }
  void SetRects();
  void ClearSelection();
  // The text of the page shown inside `r` (bitmap coordinates).
  std::string TextInRectangle(const vcl::TRect& r) const;
  const std::vector<TWebLinkTable>& WebLinkTable() const { return FWebLinks; }
  const std::vector<TLinkTable>& LinkTable() const { return FLinks; }
  const std::vector<TAnnotLinkTable>& AnnotLinkTable() const { return FAnnotLinks; }
  bool OnLink() const { return FOnLink; }
  int LinkNum() const { return FLinkNum; }

  // --- printing, information, saving
  // Asks PrintQuery, then prints; a failure is shown to the user.
  void PrintBtnClick();
  // Prints the chosen pages, copies and collation, or the selection, onto
  // `printer`: each page fitted to the printable area with its aspect kept,
  // centred, as vectors; the selection as the same part of that fitted
  // page, rendered at the printer's resolution. Our loops make the copies:
  // the printer's own count is set to 1. Pages for a printer that writes a
  // PDF file in colour are written by the document itself (TPdfDocument::
  // PrintToPdfFile), so their text stays text. Raises EPdfError (or
  // EInOutError) when the printer cannot be started or the output file
  // cannot be written.
  void Print(QPrinter& printer, const TPrintSettings& settings);
  // The document information in one message (eight lines, no time-out).
  void InfoBtnClick();
  QString InfoText() const;
  // Asks SaveQuery (starting in the documents folder) and saves the
  // document under exactly the name chosen; a failure is shown.
  void SaveAsBtnClick();

  // The wheel mode: false scrolls, true zooms (with the right button
  // held); each double-click on the page switches it.
  bool MouseMode() const { return FMouseMode; }
  // Scroll positions: current and before the last change.
  vcl::TPoint ScrollPos() const { return FSB; }

  // The bookmark node to select for `page` in the tree: the first node in
  // tree order whose page is at least `page`; when its page is greater and
  // it has a previous sibling, the node just before it in tree order.
  static QTreeWidgetItem* FindBookmark(QTreeWidget* tree, int page);

  // Scroll bar changes (also the bars' own handlers).
  virtual void ScrollHorz();
  virtual void ScrollVert();

 protected:
  // Rebuilds the link tables of the page shown after each rendering.
  virtual void RebuildLinks();
  virtual void MouseEnter();
  virtual void MouseLeave();

  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  double GetZoomValue(int z, double pw, double ph) const;
  void PageSize(double& pw, double& ph) const;
  void LayoutScrollBars(int bmpW, int bmpH);
  void HideScrollBars();
  void LoadBookmarks();
  void ResetTools();
  void ZoomerChange();
  void RotComboChange();
  // The rotation without clearing the selection (the rotation combo's).
  void SetRotate(pdf::TRotation value);
  void LoadBtnClick();
  void CloseBtnClick();
  void PagerChange();
  void BookmarkBtnClick();
  void FBookMarksDblClick(QTreeWidgetItem* item);
  void SelectBookmarkOfPage(int page);
  // Turns to `page` under the paging guard (showing its bottom when `up`)
  // and raises OnPageChange; false when a turn is under way or nothing
  // changed.
  bool TurnPage(int page, bool up);
  // One wheel notch; true when it was handled.
  bool WheelNotch(bool down, Qt::KeyboardModifiers keys, Qt::MouseButtons buttons);
  // The vertical bar's actions and button release: the page turns at the
  // ends.
  void ScrollV(int action);
  void ScrollVEnd();
  // The working cursor until the guard goes (also on an exception).
  struct TWorkingCursor {
    TAPDFV& v;
    ~TWorkingCursor() { v.SetCursor(csRestore); }
  };
  [[nodiscard]] TWorkingCursor Working() {
    SetCursor(csWorking);
    return {*this};
  }
  // The search's own page change keeps the search state.
  void SearchTurn(int page);
  // The first hit of `text` on page `page` or a later one, with `page` moved
  // to where it is; -1 when there is none.
  int FirstHit(int& page, const QString& text) const;
  // A search step found `index` on `page`: show and tint it.
  void ShowHit(int page, int index);
  // A search step found nothing: tell the user, then show `page`.
  void SearchFailed(const QString& text, int page);
  // The bitmap point of a control point.
  vcl::TPoint BitmapPoint(QPoint p) const;
  bool InView(QPoint p) const;
  // The grab point of bitmap point `p` (handles, then the inside) and its
  // cursor; spNone when none.
  TVSelPt HitTest(vcl::TPoint p, TVCurStyle& cursor) const;
  // Moves or resizes the selection by the grab point to bitmap point `p`.
  void DragSelection(vcl::TPoint p);
  void PanBy(QPoint p);
  void FollowLink(const TAnnotLinkTable& link);
  void CopySelection();
  void Message(const QString& text, Qt::Alignment align, TADlgType type, unsigned seconds);
  vcl::TRect PageRectToBitmap(const pdf::TPdfRectangle& r) const;
  void PrintSelection(QPrinter& printer, QPainter& painter);

  pdf::TPdfDocument FPDF;
  std::string FPDFName;
  std::vector<pdf::TBookmark> FBookmarkData;
  TVCtrlSet FControls = AllCtrls;
  TVSelState FSelState = ssPan;
  TVCurStyle FCurStyle = csArrow, FCurLast = csArrow;
  pdf::TRotation FRotation = pdf::ro0;
  pdf::TRenderOptions FOptions = pdf::RenderSet(pdf::reAnnotations);
  vcl::TColor FColor = vcl::clNone;
  bool FPageUp = false, FPDFLoaded = false, FHasBookmarks = false, FSelected = false, FZooming = false,
       FBusy = false, FVShowing = false, FHShowing = false, FOnLink = false, Zooming = false, FSizing = false,
       FSearching = false, FPaging = false, FPChange = false, FScrollZero = false, FScrollMax = false,
       FScrollNow = false, FMouseMode = false;
  int FRMaxLen = 100;  // width of the rotation combo
  int FLinkNum = -1, FICnt = 0, FPageCnt = 0, FPageNum = 0, FZoom = -3, FZoomFactor = 0;
  vcl::TRect FDrawSel, FSelArea, FPDFWin, FPDFVWin;
  vcl::TPoint FWSize, FWCenter, FSB, FSO, FSBPt, FStartOff, FEndOff, FMaxSB;
  QImage FPDFBmp;

  TVSArray FSTable;
  bool FSearchTurn = false;
  std::vector<TWebLinkTable> FWebLinks;
  std::vector<TLinkTable> FLinks;
  std::vector<TAnnotLinkTable> FAnnotLinks;
  bool FSelecting = false, FMove = false, FMoving = false, FDragging = false, FMouseOnControl = false;
  TVSelPt FSelPt = spNone;
  vcl::TPoint FMovePt, FPdfPt, FVisWinPt;
  QPoint FMPt;
  vcl::TRect FGrab[8];
};
