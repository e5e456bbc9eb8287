/*
 * Implements the glyph buttons: a speed button that can be flat, grouped or repeating, a push
 * button with caption and glyph, and a push button that counts down and clicks itself. Kind glyphs
 * come from bitmap resources through a cache shared by the process; MakeStateImages turns a glyph
 * into one image per button state, and the paint handlers pick one by the state's value. Speed
 * buttons with the same parent and group index release one another through Broadcast and
 * ButtonPressed. A TAction keeps a list of its buttons and has them read its values again through
 * ActionChanged. Cache and counter have no lock, so callers stay on one thread.
 */
#include "lib/controls/ABtn.h"

#include "lib/controls/AAccessible.h"

#include <QApplication>
#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QtWidgets/qdrawutil.h>
#include <algorithm>

#include "lib/controls/GlyphArt.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/BitmapResources.h"

using vcl::TCanvas;
using vcl::TColor;
using vcl::TPoint;
using vcl::TRect;

// Indexed by TABtnKind, like the captions and modal results below. A new kind needs an entry at
// the same place in all three tables.
const char* const ABtnResNames[ABtnKindCount] = {
    "", "ABPREVIOUS", "ABREWIND", "ABMINUS", "ABRECORD", "ABPLAY", "ABPAUSE", "ABSTOP", "ABEJECT", "ABPLUS",
    "ABFASTFORWARD", "ABNEXT", "ABOKAY", "ABYES", "ABCANCEL", "ABNO", "ABHELP", "ABINFO", "ABERROR", "ABABORT",
    "ABRETRY", "ABALL", "ABIGNORE", "ABCLOSE", "ABFIND", "ABFINDPLUS", "ABFINDMINUS", "ABFILENEW", "ABFILEOPEN",
    "ABFILESAVE", "ABFILESAVEAS", "ABFILECLOSE", "ABCUT", "ABCOPY", "ABPASTE", "ABUNDO", "ABREDO", "ABPRINT",
    "ABPRINTSETUP", "ABSETUP", "ABDROPDOWN"};

// The "&" marks the accelerator. TABtn::SetKind copies these texts into the caption and
// IsCaptionStored compares with them, so changing one also changes which captions count as the
// user's own.
const char* const ABtnCaptions[ABtnKindCount] = {
    "", "Previous", "Rewind", "Minus", "Record", "Play", "Pause", "Stop", "Eject", "Plus", "Fast Forward", "Next",
    "&OK", "&Yes", "&Cancel", "&No", "&Help", "I&nfo", "&Error", "A&bort", "&Retry", "&All", "&Ignore", "C&lose",
    "Find", "Find Next", "Find Previous", "New", "Open", "Save", "Save As...", "Close", "Cut", "Copy", "Paste",
    "Undo", "Redo", "Print", "Printer Setup", "Setup", "Select"};

// Parallel to the captions: entry 12, "&OK", gives 1 and entry 14, "&Cancel", gives 2. A 0 stands
// for kinds without a modal result.
const int ABtnModalResults[ABtnKindCount] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 6, 2, 7, 0, 0, 0, 3, 4,
                                             12, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const char* const ABtnSizeSuffixes[5] = {"S", "M", "L", "XL", "XXL"};

int BSizePixels(TBSize size) {
  static const int px[5] = {16, 24, 32, 48, 64};
  return px[size];
}

// The width a drop-down button reserves to the right of its glyph, five eighths of the glyph size:
// 20 pixels beside a glyph of 32.
int DropDownArrowWidth(TBSize size) {
  static const int px[5] = {10, 15, 20, 30, 40};
  return px[size];
}

namespace {

// The transparent colour of a joined glyph and arrow. CopyImg writes it over the key pixels of
// both parts, so the bottom left pixel of the result has it too and KeyOf finds it.
constexpr QRgb kComposite = 0xFF030303;

// The glyph cache: one image per size and kind, loaded on first use and held
// for the life of the process.
QImage ABtnGlyphs[5][ABtnKindCount];
int glyphLoads = 0;

// The bottom left pixel names the transparent colour. Alpha is forced to opaque so that the key
// compares equal with pixels treated the same way. The image must not be empty.
QRgb KeyOf(const QImage& img) { return img.pixel(0, img.height() - 1) | 0xFF000000; }

// QRgb holds red in the high colour byte, TColor in the low one: 0xFFFF8000 becomes 0x0080FF.
// ToRgb is the way back, with opaque alpha.
TColor ToColor(QRgb c) { return qRed(c) | qGreen(c) << 8 | qBlue(c) << 16; }
QRgb ToRgb(TColor c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Guards the tables and the cache against indexes without a glyph. The drop-down kind passes,
// since its resource is the arrow.
void RequireKind(TABtnKind kind) {
  if (kind <= bkCustom || kind > bkDropDown) throw EArgumentException("A custom button has no kind glyph");
}

}  // namespace

std::string ABtnResourceName(TABtnKind kind, TBSize size) {
  RequireKind(kind);
  return std::string(ABtnResNames[kind]) + ABtnSizeSuffixes[size];
}

QImage GetABtnGlyph(TABtnKind kind, TBSize size) {
  RequireKind(kind);
  QImage& entry = ABtnGlyphs[size][kind];
  // A null entry means not loaded yet. If a load yields a null image, the next request tries
  // again.
  if (entry.isNull()) {
    controls::RegisterGlyphArt();
    entry = vcl::LoadBitmapResource(ABtnResourceName(kind, size));
    ++glyphLoads;
  }
  // A deep copy, so a caller that paints on its glyph does not change the cached one.
  return entry.copy();
}

// Counts loads, not requests: a request answered from the cache leaves it unchanged, and
// DestroyLocals does not reset it.
int ABtnGlyphLoads() { return glyphLoads; }

// Only empties the cache. Buttons keep their own images, and a later GetABtnGlyph loads the glyph
// again.
void DestroyLocals() {
  for (auto& row : ABtnGlyphs)
    for (QImage& entry : row) entry = QImage();
}

// Image i belongs to the state with value i. The count must not exceed the five rows of kRule. An
// empty glyph gives an empty vector, which callers must test before they index it.
std::vector<QImage> MakeStateImages(const QImage& glyph, int count) {
  std::vector<QImage> out;
  if (glyph.isNull() || glyph.width() < 1 || glyph.height() < 1) return out;
  const QImage src = glyph.convertToFormat(QImage::Format_RGB32);
  const QRgb key = KeyOf(src);
  static const int kRule[5][2] = {{0, 10}, {1, 40}, {0, -10}, {0, 0}, {0, -10}};  // {gray?, percent}
  for (int i = 0; i < count; ++i) {
    QImage img(src.size(), QImage::Format_RGB32);
    for (int y = 0; y < src.height(); ++y) {
      const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
      QRgb* o = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < src.width(); ++x) {
        const QRgb c = in[x] | 0xFF000000;
        // Key pixels are copied untouched. If they were recoloured like the rest, they might no
        // longer match the key that MaskedPixmap reads from the state image.
        if (c == key) {
          o[x] = key;
          continue;
        }
        TColor v = ToColor(c);
        if (kRule[i][0]) v = ColorToGray(v);
        o[x] = ToRgb(ChangeColor(v, kRule[i][1]));
      }
    }
    out.push_back(std::move(img));
  }
  return out;
}

QPixmap MaskedPixmap(const QImage& stateImage) {
  QPixmap pm = QPixmap::fromImage(stateImage);
  // Each pixel of the key colour becomes transparent, also inside the drawing, so a glyph must not
  // use that colour for visible parts.
  pm.setMask(QBitmap::fromImage(stateImage.createMaskFromColor(KeyOf(stateImage), Qt::MaskInColor)));
  return pm;
}

// Sets the two parts side by side in an image as high as the glyph; a taller arrow is cut at the
// bottom. A 32 by 32 glyph and an arrow 20 wide give 52 by 32. Each part is read with its own key,
// so their transparent colours may differ.
QImage CopyImg(const QImage& glyph, const QImage& arrow) {
  QImage out(glyph.width() + arrow.width(), glyph.height(), QImage::Format_RGB32);
  out.fill(kComposite);
  auto place = [&](const QImage& part, int left) {
    const QImage src = part.convertToFormat(QImage::Format_RGB32);
    const QRgb key = KeyOf(src);
    for (int y = 0; y < std::min(src.height(), out.height()); ++y)
      for (int x = 0; x < src.width(); ++x) {
        const QRgb c = src.pixel(x, y) | 0xFF000000;
        out.setPixel(left + x, y, c == key ? kComposite : c == kComposite ? ToRgb(ChangeColor(0x030303, 1)) : c);
      }
  };
  place(glyph, 0);
  place(arrow, glyph.width());
  return out;
}

// Places glyph and text as one centred block. With a client area of 100 by 30, a 16 by 16 glyph on
// the left, text of 40 by 13 and no offset, the free width is 100 - 40 - 16 - 2 = 42. The glyph
// therefore starts at x 21 and the text at 21 + 16 + 2 = 39, ending at 79 with 21 pixels left
// over. Vertically each part is centred by itself, here at y 7 and 8.
void CalcButton(const QFont& font, const TRect& client, const QString& caption, TABtnLayout layout,
                TPoint& glyphPos, TRect& textBounds, TTextStyle textStyle, int textOffset, bool rightToLeft,
                QSize glyphSize) {
  glyphPos = {0, 0};
  textBounds = {0, 0, 1, 1};
  // Reading direction swaps left and right only; layouts with the glyph above or below the text
  // stay as they are.
  if (rightToLeft) {
    if (layout == blGlyphLeft)
      layout = blGlyphRight;
    else if (layout == blGlyphRight)
      layout = blGlyphLeft;
  }
  const int gw = glyphSize.isEmpty() ? 0 : glyphSize.width();
  const int gh = glyphSize.isEmpty() ? 0 : glyphSize.height();
  int tw = 0, th = 0;
  if (!caption.isEmpty()) {
    textBounds = vcl::MeasureText(font, caption, Qt::TextShowMnemonic | Qt::TextExpandTabs | Qt::AlignHCenter);
    tw = textBounds.Width();
    th = textBounds.Height();
  } else {
    textBounds = {0, 0, 0, 0};
  }
  int offset = textOffset;
  // These styles draw shifted copies on both sides of the text, so they need the offset twice.
  if (textStyle == tsRaised || textStyle == tsRecessed) offset *= 2;
  const int W = client.Width(), H = client.Height();
  int tx = 0, ty = 0;
  if (caption.isEmpty()) {
    glyphPos = {(W - gw) / 2, (H - gh) / 2};
  } else if (gw == 0 && gh == 0) {
    tx = (W - tw - offset) / 2;
    ty = (H - th - offset) / 2;
  } else {
    // The free space F halved (toward zero) leads; the other part follows
    // 2 pixels after the first.
    auto lineUp = [](int f, int firstSize, int& first, int& second) {
      first = f;
      second = f + firstSize + 2;
    };
    if (layout == blGlyphLeft || layout == blGlyphRight) {
      glyphPos.Y = (H - gh) / 2;
      ty = (H - th) / 2;
      const int f = (W - tw - gw - offset - 2) / 2;
      if (layout == blGlyphLeft)
        lineUp(f, gw, glyphPos.X, tx);
      else
        lineUp(f, tw, tx, glyphPos.X);
    } else {
      glyphPos.X = (W - gw) / 2;
      tx = (W - tw) / 2;
      const int g = (H - gh - th - offset - 2) / 2;
      if (layout == blGlyphTop)
        lineUp(g, gh, glyphPos.Y, ty);
      else
        lineUp(g, th, ty, glyphPos.Y);
    }
  }
  // Up to here positions count from the corner of the client area; now they move to the canvas.
  // Without a glyph its position is left alone, as there is nothing to draw.
  textBounds = TRect{tx, ty, tx + tw, ty + th}.Offset(client.Left, client.Top);
  if (gw != 0 || gh != 0) glyphPos = {glyphPos.X + client.Left, glyphPos.Y + client.Top};
}

// Builds the effect by drawing the same text several times, each pass moved diagonally by d
// pixels. Later passes cover earlier ones, so the text in its own colour has to come last.
void DrawBtnText(TCanvas& canvas, const QString& caption, const TRect& textBounds, TABtnState state,
                 TTextStyle textStyle, int textOffset, bool rightToLeft) {
  const int flags = Qt::TextShowMnemonic | Qt::TextExpandTabs | Qt::AlignHCenter | Qt::TextDontClip |
                    (rightToLeft ? Qt::AlignRight : 0);
  const TColor remembered = canvas.FontColor;
  auto pass = [&](TColor c, int d) {
    canvas.FontColor = c;
    canvas.DrawText(caption, textBounds.Offset(d, d), flags);
  };
  // A disabled caption ignores the text style: a white copy one pixel down and right lies under a
  // grey one. This path returns early and so must put the font colour back itself.
  if (state == bsDisabled) {
    pass(vcl::clWhite, 1);
    pass(vcl::clMedGray, 0);
    canvas.FontColor = remembered;
    return;
  }
  const int n = std::clamp(textOffset, 0, 2);
  if (n > 0) {
    const TColor white = vcl::clWhite, grey = vcl::clMedGray;
    switch (textStyle) {
      case tsRaised:
      case tsRecessed: {
        const TColor hi = textStyle == tsRaised ? white : grey, lo = textStyle == tsRaised ? grey : white;
        // For a raised text with offset 2 the passes are white at -2 and -1, then grey at 1 and 2.
        // Recessed swaps the two colours.
        pass(hi, -n);
        if (n == 2) {
          pass(hi, -1);
          pass(lo, 1);
        }
        pass(lo, n);
        break;
      }
      case tsHiLite:
        pass(white, -n);
        if (n == 2) pass(white, -1);
        break;
      case tsShadow:
        pass(grey, 1);
        if (n == 2) pass(grey, 2);
        break;
      case tsNormal: break;
    }
  }
  // Draws the face of the text and, by setting the remembered colour, also restores the canvas for
  // the caller.
  pass(remembered, 0);
}

// ---------------------------------------------------------------- TAction

void TAction::SetChecked(bool value) {
  // ButtonPressed and ActionChanged can lead back here while clients are being told. An unchanged
  // value ends that round trip, which is why the new value is stored before the loop.
  if (checked_ == value) return;
  checked_ = value;
  for (TASpeedBtn* b : clients_) b->ActionChanged();
}

void TAction::SetGroupIndex(int value) {
  if (groupIndex_ == value) return;
  groupIndex_ = value;
  for (TASpeedBtn* b : clients_) b->ActionChanged();
}

void TAction::Execute() {
  if (Enabled && OnExecute) OnExecute(this);
}

bool TASpeedBtnActionLink::IsCheckedLinked() const {
  // The button counts as linked while it still mirrors its action: same checked state, in a group,
  // and AllowAllUp set exactly when the action has no group. With action group 3 and AllowAllUp
  // on, the link is broken and SetChecked leaves the button alone.
  return action_.Checked() == client_.Down() && client_.GroupIndex() != 0 &&
         client_.AllowAllUp() == (action_.GroupIndex() == 0);
}

bool TASpeedBtnActionLink::IsGroupIndexLinked() const { return client_.GroupIndex() == action_.GroupIndex(); }

void TASpeedBtnActionLink::SetChecked(bool value) {
  if (IsCheckedLinked()) client_.SetDown(value);
}

void TASpeedBtnActionLink::SetGroupIndex(int value) {
  if (IsGroupIndexLinked()) client_.SetGroupIndex(value);
}

// ------------------------------------------------------------- TASpeedBtn

TASpeedBtn::TASpeedBtn(QWidget* parent) : QWidget(parent) {
  controls::InstallAccessibility();
  timer_.SetInterval(1000);
  timer_.SetOnTimer([this](TObject*) { Repeat(); });
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  resize(20, 20);
  // Comes after the resize because a custom button without a glyph takes the size of its white
  // placeholder from the widget. At 20 by 20 that is 16 by 16.
  SetFGlyph(QImage());
}

TASpeedBtn::~TASpeedBtn() {
  timer_.Stop(true);
  // Takes the button off its action's client list; otherwise the action would later call a
  // destroyed button.
  SetAction(nullptr);
}

void TASpeedBtn::SetKind(TABtnKind value) {
  if (value == kind_) return;
  // The glyph is fetched before any member changes, so a kind that GetABtnGlyph rejects leaves the
  // button as it was. The drop-down kind starts blank, since its own glyph is only the arrow that
  // CreateGlyphs adds.
  const QImage g = value == bkCustom || value == bkDropDown ? QImage() : GetABtnGlyph(value, bsize_);
  kind_ = value;
  autoSize_ = value != bkCustom;
  // SetFGlyph reads kind_ and autoSize_, so both must be set by now.
  SetFGlyph(g);
  update();
}

void TASpeedBtn::SetKindSize(TBSize value) {
  if (value == bsize_) return;
  bsize_ = value;
  if (kind_ == bkCustom) return;
  // A drop-down button's glyph must match its arrow's height: it starts
  // again from an empty glyph of the new size, as when the kind was set.
  SetFGlyph(kind_ == bkDropDown ? QImage() : GetABtnGlyph(kind_, bsize_));
  update();
}

void TASpeedBtn::SetGlyph(const QImage& value) {
  SetFGlyph(value);
  update();
}

void TASpeedBtn::SetFlat(bool value) {
  if (value == flat_) return;
  flat_ = value;
  // The flat look changes only the button's size: a drop-down button keeps
  // the tool glyph it was given.
  if (kind_ != bkCustom) SetFGlyph(kind_ == bkDropDown ? glyph_ : GetABtnGlyph(kind_, bsize_));
  update();
}

void TASpeedBtn::SetAutoSize(bool value) {
  // Only custom buttons have a choice here; SetKind turns automatic size on for the other kinds.
  if (kind_ != bkCustom || value == autoSize_) return;
  autoSize_ = value;
  if (!value) setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // The new size is not applied at once: the next StateImages call runs SetFGlyph again, which
  // sets the limits.
  update_ = true;
  update();
}

void TASpeedBtn::SetTransparent(bool value) {
  transparent_ = value;
  // A transparent button does not fill its whole area, so Qt has to paint what lies behind it
  // first.
  setAttribute(Qt::WA_OpaquePaintEvent, !value);
  update();
}

// Stores the glyph and derives the widget's size from it. A 32 by 32 drop-down glyph with its
// arrow of 20 makes 52 by 32, plus 4 for the border gives a minimum of 56 by 36, or 53 by 33 when
// flat. The state images are only marked stale here; StateImages builds them when they are needed.
void TASpeedBtn::SetFGlyph(const QImage& value) {
  gOffset_ = 0;
  int tw, th;
  if (kind_ != bkCustom) {
    tw = th = BSizePixels(bsize_);
    if (kind_ == bkDropDown) gOffset_ = DropDownArrowWidth(bsize_);
  } else {
    tw = std::max(16, width() - 4);
    th = std::max(16, height() - 4);
  }
  if (value.isNull() || value.width() < 1 || value.height() < 1) {
    glyph_ = QImage(tw, th, QImage::Format_RGB32);
    glyph_.fill(Qt::white);
  } else {
    glyph_ = value.convertToFormat(QImage::Format_RGB32);
  }
  gSize_ = QSize(glyph_.width() + gOffset_, glyph_.height());
  const int extra = flat_ ? 1 : 4;
  const QSize minimum = gSize_ + QSize(extra, extra);
  update_ = true;
  setMinimumSize(minimum);
  // An automatic size pins the widget to exactly the minimum. Otherwise it may only grow: a button
  // that is already larger keeps its size.
  if (autoSize_) {
    setMaximumSize(minimum);
    resize(minimum);
  } else {
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(std::max(width(), minimum.width()), std::max(height(), minimum.height()));
  }
}

void TASpeedBtn::CreateGlyphs() {
  // The arrow is joined before the state images are made, so it takes on the colours of each state
  // with the glyph.
  const QImage src = kind_ == bkDropDown ? CopyImg(glyph_, GetABtnGlyph(bkDropDown, bsize_)) : glyph_;
  images_ = MakeStateImages(src, 5);
}

const std::vector<QImage>& TASpeedBtn::StateImages() {
  if (update_) {
    // A copy is passed because SetFGlyph assigns to glyph_ while it still holds a reference to its
    // argument. It also sets update_ again, so the flag can be cleared only after both calls.
    SetFGlyph(QImage(glyph_));
    CreateGlyphs();
    update_ = false;
  }
  return images_;
}

void TASpeedBtn::SetState(TABtnState s, bool repaint) {
  if (s == state_) return;
  state_ = s;
  if (repaint) update();
}

void TASpeedBtn::paintEvent(QPaintEvent*) {
  // Must run before anything is measured, as it may change the widget's size, gSize_ and the
  // images used below.
  StateImages();
  if (isEnabled()) {
    // Painting brings the state into line with the enabled flag: a button enabled again returns to
    // its latched look if it is down in a group, and a disabled one also loses a drag in progress.
    if (state_ == bsDisabled) state_ = down_ && groupIndex_ != 0 ? bsExclusive : bsUp;
  } else {
    state_ = bsDisabled;
    dragging_ = false;
  }
  QPainter painter(this);
  TCanvas canvas(painter);
  canvas.Brush.Color = Color;
  const bool pressed = state_ == bsDown || state_ == bsExclusive || down_;
  const QPalette pal = palette();
  if (UseThemed) {
    QStyleOption opt;
    opt.initFrom(this);
    opt.rect = rect();
    if (pressed) opt.state |= QStyle::State_Sunken;
    if (mouseInControl_) opt.state |= QStyle::State_MouseOver;
    style()->drawPrimitive(flat_ ? QStyle::PE_PanelButtonTool : QStyle::PE_PanelButtonCommand, &opt, &painter,
                           this);
  } else if (flat_) {
    if (!transparent_) canvas.FillRect({0, 0, width(), height()});
  } else {
    qDrawWinButton(&painter, QRect(0, 0, width(), height()), pal, state_ == bsDown || down_,
                   transparent_ ? nullptr : &pal.brush(QPalette::Button));
    if (!transparent_) canvas.FillRect({2, 2, width() - 2, height() - 2});
  }
  const int gx = (width() - gSize_.width()) / 2, gy = (height() - gSize_.height()) / 2;
  if (!images_.empty()) {
    // A held and a latched button both use the bsDown image, moved by one pixel so that the glyph
    // seems to sink with the frame.
    if (pressed)
      canvas.Draw(gx + 1, gy + 1, MaskedPixmap(images_[bsDown]));
    else
      canvas.Draw(gx, gy, MaskedPixmap(images_[state_]));
  }
  if (TimeBtnState & tbFocusRect) {
    TRect r{2, 2, width() - 2, height() - 2};
    if (state_ == bsDown) r = r.Offset(1, 1);
    canvas.DrawFocusRect(r);
  }
}

bool TASpeedBtn::Inside(int x, int y) const { return x >= 0 && x < width() && y >= 0 && y <= height(); }

void TASpeedBtn::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && isEnabled()) {
    // A button that is already latched keeps its look, but dragging_ is still set so that the
    // release can toggle it.
    if (!down_) {
      SetState(bsDown, true);
      if (timed_ && (TimeBtnState & tbAllowTimer)) {
        // Repeat shortens the interval, so each new press has to restore the long first delay.
        timer_.SetInterval(1000);
        timer_.Start();
      }
    }
    dragging_ = true;
  }
  if (OnMouseDown) OnMouseDown(this, e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

void TASpeedBtn::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (dragging_) {
    TABtnState s;
    // While the button is held, leaving it shows it up and returning shows it down again. A
    // latched group button stays bsExclusive in both cases.
    if (Inside(p.x(), p.y()))
      s = down_ ? (groupIndex_ != 0 ? bsExclusive : bsEntered) : bsDown;
    else
      s = down_ ? (groupIndex_ != 0 ? bsExclusive : bsEntered) : bsUp;
    SetState(s, true);
  } else if (!mouseInControl_) {
    SyncHover();
    SetState(bsUp, false);
  }
  // The hover rule runs after every row: a hovering button that is not
  // down takes bsEntered, so with FocusOnMouseOver a move during a press
  // ends bsDown (and with it the repeat's clicks).
  if (mouseInControl_ && !down_ && mouseOverFocus_) state_ = bsEntered;
  if (OnMouseMove) OnMouseMove(this, p.x(), p.y());
}

void TASpeedBtn::mouseReleaseEvent(QMouseEvent* e) {
  // Stopped first, so that no repeat click can follow the release.
  timer_.Stop(true);
  const QPoint p = e->position().toPoint();
  const bool inside = Inside(p.x(), p.y());
  if (dragging_) {
    dragging_ = false;
    if (groupIndex_ == 0) {
      if (inside && state_ != bsDown && state_ != bsExclusive) {
        state_ = bsEntered;
      } else {
        state_ = bsUp;
        mouseInControl_ = false;
      }
      update();
    } else {
      if (inside) {
        const bool wasDown = down_;
        // This may have no effect: a button that is down in a group without AllowAllUp refuses to
        // go up, so clicking the chosen member again keeps it chosen.
        SetDown(!down_);
        if (!wasDown && down_) update();
      } else if (down_) {
        state_ = bsExclusive;
      }
      update();
    }
    if (inside) {
      // Runs when drag and state are settled, since the handler may do anything, such as show a
      // dialog. The pointer may be elsewhere afterwards, so the hover state is checked next.
      Click();
      SyncHover();
    }
  } else {
    state_ = down_ && groupIndex_ != 0 ? bsExclusive : mouseOverFocus_ ? bsEntered : bsUp;
    update();
  }
  if (OnMouseUp) OnMouseUp(this, e->button(), p.x(), p.y());
}

void TASpeedBtn::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt reports the second press of a fast pair as a double click. Treating it as a press keeps
  // rapid clicking from losing every other click.
  if (e->button() == Qt::LeftButton && down_ && OnDblClick) OnDblClick(this);
  else mousePressEvent(e);
}

void TASpeedBtn::Click() {
  if (action_) action_->Execute();
  if (OnClick) OnClick(this);
}

// Timer handler of a held button. The first tick comes after 1000 ms and sets the interval to 20,
// so the clicks fall at about 1000, 1020 and 1040 ms. With the pointer dragged off, the state is
// not bsDown: the timer runs on without clicking and the clicks resume when the pointer returns.
void TASpeedBtn::Repeat() {
  timer_.Stop(true);
  if (!timed_) return;
  if (timer_.Interval() == 1000) timer_.SetInterval(20);
  timer_.Start();
  if (state_ == bsDown && dragging_) {
    try {
      Click();
    } catch (...) {
      // A failing handler ends the repeat; otherwise the same error would come back 50 times a
      // second.
      timer_.Stop(true);
      throw;
    }
  }
}

void TASpeedBtn::enterEvent(QEnterEvent*) {
  if (!mouseOverFocus_) return;
  const bool enabled = isEnabled();
  const bool capture = QWidget::mouseGrabber() != nullptr;
  if ((flat_ && enabled && !mouseInControl_ && !capture) || (!flat_ && enabled && !mouseInControl_)) {
    state_ = bsEntered;
    mouseInControl_ = true;
    update();
  }
  if (OnMouseEnter) OnMouseEnter(this);
}

void TASpeedBtn::leaveEvent(QEvent*) {
  if (!mouseOverFocus_) return;
  if (mouseInControl_ && isEnabled() && (!flat_ || !dragging_)) {
    // A latched button or one being dragged keeps its state, because the release handler still
    // needs it.
    if (!down_ && !dragging_) state_ = bsUp;
    mouseInControl_ = false;
    update();
  }
  if (OnMouseLeave) OnMouseLeave(this);
}

// Makes up for enter and leave events that a flat button missed, for example while a click handler
// ran. It compares the real cursor position with the hover flag and calls the missing handler
// itself. The positions in the made-up events are empty because the handlers do not read them.
void TASpeedBtn::SyncHover() {
  if (!flat_ || !isEnabled()) return;
  const bool over = rect().contains(mapFromGlobal(QCursor::pos()));
  if (over && !mouseInControl_) {
    QEnterEvent ev{QPointF(), QPointF(), QPointF()};
    enterEvent(&ev);
  } else if (!over && mouseInControl_) {
    QEvent ev(QEvent::Leave);
    leaveEvent(&ev);
  }
}

void TASpeedBtn::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) {
    if (isEnabled())
      state_ = mouseInControl_ && mouseOverFocus_ ? bsEntered : bsUp;
    else
      state_ = down_ ? bsDown : bsDisabled;
    SyncHover();
    update();
  } else if (e->type() == QEvent::PaletteChange) {
    update_ = true;
  }
  QWidget::changeEvent(e);
}

void TASpeedBtn::SetFocusOnMouseOver(bool value) {
  mouseOverFocus_ = value;
  if (!value && isEnabled() && !down_ && state_ != bsDown) SetState(bsUp, true);
}

void TASpeedBtn::SetDown(bool value) {
  // Without a group a button cannot stay down, so a request for down turns into one for up.
  if (groupIndex_ == 0) value = false;
  if (value == down_) return;
  // The user cannot release the last pressed member of such a group. ButtonPressed gets round this
  // by writing down_ directly when another member goes down.
  if (down_ && !allowAllUp_) return;
  down_ = value;
  if (value) {
    if (state_ == bsUp) update();
    state_ = groupIndex_ != 0 ? bsExclusive : bsEntered;
    // down_ has to be set already, as the other members read it from the sender to decide whether
    // to go up.
    Broadcast();
  } else {
    state_ = mouseInControl_ ? bsEntered : bsUp;
    update();
  }
}

void TASpeedBtn::SetGroupIndex(int value) {
  if (groupIndex_ == value) return;
  groupIndex_ = value;
  // Tells the new group: if this button is down, a member that is down there goes up, and the
  // members take over its AllowAllUp.
  Broadcast();
}

void TASpeedBtn::SetAllowAllUp(bool value) {
  if (allowAllUp_ == value) return;
  allowAllUp_ = value;
  Broadcast();
}

void TASpeedBtn::Broadcast() {
  if (groupIndex_ == 0 || parentWidget() == nullptr) return;
  // A group spans only the direct children of one parent, so the same index on another panel is a
  // separate group. The sender gets the call too.
  for (TASpeedBtn* b : parentWidget()->findChildren<TASpeedBtn*>(Qt::FindDirectChildrenOnly))
    b->ButtonPressed(groupIndex_, this);
}

// Reaction to a change in the group. If A is down and B goes down, A releases itself and unchecks
// its action. AllowAllUp is copied from the sender in any case, which keeps the setting equal
// throughout the group.
void TASpeedBtn::ButtonPressed(int group, TASpeedBtn* sender) {
  if (group != groupIndex_) return;
  if (sender != this && sender->down_ && down_) {
    down_ = false;
    state_ = bsUp;
    // down_ is already false, so when the action calls back into ActionChanged, button and action
    // agree and nothing more happens.
    if (action_) action_->SetChecked(false);
    update();
  }
  allowAllUp_ = sender->allowAllUp_;
}

void TASpeedBtn::SetAction(TAction* action) {
  // Leaves the old action's list before joining the new one, so a button is never listed with an
  // action it no longer has.
  if (action_) std::erase(action_->clients_, this);
  action_ = action;
  if (!action_) return;
  action_->clients_.push_back(this);
  if (groupIndex_ == 0 || groupIndex_ == action_->GroupIndex()) groupIndex_ = action_->GroupIndex();
  if (glyph_.isNull() || (kind_ == bkCustom && action_->Images && action_->ImageIndex >= 0 &&
                          action_->ImageIndex < static_cast<int>(action_->Images->size()))) {
    if (action_->Images && action_->ImageIndex >= 0 &&
        action_->ImageIndex < static_cast<int>(action_->Images->size())) {
      const QImage& src = (*action_->Images)[action_->ImageIndex];
      QImage g(src.size(), QImage::Format_RGB32);
      // Speed button glyphs have no alpha, only a key colour. Where the source image is
      // transparent this magenta stays, and if the bottom left pixel is such a place, KeyOf takes
      // magenta as the key.
      g.fill(QColor(255, 0, 255));
      // The temporary painter ends with this statement, so the image is finished before SetGlyph
      // reads it.
      QPainter(&g).drawImage(0, 0, src);
      SetGlyph(g);
    }
  }
  ActionChanged();
}

void TASpeedBtn::ActionChanged() {
  if (!action_) return;
  TASpeedBtnActionLink link(*this, *action_);
  setEnabled(action_->Enabled);
  vcl::SetHint(this, action_->Hint);
  if (groupIndex_ != action_->GroupIndex()) groupIndex_ = action_->GroupIndex();
  if (groupIndex_ != 0 && down_ != action_->Checked()) {
    const bool all = allowAllUp_;
    allowAllUp_ = true;  // the action decides; a checked group member may go up
    SetDown(action_->Checked());
    allowAllUp_ = all;
  }
}

TATimedSpeedBtn::TATimedSpeedBtn(QWidget* parent) : TASpeedBtn(parent) { SetTimed(true); }

TATimedSpeedBtn::~TATimedSpeedBtn() { SetTimed(false); }

// ------------------------------------------------------------------ TABtn

TABtn::TABtn(QWidget* parent) : vcl::TButton(parent) {
  QFont f = font();
  f.setBold(true);
  setFont(f);
  state_ = isEnabled() ? bsUp : bsDisabled;
  resize(75, 25);
}

void TABtn::SetKind(TABtnKind value) {
  if (value == bkDropDown) throw EArgumentException("A push button cannot be a drop-down button");
  if (value == kind_) return;
  kind_ = value;
  // Going back to custom keeps the caption, glyph and modal result of the former kind as a
  // starting point.
  if (value == bkCustom) {
    update();
    return;
  }
  SetDefault(value == bkOK || value == bkYes);
  SetCancel(value == bkCancel || value == bkNo);
  // While a form loads, a caption that is already set wins over the kind's text, whichever of the
  // two properties is read first.
  if (!(Loading() && !Caption().isEmpty())) SetCaption(QString::fromUtf8(ABtnCaptions[value]));
  SetModalResult(ABtnModalResults[value]);
  SetGlyph(GetABtnGlyph(value, bsize_));
}

void TABtn::SetKindSize(TBSize value) {
  if (value == bsize_) return;
  bsize_ = value;
  if (kind_ != bkCustom) SetGlyph(GetABtnGlyph(kind_, bsize_));
}

void TABtn::SetGlyph(const QImage& value) {
  glyph_ = value.isNull() ? QImage() : value.convertToFormat(QImage::Format_RGB32);
  // Glyph size plus 4 for each TBSize, as in 32 + 4 = 36.
  static const int kMin[5] = {20, 28, 36, 52, 68};
  int mw, mh;
  if (kind_ != bkCustom) {
    mw = mh = kMin[bsize_];
  } else if (glyph_.isNull()) {
    mw = mh = 16;
  } else {
    mw = glyph_.width();
    mh = glyph_.height();
  }
  // Only ever enlarges the button. One of 75 by 25 that gets a 24 pixel kind glyph needs 29 and
  // becomes 75 by 29.
  if (width() < mw + 1 || height() < mh + 1) resize(std::max(width(), mw + 1), std::max(height(), mh + 1));
  Rebuild();
}

void TABtn::Rebuild() {
  // Four images are enough, as paintEvent uses only up, down, entered and disabled; a push button
  // is never latched. Without a glyph the list is empty and paintEvent draws text alone.
  images_ = MakeStateImages(glyph_, 4);
  update();
}

void TABtn::SetGlyphLayout(TABtnLayout value) {
  layout_ = value;
  update();
}

void TABtn::SetTextOffset(int value) {
  offset_ = std::clamp(value, 0, 2);
  update();
}

void TABtn::SetTextStyle(TTextStyle value) {
  textStyle_ = value;
  update();
}

// A caption equal to the kind's text need not be saved, because SetKind produces it again.
bool TABtn::IsCaptionStored() const { return kind_ == bkCustom || Caption() != QString::fromUtf8(ABtnCaptions[kind_]); }

void TABtn::Click() {
  // A Close button closes its window and a Help button with a help context opens that topic; both
  // return without the inherited Click. A Close button that is itself the window, or a Help button
  // whose context is 0, acts like an ordinary button.
  if (kind_ == bkClose) {
    if (QWidget* form = window(); form != this) {
      form->close();
      return;
    }
  }
  if (kind_ == bkHelp) {
    if (const int context = vcl::FindHelpContext(this); context != 0) {
      if (vcl::TApplication* app = vcl::TApplication::Instance()) app->HelpContext(context);
      return;
    }
  }
  vcl::TButton::Click();
}

// Offers the current size, so a layout starts from the size set by hand or by SetGlyph rather than
// one computed from the caption.
QSize TABtn::sizeHint() const { return size(); }

void TABtn::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TCanvas canvas(painter);
  canvas.Font = font();
  canvas.FontColor = vcl::clBtnText;
  const bool down = isDown();
  const bool focused = hasFocus();
  const bool isFocused = IsFocused();
  // Pressed goes before hover, and the next line puts disabled before both. The result indexes
  // images_.
  state_ = down ? bsDown : mouseInControl_ ? bsEntered : bsUp;
  if (!isEnabled()) state_ = bsDisabled;
  const TRect content = Themed() ? PaintThemedFrame(painter, down, focused) : PaintClassicFrame(canvas, down, focused);
  TPoint gp;
  TRect tb;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QSize gs = images_.empty() ? QSize() : glyph_.size();
  CalcButton(font(), content, text(), layout_, gp, tb, textStyle_, offset_, rtl, gs);
  if (!images_.empty()) {
    const QPixmap image = MaskedPixmap(images_[state_]);
    if (Themed())
      style()->drawItemPixmap(&painter, QRect(QPoint(gp.X, gp.Y), image.size()), Qt::AlignCenter, image);
    else
      canvas.Draw(gp.X, gp.Y, image);
  }
  DrawBtnText(canvas, text(), tb, state_, textStyle_, offset_, rtl);
  if (isFocused && focused) {
    if (Themed()) {
      QStyleOptionFocusRect opt;
      opt.initFrom(this);
      opt.rect = vcl::ToQRect(content);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &painter, this);
    } else {
      canvas.DrawFocusRect({4, 4, width() - 4, height() - 4});
    }
  }
}

bool TABtn::Themed() const { return Style != bsWin31 && vcl::VisualStyleActive(this); }

// Draws the frame and returns the area for glyph and text. For a default button of 75 by 25 that
// is (1, 1, 74, 24), and (2, 2, 75, 25) while pressed, so the content moves with the frame.
TRect TABtn::PaintClassicFrame(TCanvas& canvas, bool down, bool focused) {
  const bool isFocused = IsFocused();
  TRect r{0, 0, width(), height()};
  if (isFocused || focused) {
    canvas.Brush.Clear = true;
    canvas.Pen.Color = vcl::clWindowFrame;
    canvas.Rectangle(r);
    canvas.Brush.Clear = false;
    r = r.Inflate(-1, -1);
  }
  if (down) {
    canvas.Pen.Color = vcl::clBtnShadow;
    canvas.Brush.Color = vcl::clBtnFace;
    canvas.Rectangle(r);
  } else {
    const QPalette pal = palette();
    qDrawWinButton(&canvas.Painter(), vcl::ToQRect(r), pal, false, &pal.brush(QPalette::Button));
  }
  TRect content = isFocused ? TRect{1, 1, width() - 1, height() - 1} : TRect{0, 0, width(), height()};
  return down ? content.Offset(1, 1) : content;
}

// The push-button element: disabled, pressed, hot, defaulted or normal; the
// content rectangle is the style's, moved by (1, 1) while pressed.
TRect TABtn::PaintThemedFrame(QPainter& painter, bool down, bool focused) {
  QStyleOptionButton opt;
  opt.initFrom(this);
  opt.rect = rect();
  // initFrom has filled in hover and focus from the widget. They are cleared and set again from
  // mouseInControl_ and the argument, so the frame agrees with the glyph's state.
  opt.state &= ~(QStyle::State_MouseOver | QStyle::State_HasFocus);
  if (down) opt.state |= QStyle::State_Sunken;
  else opt.state |= QStyle::State_Raised;
  if (isEnabled() && mouseInControl_) opt.state |= QStyle::State_MouseOver;
  if (focused) opt.state |= QStyle::State_HasFocus;
  if (IsFocused() || focused) opt.features |= QStyleOptionButton::DefaultButton;
  style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &painter, this);
  const TRect content = vcl::FromQRect(style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this));
  return down ? content.Offset(1, 1) : content;
}

void TABtn::enterEvent(QEnterEvent* e) {
  if (OnMouseEnter) OnMouseEnter(this);
  if (isEnabled() && !mouseInControl_) {
    mouseInControl_ = true;
    state_ = bsEntered;
    update();
  }
  vcl::TButton::enterEvent(e);
}

void TABtn::leaveEvent(QEvent* e) {
  if (OnMouseLeave) OnMouseLeave(this);
  if (isEnabled() && mouseInControl_) {
    mouseInControl_ = false;
    state_ = bsUp;
    update();
  }
  vcl::TButton::leaveEvent(e);
}

void TABtn::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange || e->type() == QEvent::FontChange) update();
  if (e->type() == QEvent::PaletteChange) Rebuild();
  vcl::TButton::changeEvent(e);
}

// ------------------------------------------------------------- TATimedBtn

TATimedBtn::TATimedBtn(QWidget* parent) : TABtn(parent) {
  // The timer fires once per start; Tick starts it again for each further second.
  timer_.AutoDisable = true;
  timer_.SetOnTimer([this](TObject*) { Tick(); });
}

void TATimedBtn::SetTimed(bool value) {
  timed_ = value;
  if (!value || !isEnabled()) return;
  // The caption is remembered only the first time. Later it carries the counter, and taking it
  // again would give "OK - 5 - 5".
  if (text_.isEmpty()) text_ = Caption();
  if (text_.isEmpty()) text_ = QStringLiteral(" ");
  // Below one second counts as one: the count must reach 0 to click.
  time_ = std::max<int64_t>(timedSec_, 1) - 1;
  UpdateCaption();
  timer_.SetInterval(1000);
  timer_.Start();
}

// Five seconds start with time_ at 4 and the caption "OK - 5". Four ticks count down to "OK - 1"
// with time_ at 0, and the fifth clicks. The timer is not started again then, so there is one
// click per countdown.
void TATimedBtn::Tick() {
  if (time_ == 0) {
    click();
    return;
  }
  --time_;
  timer_.Start();
  UpdateCaption();
}

void TATimedBtn::UpdateCaption() {
  if (text_.isEmpty()) return;
  QString c = text_ + " - " + QString::number(time_ + 1);
  if (text_ == " ") c += ' ';
  SetCaption(c);
}
