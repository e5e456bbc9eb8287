/*
 * Builds the fixed-size main window, connects its controls to the window's handler methods, and
 * takes it from start-up to close. The constructor creates menu, controls and event hooks in that
 * order, then FormCreate records whether the setup could be read. The first request to show opens
 * the databases through OpenForStart, and showEvent queues FormActivate, which chooses the layout,
 * attaches the grids and starts the timer and the drive polling. From then on busy_ says which
 * workflow holds the window; EnControls takes and gives back that hold while switching the
 * controls. A close request during a workflow waits for the hold to be released, and FormClose
 * then stops the event sources and detaches the grids.
 */
#include "app/ui/Main.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include "app/core/DataMod.h"
#include "tags/ID3v2.h"
#include "app/core/PCommon.h"
#include "lib/controls/ABtn.h"
#include "lib/controls/ADBGrid.h"
#include "lib/controls/ADriveComboBox.h"
#include "lib/controls/AEdit.h"
#include "lib/controls/ALabel.h"
#include "lib/controls/ALed.h"
#include "lib/controls/AMediaPlayer.h"
#include "lib/controls/ASpin.h"
#include "lib/util/ACommon.h"
#include "platform/data/Fields.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Forms.h"

using appcore::TBusyHolder;

// An image without a handler ignores the double click, and the event does not go on to the base
// class.
void TImage::mouseDoubleClickEvent(QMouseEvent*) {
  if (OnDblClick) vcl::Guard(OnDblClick);
}

namespace {

// Colours as the class library stores them (blue, green, red).
constexpr vcl::TColor kCream = 0xF0FBFF;       // RGB 255, 251, 240
constexpr vcl::TColor kMoneyGreen = 0xC0DCC0;  // RGB 192, 220, 192
// The low byte is red: 0x00FFFF is red 255, green 255, blue 0, which is yellow, while the same
// digits read as RGB would be cyan.
constexpr vcl::TColor kYellow = 0x00FFFF;
constexpr vcl::TColor kLime = 0x00FF00;
constexpr vcl::TColor kOlive = 0x008080;

// Margin in pixels on each side of the client area, so SetHeight counts it twice in width and in
// height.
constexpr int kBorder = 4;

// CatalogueRowRemovable compares a row's VIEWNAME with these exactly, letter case included; a row
// with one of these names cannot be removed.
const char* const kHoldNames[] = {"Hold1.mp3", "Hold2.mp3", "Hold3.mp3", "Hold4.mp3",
                                  "Hold5.mp3", "Hold6.mp3", "Hold7.mp3", "Hold8.mp3"};

// Names a control for the accessibility bus and for tests.
template <class W>
W* Named(W* w, const char* name) {
  // Returns the pointer in its own type, so that creating, naming and placing can be nested in one
  // expression.
  w->setObjectName(QString::fromLatin1(name));
  w->setAccessibleName(QString::fromLatin1(name));
  return w;
}

// A negative width or height is replaced by the widget's size hint at the time of the call.
// Caption and font must therefore be set before; a later change does not resize the widget.
template <class W>
W* Place(W* w, int left, int top, int width = -1, int height = -1) {
  if (width < 0) width = w->sizeHint().width();
  if (height < 0) height = w->sizeHint().height();
  w->setGeometry(left, top, width, height);
  return w;
}

// Works on a copy, so the caller's font is untouched; 0 pixels keeps the size it came with.
QFont BoldFont(QFont f, int pixels = 0) {
  f.setBold(true);
  if (pixels > 0) f.setPixelSize(pixels);
  return f;
}

vcl::TPanel* MakePanel(QWidget* parent, const char* name, vcl::TColor color, vcl::TBevelCut outer) {
  auto* p = Named(new vcl::TPanel(parent), name);
  p->Color = color;
  p->BevelOuter = outer;
  return p;
}

vcl::TButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = Named(new vcl::TButton(parent), name);
  b->SetCaption(QString::fromLatin1(caption));
  return b;
}

TABtn* MakeABtn(QWidget* parent, const char* name, TABtnKind kind, const char* caption) {
  auto* b = Named(new TABtn(parent), name);
  b->SetKind(kind);
  b->SetCaption(QString::fromLatin1(caption));
  return b;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption) {
  auto* l = Named(new QLabel(caption, parent), name);
  // Without this QLabel guesses the format, and a text that looks like HTML would be rendered as
  // markup.
  l->setTextFormat(Qt::PlainText);
  return l;
}

// The window's labels have no accelerators: a stick's label or a file name
// shows its "&" as written.
TALabel* MakeALabel(QWidget* parent, const char* name, const QString& caption) {
  auto* l = Named(new TALabel(parent), name);
  l->SetShowAccelChar(false);
  l->SetCaption(caption);
  return l;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name) {
  auto* m = Named(new QPlainTextEdit(parent), name);
  m->setReadOnly(true);
  // A long line stays one line and is reached by scrolling. With both bars permanently shown, the
  // text area keeps its size while lines arrive.
  m->setLineWrapMode(QPlainTextEdit::NoWrap);
  m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return m;
}

// The grids' one column (VIEWNAME) fills the grid, and grows to the
// widest name in view when that is wider, so that a long name can be read
// whole with the horizontal scroll bar. Only the rows in view are measured
// (a long catalogue costs no more than a short one); scrolling widens the
// column for a longer name that comes into view (GrowOnly), and a change of
// the list fits it afresh.
void FitNameColumn(TADBGrid* g, bool GrowOnly) {
  // A model without columns has nothing to measure.
  if (g->model()->columnCount() < 1) return;
  QHeaderView* header = g->horizontalHeader();
  // Sets how many rows the size hint looks at: those that fit the viewport, plus one for a row cut
  // off at the edge. A viewport 240 high with rows of 24 gives 11. The max keeps a section size of
  // 0 from dividing by zero.
  header->setResizeContentsPrecision(g->viewport()->height() / std::max(1, g->verticalHeader()->defaultSectionSize()) + 1);
  // QTableView makes this method protected while the base class has it public; the call is
  // virtual, so the table's own version still runs.
  int wanted = static_cast<QAbstractItemView*>(g)->sizeHintForColumn(0);
  // The present width is a lower limit only when it was set for a long name. While the section is
  // stretched its width is just the grid's own and says nothing about the names. Example: a column
  // of 600 with rows in view that want 520 stays at 600 during scrolling, and goes back to 520 or
  // the grid's width when the list changes.
  if (GrowOnly && !header->stretchLastSection()) wanted = std::max(wanted, g->columnWidth(0));
  const bool fits = wanted <= g->viewport()->width();
  // Stretching has to be off before the width is set, because a stretched last section takes the
  // viewport's width instead of the one given.
  header->setStretchLastSection(fits);
  if (!fits) g->setColumnWidth(0, wanted);
}

// The layout was drawn for narrower faces than a Linux desktop has (Tahoma
// and Arial fall back to DejaVu Sans), so a caption may be wider than the
// room its control was given. The control's font is then narrowed (the
// condensed face), then made smaller, down to three quarters of its design
// size, until `fits` accepts it; false when none did (the smallest stays).
bool FitFont(QWidget* w, const QFont& design, const std::function<bool()>& fits) {
  // pixelSize() is -1 for a font given in points; QFontInfo then supplies the size really in use.
  const int size = design.pixelSize() > 0 ? design.pixelSize() : QFontInfo(design).pixelSize();
  // Each attempt starts again from the design font, so narrowing and shrinking do not add up from
  // one try to the next. The font has to be on the widget before `fits` is asked, since the
  // callers' tests measure the widget itself.
  auto attempt = [&](int stretch, int pixels) {
    QFont f = design;
    if (stretch != 100) f.setStretch(stretch);
    if (pixels != size) f.setPixelSize(pixels);
    w->setFont(f);
    return fits();
  };
  if (attempt(100, size) || attempt(90, size)) return true;
  // Integer division sets the lower end: a design size of 11 tries 11, 10, 9 and 8 pixels, and 32
  // goes down to 24. The first pass keeps the full size and only narrows further, from 90 to 80
  // percent.
  for (int pixels = size; pixels >= size * 3 / 4; --pixels)
    if (attempt(80, pixels)) return true;
  // The widget now carries the last font tried, at 80 percent width and the smallest size.
  return false;
}

// Whether every line of a plain label's text fits its width.
bool TextFits(const QLabel* l) {
  // Lines are measured one by one, as a single measurement of the whole text would not respect the
  // breaks. An indent of -1 is QLabel's default for "not set" and counts as 0. An empty text fits.
  const QFontMetrics m(l->font());
  const int room = l->contentsRect().width() - 2 * l->margin() - std::max(0, l->indent());
  for (const QString& line : l->text().split(QLatin1Char('\n')))
    if (m.horizontalAdvance(line) > room) return false;
  return true;
}

// The result is not used: a text that fits at no size keeps the smallest font.
void FitLabel(QLabel* l, const QFont& design) {
  FitFont(l, design, [l] { return TextFits(l); });
}

// The progress panel's caption face.
QFont ProgressFont() {
  // Serves both as the first font of IPL1 and as the design font for each later fitting, so the
  // two have to come from this one place.
  QFont big(QStringLiteral("Arial"));
  big.setBold(true);
  big.setPixelSize(32);
  return big;
}

// The drive caption shares its line with "USB In", which starts 181 pixels
// to its right; a stick's label can make it wider than that. It is fitted
// to end a little before "USB In"; one that fits at no size (a long label
// of a file system other than FAT) is cut at its end with "…". Never drawn
// over the other.
void FitCaptionBefore(TALabel* label, const QWidget* next) {
  // With the drive caption at 4 and "USB In" at 185 the room is 185 - 4 - 4 = 177 pixels.
  constexpr int kGap = 4;
  const int room = next->x() - kGap - label->x();
  // An earlier call may have left the label cut and at a fixed width. Both are undone first, so a
  // short caption after a long one is measured by its own text.
  label->SetEllipsisPosition(vcl::epNone);
  label->SetAutoSize(true);
  // The design font is the parent's, not the label's, because the label's own may still be the
  // narrowed one from the caption before.
  if (FitFont(label, label->parentWidget()->font(), [&] {
        // The width is only meaningful once the label has been measured again in the font just
        // tried.
        label->AdjustBounds();
        return label->width() <= room;
      }))
    return;
  // Nothing fitted: automatic sizing goes off so that the label can be held at exactly the room
  // available, and the ellipsis marks the cut.
  label->SetAutoSize(false);
  label->resize(room, label->height());
  label->SetEllipsisPosition(vcl::epEndEllipsis);
}

TADBGrid* MakeGrid(QWidget* parent, const char* name) {
  auto* g = Named(new TADBGrid(parent), name);
  g->ReadOnly = true;
  g->SetRowColor1(kCream);
  g->SetRowColor2(kMoneyGreen);
  g->horizontalHeader()->setStretchLastSection(true);
  // By pixel: scrolling by whole columns never moves through the one column.
  g->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // A reset or changed data may narrow the column again, while scrolling may only widen it;
  // otherwise the column would jump with each row that comes into view. The grid is the context
  // object of all three connections, so they end with it.
  QObject::connect(g->model(), &QAbstractItemModel::modelReset, g, [g] { FitNameColumn(g, false); });
  QObject::connect(g->model(), &QAbstractItemModel::dataChanged, g, [g] { FitNameColumn(g, false); });
  QObject::connect(g->verticalScrollBar(), &QScrollBar::valueChanged, g, [g] { FitNameColumn(g, true); });
  return g;
}

}  // namespace

// The seams are the window's replaceable outside services. A prompter, chooser or opener left out
// is filled from the defaults, and one that was given is kept; the drive source and device factory
// go to their controls just as they came.
TDU3Rorevur::TDU3Rorevur(app::TSeams Seams, QWidget* Parent) : QMainWindow(Parent), seams_(std::move(Seams)) {
  if (!seams_.prompter || !seams_.chooser || !seams_.opener) {
    const app::TSeams defaults = app::TSeams::Default();
    if (!seams_.prompter) seams_.prompter = defaults.prompter;
    if (!seams_.chooser) seams_.chooser = defaults.chooser;
    if (!seams_.opener) seams_.opener = defaults.opener;
  }
  setObjectName(QStringLiteral("DU3Rorevur"));
  setWindowTitle(QStringLiteral("KV-58 DU3 Rorevur"));
  setAccessibleName(QStringLiteral("DU3Rorevur"));
  setWindowIcon(QIcon(QStringLiteral(":/kv58/icon.png")));
  // The font is set before any control exists: children inherit it, and Place takes size hints
  // measured with it.
  QFont f(QStringLiteral("Tahoma"));
  f.setBold(true);
  f.setPixelSize(11);
  setFont(f);
  // The order matters: WireEvents uses the controls, and SetHeight needs the client area and the
  // menu bar's height. FormCreate comes last, when the window is complete.
  CreateMenu();
  CreateComponents();
  WireEvents();
  SetHeight(kEndUserHeight, kEndUserClientHeight);
  // The zero timer puts the close into the event loop, so it does not run inside the call that
  // gave up the hold.
  busy_.OnReleased = [this] {
    // A close request that waited for the workflow goes on now.
    if (closeRequested_) QTimer::singleShot(0, this, [this] { close(); });
  };
  FormCreate();
}

TDU3Rorevur::~TDU3Rorevur() {
  FormDestroy();
  // The global pointer is cleared only while it still refers to this window's object; one set by
  // another window in the meantime stays.
  if (::FSecurity == &security_) ::FSecurity = nullptr;
}

void TDU3Rorevur::CreateMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  bar->setAccessibleName(QStringLiteral("MainMenu1"));
  c_.Manual1 = Named(bar->addMenu(QStringLiteral("Manuals")), "Manual1");
  c_.KV58Manual1 = c_.Manual1->addAction(QStringLiteral("KV-58 Manual"));
  // Named() needs a widget; a QAction has no accessible name, so the actions get their object name
  // alone.
  c_.KV58Manual1->setObjectName(QStringLiteral("KV58Manual1"));
  c_.DU3RorevurManual1 = c_.Manual1->addAction(QStringLiteral("DU3 Rorevur Manual"));
  c_.DU3RorevurManual1->setObjectName(QStringLiteral("DU3RorevurManual1"));
  c_.DU3RorevurDealerManual1 = c_.Manual1->addAction(QStringLiteral("DU3 Rorevur - Dealer Manual"));
  c_.DU3RorevurDealerManual1->setObjectName(QStringLiteral("DU3RorevurDealerManual1"));
  c_.About1 = bar->addAction(QStringLiteral("About"));
  c_.About1->setObjectName(QStringLiteral("About1"));
}

// Positions are relative to the parent, so controls on a panel count from that panel's corner.
// Siblings created later lie on top, which is why the pop-up panels come after the lists and
// buttons they may cover. Qt's parent links own all the widgets made here; the c_ fields only
// point to them.
void TDU3Rorevur::CreateComponents() {
  auto* frame = new QWidget(this);
  frame->setObjectName(QStringLiteral("ClientFrame"));
  setCentralWidget(frame);
  client_ = new QWidget(frame);
  client_->setObjectName(QStringLiteral("ClientArea"));
  client_->move(kBorder, kBorder);
  QWidget* c = client_;

  c_.TI1 = Place(Named(new TImage(c), "TI1"), 503, 0, 150, 150);
  c_.TI1->setPixmap(QPixmap(QStringLiteral(":/kv58/ti1.png")));
  // The picture acts as a button, but a double click on it has no effect while a workflow holds
  // the window.
  c_.TI1->OnDblClick = [this] {
    if (!busy_.Busy()) TI1DblClick();
  };
  c_.TI2 = Place(Named(new TImage(c), "TI2"), 503, 255, 150, 75);
  c_.TI2->setPixmap(QPixmap(QStringLiteral(":/kv58/ti2.png")));
  c_.TI2->OnDblClick = [this] {
    if (!busy_.Busy()) TI2DblClick();
  };

  c_.USBLED = Place(Named(new TALed(c), "USBLED"), 192, 21, 24, 24);
  c_.USBLED->SetLEDColor(lcGreen);
  c_.ALabel1 = MakeALabel(c, "ALabel1", QStringLiteral("Eject USB before Removal"));
  c_.ALabel1->setFont(BoldFont(font()));
  c_.ALabel1->FontColor = vcl::clRed;
  // The caption was set before the label had its own font, so its size is worked out again here.
  c_.ALabel1->AdjustBounds();
  c_.ALabel1->move(240, 15);
  c_.USBDriveLabel = MakeALabel(c, "USBDriveLabel", QStringLiteral("No USB drive assigned!"));
  c_.USBDriveLabel->move(4, 2);
  c_.ALabel2 = MakeALabel(c, "ALabel2", QStringLiteral("USB In"));
  c_.ALabel2->move(185, 2);
  // Needs both labels in their final places, since the room is taken from their x positions.
  FitCaptionBefore(c_.USBDriveLabel, c_.ALabel2);
  c_.ALabel2->OnDblClick = [this](TObject*) {
    if (!busy_.Busy()) ALabel2DblClick();
  };
  c_.USBCB = Named(new TADriveComboBox(c, seams_.drives), "USBCB");
  Place(c_.USBCB, 4, 24, 150);
  c_.USBCB->SetRemovableOnly(true);
  c_.USBCB->OnChange = [this](TObject*) { USBCBChange(); };

  const char* captions[] = {"Sample Rate", "Bit Rate", "Channels"};
  const char* captionNames[] = {"Label4", "Label5", "Label6"};
  const char* valueNames[] = {"ALabel3", "ALabel4", "ALabel6"};
  // Addresses of the c_ fields, so that one loop can create the three pairs and store each pointer
  // in its own field.
  QLabel** captionLabels[] = {&c_.Label4, &c_.Label5, &c_.Label6};
  TALabel** valueLabels[] = {&c_.ALabel3, &c_.ALabel4, &c_.ALabel6};
  // The pairs stand 44 pixels apart, with each value 19 below its caption: captions at 444, 488
  // and 532, values at 463, 507 and 551.
  for (int i = 0; i < 3; ++i) {
    QLabel* cap = MakeLabel(c, captionNames[i], QString::fromLatin1(captions[i]));
    cap->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Place(cap, 503, 444 + 44 * i, 152);
    *captionLabels[i] = cap;
    TALabel* value = MakeALabel(c, valueNames[i], QStringLiteral("-----"));
    value->setFont(BoldFont(font()));
    value->FontColor = vcl::clMaroon;
    value->Alignment = Qt::AlignHCenter;
    // A fixed width keeps the value centred under its caption whatever its length.
    value->SetAutoSize(false);
    Place(value, 503, 463 + 44 * i, 152);
    *valueLabels[i] = value;
  }

  c_.TB1 = Place(MakeButton(c, "TB1", "Transfer MP3s"), 503, 351, 152, 33);
  // Starts disabled; FormActivate and EnControls enable it when the transfer list has rows and a
  // drive is assigned.
  c_.TB1->setEnabled(false);
  c_.TB3 = Place(MakeButton(c, "TB3", "Create Customer ZIP"), 503, 150, 150, 33);
  c_.TB3->setEnabled(false);
  c_.TCB1 = Place(Named(new QCheckBox(QStringLiteral("Remove Dealer Code"), c), "TCB1"), 503, 332, 152);

  c_.TMP1 = Named(new TAMediaPlayer(c, seams_.deviceFactory), "TMP1");
  c_.TMP1->SetMediaSize(ms25);
  // Three buttons are shown, but only Play can be pressed at first.
  c_.TMP1->SetVisibleButtons(MPBtn(btPlay) | MPBtn(btPause) | MPBtn(btStop));
  c_.TMP1->SetEnabledButtons(MPBtn(btPlay));
  c_.TMP1->SetAutoOpen(true);
  Place(c_.TMP1, 544, 189, 75, 25);
  // doDefault is passed by reference, so the handler's answer gets back to the player.
  c_.TMP1->OnBtnClick = [this](TObject*, TMPBtnType b, bool& doDefault) { TMP1BtnClick(b, doDefault); };
  c_.TPB1 = Place(Named(new QProgressBar(c), "TPB1"), 503, 220, 152, 17);
  c_.TPB1->setTextVisible(false);

  // The transfer list.
  c_.DP1 = Place(MakePanel(c, "DP1", vcl::clBtnFace, vcl::bvNone), 0, 51, 497, 333);
  c_.Label1 = Place(MakeLabel(c_.DP1, "Label1", QStringLiteral("Files to Transfer")), 190, 10);
  c_.DB1 = Place(MakeButton(c_.DP1, "DB1", "Add File to Transfer"), 4, 4, 137, 25);
  c_.DB2 = Place(MakeButton(c_.DP1, "DB2", "Remove File from Transfer"), 310, 4, 179, 25);
  c_.DB2->setEnabled(false);
  c_.DDBG1 = Place(MakeGrid(c_.DP1, "DDBG1"), 4, 35, 485, 298);

  // The catalogue.
  c_.CP1 = Place(MakePanel(c, "CP1", vcl::clBtnFace, vcl::bvNone), 0, 390, 497, 310);
  c_.Label2 = Place(MakeLabel(c_.CP1, "Label2", QStringLiteral("Available MP3s")), 4, 35);
  c_.CB1 = Place(MakeButton(c_.CP1, "CB1", "Add New MP3s"), 4, 4, 97, 25);
  c_.CB4 = Place(MakeButton(c_.CP1, "CB4", "Remove MP3"), 312, 4, 113, 25);
  c_.CB4->setEnabled(false);
  c_.CSB1 = Named(new TASpinBtns(c_.CP1), "CSB1");
  c_.CSB1->SetOrientation(oHorizontal);
  Place(c_.CSB1, 431, 4, 59, 25);
  c_.CSB1->SetEnabledUp(false);
  c_.CSB1->SetEnabledDown(false);
  c_.CSB1->setEnabled(false);
  c_.CDBG1 = Place(MakeGrid(c_.CP1, "CDBG1"), 4, 54, 485, 251);

  // The dealer-code panel.
  c_.DCP1 = Place(MakePanel(c, "DCP1", kYellow, vcl::bvLowered), 427, 100, 204, 85);
  c_.Label3 = Place(MakeLabel(c_.DCP1, "Label3", QStringLiteral("Enter Dealer Code - 10 Digits Max")), 6, 6, 192);
  c_.DCE1 = Place(Named(new TAEdit(c_.DCP1), "DCE1"), 6, 24, 192, 21);
  c_.DCE1->SetAllowSpecial(false);
  c_.DCE1->SetMaxLength(10);
  c_.DCB1 = Place(MakeButton(c_.DCP1, "DCB1", "Abort"), 6, 52, 90, 25);
  c_.DCB2 = Place(MakeButton(c_.DCP1, "DCB2", "Save"), 108, 52, 90, 25);
  c_.DCB2->setEnabled(false);

  // The password panel.
  c_.APP1 = Place(MakePanel(c, "APP1", kMoneyGreen, vcl::bvRaised), 424, 191, 204, 88);
  c_.APP1->hide();
  c_.ALabel7 = MakeALabel(c_.APP1, "ALabel7", QStringLiteral("Enter Password:"));
  c_.ALabel7->move(6, 6);  // sized to its text by itself
  c_.APE1 = Place(Named(new TAEdit(c_.APP1), "APE1"), 6, 24, 192, 21);
  c_.APE1->SetPasswordChar(QLatin1Char('*'));
  c_.APB1 = Place(MakeABtn(c_.APP1, "APB1", bkAbort, "Abort"), 6, 54, 90, 28);
  c_.APB2 = Place(MakeABtn(c_.APP1, "APB2", bkOK, "Unlock"), 108, 54, 90, 28);

  // The update panel.
  c_.UCPanel1 = Place(MakePanel(c, "UCPanel1", kLime, vcl::bvRaised), 201, 822, 430, 328);
  c_.UCPanel1->hide();
  c_.ALabel5 = MakeALabel(c_.UCPanel1, "ALabel5", QStringLiteral("Checking for Updates\nPlease wait. . ."));
  c_.ALabel5->setFont(BoldFont(font(), 16));
  c_.ALabel5->SetAutoSize(false);
  c_.ALabel5->Alignment = Qt::AlignHCenter;
  Place(c_.ALabel5, 8, 8, 414, 44);
  c_.Memo2 = Place(MakeMemo(c_.UCPanel1, "Memo2"), 8, 56, 414, 236);
  c_.UCPB1 = Place(Named(new QProgressBar(c_.UCPanel1), "UCPB1"), 8, 300, 414, 18);
  c_.UCPB1->setRange(0, 0);  // a marquee

  // The FTP setup panel.
  c_.SetupPanel = Place(MakePanel(c, "SetupPanel", kMoneyGreen, vcl::bvRaised), 170, 507, 477, 176);
  c_.SetupPanel->hide();
  Place(MakeLabel(c_.SetupPanel, "SetupLabel", QStringLiteral("Setup")), 8, 6);
  const char* setupCaptions[] = {"FTP Host Name:", "FTP User Name:", "FTP Password:", "FTP Default Dir:"};
  const char* setupLabelNames[] = {"SPL1", "SPL2", "SPL3", "SPL4"};
  // Each caption starts 2 pixels below the top of its edit: 30, 56, 82 and 108 beside 28, 54, 80
  // and 106.
  for (int i = 0; i < 4; ++i)
    Place(MakeLabel(c_.SetupPanel, setupLabelNames[i], QString::fromLatin1(setupCaptions[i])), 8, 30 + 26 * i, 110);
  c_.SPE1 = Place(Named(new QLineEdit(c_.SetupPanel), "SPE1"), 120, 28, 349, 21);
  c_.SPE2 = Place(Named(new QLineEdit(c_.SetupPanel), "SPE2"), 120, 54, 349, 21);
  c_.SPE3 = Place(Named(new TAEdit(c_.SetupPanel), "SPE3"), 120, 80, 349, 21);
  c_.SPE3->SetPasswordChar(QLatin1Char('*'));
  c_.SPE4 = Place(Named(new QLineEdit(c_.SetupPanel), "SPE4"), 120, 106, 349, 21);
  for (QLineEdit* e : {c_.SPE1, c_.SPE2, c_.SPE4}) e->setMaxLength(static_cast<int>(kFTPValueMax));
  // The password edit gets the same limit through TAEdit's own setter.
  c_.SPE3->SetMaxLength(static_cast<int>(kFTPValueMax));
  c_.SPB1 = Place(MakeABtn(c_.SetupPanel, "SPB1", bkOK, "Done"), 120, 138, 110, 30);
  c_.SPB2 = Place(MakeABtn(c_.SetupPanel, "SPB2", bkRetry, "Load Defaults"), 260, 138, 130, 30);

  // The progress panel.
  c_.IP = Place(MakePanel(c, "IP", kOlive, vcl::bvRaised), 25, 611, 596, 421);
  c_.IP->hide();
  c_.IPL1 = MakeLabel(c_.IP, "IPL1", QStringLiteral("Please Wait . . ."));
  c_.IPL1->setFont(ProgressFont());
  c_.IPL1->setAlignment(Qt::AlignCenter);
  Place(c_.IPL1, 8, 8, 580, 44);
  c_.IPM = Place(MakeMemo(c_.IP, "IPM"), 8, 60, 580, 300);
  c_.PBI = Place(Named(new QProgressBar(c_.IP), "PBI"), 8, 368, 580, 18);
  c_.SBI = Place(Named(new QStatusBar(c_.IP), "SBI"), 8, 394, 580, 20);
  c_.SBI->setSizeGripEnabled(false);

  // Captions of a fixed width fit it; the others were sized to theirs.
  for (QLabel* l : c->findChildren<QLabel*>()) {
    // The search goes through all levels, so it has to run after the panels are filled. TALabels
    // are left out because their size or cutting is handled where they are made, and an empty
    // label has nothing to fit.
    if (dynamic_cast<TALabel*>(l) || l->text().isEmpty()) continue;
    FitLabel(l, l == c_.IPL1 ? ProgressFont() : l->parentWidget()->font());
  }
  // A check box is no QLabel, so its whole size hint, box and text together, is compared with the
  // 152 pixels it was given.
  FitFont(c_.TCB1, c->font(), [this] { return c_.TCB1->sizeHint().width() <= c_.TCB1->width(); });

  panelHide_ = new QTimer(this);
  panelHide_->setSingleShot(true);
  // If a new workflow has taken the window before the time is up, the panel stays.
  connect(panelHide_, &QTimer::timeout, this, [this] {
    if (!busy_.Busy()) c_.IP->hide();
  });

  c_.Timer1 = new QTimer(this);
  c_.Timer1->setObjectName(QStringLiteral("Timer1"));
  // Fires once, 50 milliseconds after FormActivate starts it; FormClose stops it if it is still
  // waiting.
  c_.Timer1->setSingleShot(true);
  c_.Timer1->setInterval(50);
  connect(c_.Timer1, &QTimer::timeout, this, [this] { vcl::Guard([this] { Timer1Timer(); }); });
}

void TDU3Rorevur::WireEvents() {
  // OnClick passes a sender that the handlers have no use for; the lambda drops it and calls the
  // member function.
  auto click = [this](vcl::TButton* b, void (TDU3Rorevur::*handler)()) {
    b->OnClick = [this, handler](TObject*) { (this->*handler)(); };
  };
  click(c_.TB1, &TDU3Rorevur::TB1Click);
  click(c_.TB3, &TDU3Rorevur::TB3Click);
  click(c_.DB1, &TDU3Rorevur::DB1Click);
  click(c_.DB2, &TDU3Rorevur::DB2Click);
  click(c_.CB1, &TDU3Rorevur::CB1Click);
  click(c_.CB4, &TDU3Rorevur::CB4Click);
  click(c_.DCB1, &TDU3Rorevur::DCB1Click);
  click(c_.DCB2, &TDU3Rorevur::DCB2Click);
  click(c_.APB1, &TDU3Rorevur::APB1Click);
  click(c_.APB2, &TDU3Rorevur::APB2Click);
  click(c_.SPB1, &TDU3Rorevur::SPB1Click);
  click(c_.SPB2, &TDU3Rorevur::SPB2Click);
  // Enter in a panel's edit presses the panel's default button, as in any
  // dialog (a button that is off stays off).
  auto pressOnEnter = [](QLineEdit* edit, vcl::TButton* button) {
    // Pressing goes through click(), so Enter takes the same path as the mouse. The visibility
    // test keeps Enter from pressing a button on a hidden panel.
    connect(edit, &QLineEdit::returnPressed, button, [button] {
      if (button->isEnabled() && button->isVisible()) button->click();
    });
  };
  pressOnEnter(c_.APE1, c_.APB2);
  pressOnEnter(c_.DCE1, c_.DCB2);
  // The cast gives the braced list one element type; a TAEdit pointer among QLineEdit pointers
  // would not compile.
  for (QLineEdit* e : {c_.SPE1, c_.SPE2, static_cast<QLineEdit*>(c_.SPE3), c_.SPE4}) pressOnEnter(e, c_.SPB1);
  // Ticked by the pointer, the keyboard or a screen reader's toggle action
  // alike (the last emits no click); the handler unticks the box itself.
  connect(c_.TCB1, &QCheckBox::toggled, this, [this](bool checked) {
    // toggled also comes when the handler clears the box; without this test the handler would be
    // called again from within itself.
    if (checked) vcl::Guard([this] { TCB1Click(); });
  });
  c_.CSB1->OnUpClick = [this](TObject*) { CSB1UpClick(); };
  // Down runs the same handler as DB2. The End User layout hides DB2 but shows this button with
  // the catalogue, so removing a file from the transfer stays possible there.
  c_.CSB1->OnDownClick = [this](TObject*) { DB2Click(); };
  // A row reached by the keyboard is taken as a click on it: the buttons,
  // the properties and the preview follow the row the user sees as current.
  c_.DDBG1->OnCellClick = [this](TObject*, int) { DDBG1CellClick(); };
  // DB2, the spin button, cell clicks and row moves all meet in the same few handlers, so a change
  // to one of them reaches several controls.
  c_.DDBG1->OnRowMoved = [this](TObject*) { DDBG1CellClick(); };
  c_.DDBG1->OnKeyUp = [this](TObject*, int& key, vcl::TShiftState shift) { DDBG1KeyUp(key, shift); };
  c_.CDBG1->OnCellClick = [this](TObject*, int) { CDBG1CellClick(); };
  c_.CDBG1->OnRowMoved = [this](TObject*) { CDBG1CellClick(); };
  c_.DCE1->OnChange = [this](TObject*) { DCE1Change(); };
  c_.TMP1->OnNotify = [this](TObject*) { TMP1Notify(); };
  c_.TMP1->OnTimer = [this](TObject*) { TMP1Timer(); };
  // A menu action is a plain Qt signal, so its handler is wrapped in Guard here, like the check
  // box above.
  auto menu = [this](QAction* a, void (TDU3Rorevur::*handler)()) {
    connect(a, &QAction::triggered, this, [this, handler] { vcl::Guard([this, handler] { (this->*handler)(); }); });
  };
  menu(c_.KV58Manual1, &TDU3Rorevur::KV58Manual1Click);
  menu(c_.DU3RorevurManual1, &TDU3Rorevur::DU3RorevurManual1Click);
  menu(c_.DU3RorevurDealerManual1, &TDU3Rorevur::DU3RorevurDealerManual1Click);
  menu(c_.About1, &TDU3Rorevur::About1Click);
}

void TDU3Rorevur::DragAcceptFiles(bool Accept) { setAcceptDrops(Accept); }

void TDU3Rorevur::FormCreate() {
  // FInit stays true until start-up has run or failed and keeps it from running twice. FLoading
  // makes USBCBChange ignore the drive box until FormActivate has finished.
  FInit = true;
  FLoading = true;
  FForceUpdate = false;
  ::FSecurity = &security_;
  // A failure is only noted here with its text in StartErr; OpenForStart reports it when the
  // window is first to be shown. File drops are then not switched on.
  FStartClose = !GetSetupInfo(StartErr);
  if (!FStartClose) DragAcceptFiles(true);
}

void TDU3Rorevur::setVisible(bool Visible) {
  // A start-up failure shows its message before the window appears, never
  // over a window that is not laid out yet; the window then stays hidden.
  if (Visible && FInit) {
    // Starts as false, so an OpenForStart that never gets to return its result counts as failed.
    bool opened = false;
    vcl::Guard([&] { opened = OpenForStart(); });
    if (!opened) {
      // With FInit cleared, neither showEvent nor FormActivate takes up the start again.
      FInit = false;
      return;
    }
  }
  QMainWindow::setVisible(Visible);
}

void TDU3Rorevur::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // The flag lets a second show, before the queued call has run, add no second activation. The
  // call is queued so that FormActivate runs from the event loop after this show event has been
  // dealt with.
  if (FInit && !activationQueued_) {
    activationQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { vcl::Guard([this] { FormActivate(); }); }, Qt::QueuedConnection);
  }
}

bool TDU3Rorevur::OpenForStart() {
  // Called from setVisible and again from FormActivate; once the databases are open the second
  // call just confirms it. This test stands before the one on FInit, so the answer stays true
  // after start-up too.
  if (catalogueOpened_) return true;
  if (!FInit) return false;
  // The stored setup error comes first, and the databases are not touched after it.
  if (FStartClose) {
    FailStart(StartErr);
    return false;
  }
  std::string err;
  if (!DM || !DM->OpenDBs(err)) {
    // A missing data module has left err empty, so that case needs its own text.
    FailStart(DM ? err : std::string("The data module is missing."));
    return false;
  }
  catalogueOpened_ = true;
  return true;
}

void TDU3Rorevur::FailStart(const std::string& Message) {
  // Cleared before events are processed and the prompt is shown, because either could otherwise
  // run a queued FormActivate.
  FInit = false;
  c_.USBLED->SetLEDOn(false);
  vcl::TApplication::ProcessMessages();
  seams_.prompter->Prompt(QString::fromStdString(Message), Qt::AlignHCenter, dtError, 10);
  close();
}

bool TDU3Rorevur::TransferListHasRows() const {
  // The tests run from left to right, so the count is asked only of an open table. A missing
  // module or a closed table counts as no rows, which lets callers use this at any time.
  return DM && DM->Export1.Active() && DM->Export1.RecordCount() > 0;
}

bool TDU3Rorevur::CatalogueHasRows() const {
  return DM && DM->MP3s1().Active() && DM->MP3s1().DataSet().RecordCount() > 0;
}

bool TDU3Rorevur::CatalogueRowRemovable() const {
  // Judges the catalogue's current row. No module, a closed or empty table, or a row without a
  // VIEWNAME all mean not removable, so CB4 stays off in those cases.
  if (!DM || !DM->MP3s1().Active() || DM->MP3s1().DataSet().IsEmpty()) return false;
  const std::string view = DM->MP3s1().DataSet().FieldByName("VIEWNAME")->AsString();
  if (view.empty()) return false;
  for (const char* hold : kHoldNames)
    if (view == hold) return false;
  return true;
}

void TDU3Rorevur::FormActivate() {
  // Clearing FInit directly after this test makes any further activation return here, even one
  // that arrives while a prompt below is open.
  if (!FInit || !OpenForStart()) return;
  FInit = false;
  c_.USBLED->SetLEDOn(false);
  std::string err;
  // Failing to load the setup or the FTP values gives a warning, and start-up goes on.
  if (!DM->LoadSetup(err)) seams_.prompter->Prompt(QString::fromStdString(err), Qt::AlignHCenter, dtWarning, 10);
  if (!LoadFTP(err)) seams_.prompter->Prompt(QString::fromStdString(err), Qt::AlignHCenter, dtWarning, 10);
  ModeLayout();
  AttachGrids();

  // From here the controls are put into a plain resting state; the transfer buttons get their real
  // state further down, after the command line and the catalogue have been dealt with.
  c_.DCP1->hide();
  c_.APP1->hide();
  c_.TCB1->hide();
  c_.DB1->setEnabled(true);
  c_.DB2->setEnabled(false);
  c_.CB4->setEnabled(false);
  c_.CSB1->setEnabled(CatalogueHasRows());
  c_.CSB1->SetEnabledUp(false);
  c_.CSB1->SetEnabledDown(false);
  c_.TB1->setEnabled(false);
  c_.TB3->setEnabled(false);

  // Comes before the filter, which is worked out from Dealer and DealerCode as they stand once the
  // command line has been handled.
  vcl::Guard([this] { HandleCommandLine(); });

  TDataSet& mp3s = DM->MP3s1().DataSet();
  mp3s.SetFiltered(false);
  // Only End User mode with a real code narrows the catalogue: code "12345" sets the filter, while
  // an empty code, ten zeros or Dealer mode shows all rows.
  if (!Dealer && !DealerCode.empty() && DealerCode != "0000000000") {
    mp3s.SetFilter(DealCodeFilter(DealerCode));
    mp3s.SetFiltered(true);
  }
  // Each message returned is logged as detail, and start-up continues.
  for (const std::string& e : DM->AddHoldMessages()) appcore::LogDetail("Factory hold message: " + e);
  ShowFirstRowProperties();

  c_.Timer1->start();
  c_.TB1->setEnabled(TransferListHasRows() && USBDrive != '.');
  c_.TB3->setEnabled(TransferListHasRows());
  c_.USBCB->SetRemovableOnly(true);
  c_.USBCB->SetPolling(true);
  // Dropped last: a change reported by the drive box while polling is being started is still
  // ignored by USBCBChange.
  FLoading = false;
}

void TDU3Rorevur::ShowFirstRowProperties() {
  if (!CatalogueHasRows()) return;
  TDataSet& mp3s = DM->MP3s1().DataSet();
  // Moves the catalogue to its first row. If that file has no readable tag, the three values keep
  // what they showed, at start-up the dashes. A bit rate of 128 appears as "128Kbps".
  mp3s.First();
  const std::string file = mp3s.FieldByName("FILENAME")->AsString();
  TID3v2 tag;
  if (tag.ReadFromFile(file) && tag.Exists()) {
    c_.ALabel3->SetCaption(QString::number(tag.MPEGSampRate()));
    c_.ALabel4->SetCaption(QString::number(tag.MPEGBitRate()) + QStringLiteral("Kbps"));
    c_.ALabel6->SetCaption(QString::fromStdString(tag.MPEGChannels()));
  }
}

void TDU3Rorevur::AttachGrids() {
  AttachGrid(c_.DDBG1);
  AttachGrid(c_.CDBG1);
}

void TDU3Rorevur::AttachGrid(TADBGrid* Grid) {
  if (!DM) return;
  // Any grid other than CDBG1 gets the transfer list's source.
  TDataSource& source = Grid == c_.CDBG1 ? DM->DSMP3s1 : DM->DSExport1;
  Grid->SetDataSource(&source);
  // Fields are hidden only on an open data set. VIEWNAME alone stays visible, which gives the
  // single column that FitNameColumn works with.
  if (TDataSet* ds = source.DataSet(); ds && ds->Active()) {
    for (TField* f : ds->Fields()) f->Visible = f->FieldName() == "VIEWNAME";
  }
  // Visible was changed after the source was attached, so the grid's layout is built again.
  Grid->Model().RefreshLayout();
}

void TDU3Rorevur::TakeProgressPanel() {
  // A hide still pending from the last run would otherwise take away the new run's panel. Stopping
  // it means hiding the old panel here; the status line is cleared in either case.
  if (panelHide_->isActive()) {
    panelHide_->stop();
    c_.IP->hide();
  }
  c_.SBI->clearMessage();
}

void TDU3Rorevur::DetachGrids() {
  // Runs from both FormClose and FormDestroy, so it has to bear being called twice.
  c_.DDBG1->SetDataSource(nullptr);
  c_.CDBG1->SetDataSource(nullptr);
}

void TDU3Rorevur::SetHeight(int OuterHeight, int ClientHeight) {
  // Kept only for CentreOnScreen; the real window size is built from ClientHeight. With a client
  // height of 700 and a menu bar of 24, the frame is 708 high and the window 732.
  outerHeight_ = OuterHeight;
  client_->setFixedSize(kClientWidth, ClientHeight);
  centralWidget()->setFixedSize(kClientWidth + 2 * kBorder, ClientHeight + 2 * kBorder);
  // Minimum = maximum: the window cannot be resized.
  const int menu = menuBar()->sizeHint().height();
  setFixedSize(kClientWidth + 2 * kBorder, ClientHeight + 2 * kBorder + menu);
}

void TDU3Rorevur::CentreOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The screen's own origin is added, so the window lands on the right monitor. On a screen 1920
  // wide that starts at x = 1920, a kWidth of 700 gives 1920 + 610 = 2530.
  const QRect area = screen->geometry();
  move(area.x() + (area.width() - kWidth) / 2, area.y() + (area.height() - outerHeight_) / 2);
}

void TDU3Rorevur::DealerLayout() {
  c_.DU3RorevurDealerManual1->setVisible(true);
  // The size comes before centring, because CentreOnScreen uses the height stored here. Pending
  // events are then processed before controls are shown or hidden.
  SetHeight(kDealerHeight, kDealerClientHeight);
  setWindowTitle(QStringLiteral("KV-58 DU3 Rorevur - Dealer mode"));
  CentreOnScreen();
  vcl::TApplication::ProcessMessages();
  c_.DB1->show();
  c_.DB2->show();
  c_.TB3->show();
  c_.CP1->hide();
}

void TDU3Rorevur::EndUserLayout() {
  // Sets the reverse of each visibility in DealerLayout; a control added to one of the two needs
  // its counterpart in the other, or it keeps the old mode's state after a switch.
  c_.DU3RorevurDealerManual1->setVisible(false);
  SetHeight(kEndUserHeight, kEndUserClientHeight);
  setWindowTitle(QStringLiteral("KV-58 DU3 Rorevur - End User mode"));
  CentreOnScreen();
  vcl::TApplication::ProcessMessages();
  c_.DB1->hide();
  c_.DB2->hide();
  c_.TB3->hide();
  c_.CP1->show();
}

void TDU3Rorevur::ModeLayout() {
  if (Dealer)
    DealerLayout();
  else
    EndUserLayout();
}

bool TDU3Rorevur::EnControls(bool Value, TBusyHolder Holder) {
  // False takes the window for Holder and switches the controls off; true switches them on and
  // gives it back. True works only for the current holder: while Transfer holds the window, a call
  // with true and Preview returns false and changes nothing. A caller that gets false for its
  // request must not start its work.
  if (Value ? !busy_.HeldBy(Holder) : !busy_.Acquire(Holder)) return false;
  // The workflows that show the progress panel take it and its status line;
  // the others (the start-up update check, a drive poll's stick intake, the
  // panels, the player) leave the last run's words standing.
  const bool usesPanel = Holder == TBusyHolder::Transfer || Holder == TBusyHolder::CustomerZipExport ||
                         Holder == TBusyHolder::CustomerZipImport;
  if (!Value && usesPanel) TakeProgressPanel();
  // The controls first, then the lock, so a close request that waited sees
  // the window as the holder left it.
  c_.DP1->setEnabled(Value);
  c_.CP1->setEnabled(Value);
  // These buttons are worked out afresh from the data instead of going back to their earlier
  // state, since the workflow may have changed the lists or the drive.
  c_.CB4->setEnabled(Value && CatalogueRowRemovable());
  c_.TB1->setEnabled(Value && TransferListHasRows() && USBDrive != '.');
  c_.TB3->setEnabled(Value && TransferListHasRows());
  c_.TI1->setEnabled(Value);
  c_.TI2->setEnabled(Value);
  if (Value) busy_.Release(Holder);
  return true;
}

void TDU3Rorevur::USBCBChange() {
  if (FLoading) return;
  const QChar drive = c_.USBCB->Drive();
  // A '.' stands for no drive; a letter is stored in upper case, so 'e' becomes 'E'.
  USBDrive = drive == QLatin1Char('.') ? '.' : static_cast<char>(drive.toUpper().toLatin1());
  if (USBDrive == '.') {
    c_.USBDriveLabel->SetCaption(QStringLiteral("No USB drive assigned!"));
    c_.USBLED->SetLEDOn(false);
  } else {
    // Both values go in with one arg() call. Chained calls would treat a "%1" or "%2" inside the
    // stick's label as a place to fill.
    c_.USBDriveLabel->SetCaption(
        QStringLiteral("Drive> %1, Label> %2").arg(QChar::fromLatin1(USBDrive), c_.USBCB->DriveLabel()));
    c_.USBLED->SetLEDOn(true);
  }
  FitCaptionBefore(c_.USBDriveLabel, c_.ALabel2);
  // A running workflow needs the letter (the transfer waits for the stick
  // to come back) but nothing else may change under it.
  if (busy_.Busy()) return;
  // Reached only with no workflow running; otherwise EnControls sets this button at release, using
  // the letter stored above.
  c_.TB1->setEnabled(TransferListHasRows() && USBDrive != '.');
  DriveChanged();
}

void TDU3Rorevur::SetProgressCaption(const QString& Caption) {
  c_.IPL1->setText(Caption);
  // Fitted again from the full-size face, so a short caption after a long one returns to its large
  // letters.
  FitLabel(c_.IPL1, ProgressFont());
}

void TDU3Rorevur::SetForceUpdate(const std::string& NewProg) {
  // Nothing is started here; FormClose opens the named file when the window closes.
  FForceUpdate = true;
  FNewProg = NewProg;
}

void TDU3Rorevur::closeEvent(QCloseEvent* e) {
  // The preview and the setup and unlock panels hold the window without
  // work under way: they give way to a close (unsaved settings and an
  // unsaved dealer code are dropped).
  const bool idleHolder = busy_.HeldBy(TBusyHolder::Preview) || busy_.HeldBy(TBusyHolder::SetupPanel) ||
                          busy_.HeldBy(TBusyHolder::Unlock);
  if (busy_.Busy() && !idleHolder) {
    // The workflow's clean-up runs first; the close follows its release.
    closeRequested_ = true;
    e->ignore();
    return;
  }
  if (busy_.HeldBy(TBusyHolder::Preview)) EnControls(true, TBusyHolder::Preview);
  // The panel is hidden before its hold is released, so the controls do not come back with the
  // panel still over them.
  if (busy_.HeldBy(TBusyHolder::SetupPanel)) {
    c_.SetupPanel->hide();
    EnControls(true, TBusyHolder::SetupPanel);
  }
  if (busy_.HeldBy(TBusyHolder::Unlock)) {
    c_.APP1->hide();
    c_.DCP1->hide();
    EnControls(true, TBusyHolder::Unlock);
  }
  closeRequested_ = false;
  FormClose();
  e->accept();
}

void TDU3Rorevur::FormClose() {
  // More than one close can arrive, for instance one that was queued by a release; the clean-up
  // and the opening of the installer happen once.
  if (closed_) return;
  closed_ = true;
  // The timer, the polling and the player are stopped before the grids lose their data, so none of
  // them calls a handler on a half-closed window.
  c_.Timer1->stop();
  c_.USBCB->SetPolling(false);
  c_.TMP1->Close();
  DetachGrids();
  // Needs both the flag and a file name. If the desktop does not take the file, this is logged and
  // the window closes all the same.
  if (FForceUpdate && !FNewProg.empty()) {
    const QString file = QString::fromStdString(RemoveTrailingPathDelimiters(DataDir) + "/" + FNewProg);
    if (!seams_.opener->Open(file))
      appcore::LogDetail("The installer could not be handed to the desktop: " + file.toStdString());
  }
}

void TDU3Rorevur::FormDestroy() {
  // Called by the destructor, so the grids are also detached when the window goes away without
  // ever having been closed.
  DragAcceptFiles(false);
  DetachGrids();
}

void TDU3Rorevur::dragEnterEvent(QDragEnterEvent* e) {
  // Any URL is enough to show the drop as possible; dropEvent sorts out the local files.
  if (!busy_.Busy() && !FStartClose && e->mimeData()->hasUrls())
    e->acceptProposedAction();
  else
    e->ignore();
}

void TDU3Rorevur::dropEvent(QDropEvent* e) {
  // Tested again because a workflow may have started since the drag entered. FInit is checked as
  // well, since before FormActivate the window is not ready for files.
  if (busy_.Busy() || FStartClose || FInit) {
    e->ignore();
    return;
  }
  QStringList files;
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  e->acceptProposedAction();
  vcl::Guard([&] { WMDropFiles(files); });
}
