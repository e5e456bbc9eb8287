// The viewer's own artwork: the five tool glyphs (drawn in code, registered
// in the bitmap loader, cached once per process) and the cursor shapes.
#include <QBitmap>
#include <QCursor>
#include <QPainter>
#include <QPolygon>
#include <array>

#include "pdfview/APDFV.h"
#include "platform/vcl/BitmapResources.h"

const char* const APDFVResNames[5] = {"PVPAN", "PVSNAPSHOT", "PVTEXTSEL", "PVFORMFILL", "PVBOOKMARK"};

namespace {

const QColor kKey(255, 0, 255);
const QColor kInk(0x30, 0x30, 0x38);
const QColor kSkin(0xF0, 0xC8, 0x98);
const QColor kBlue(0x28, 0x5A, 0xB4);
const QColor kLightBlue(0x78, 0xA8, 0xE8);
const QColor kPaper(0xFA, 0xFA, 0xEC);
const QColor kRed(0xC8, 0x28, 0x28);
const QColor kGray(0x80, 0x80, 0x88);

std::array<QImage, 5> glyphCache;
int glyphLoads = 0;

// Each glyph: 24 x 24, opaque on the key colour, no antialiasing, a
// margin of key all round (so the bottom-left pixel is the key).
QImage Glyph(int index) {
  QImage img(24, 24, QImage::Format_RGB32);
  img.fill(kKey);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(kInk);
  switch (index) {
    case 0:  // pan: an open hand
      p.setBrush(kSkin);
      for (int f = 0; f < 4; ++f) p.drawRect(6 + f * 3, 3 + (f == 0 || f == 3 ? 2 : 0), 2, 10);
      p.drawPolygon(QPolygon({QPoint(6, 12), QPoint(18, 12), QPoint(18, 17), QPoint(15, 21), QPoint(8, 21),
                              QPoint(3, 15), QPoint(4, 12)}));
      break;
    case 1:  // snapshot: a camera
      p.setBrush(kGray);
      p.drawRect(3, 7, 17, 12);
      p.drawRect(8, 4, 6, 3);
      p.setBrush(kLightBlue);
      p.drawEllipse(QPoint(11, 13), 4, 4);
      break;
    case 2:  // text selection: lines of text with an I-beam
      for (int y = 5; y <= 17; y += 4) p.fillRect(3, y, 12, 2, kGray);
      p.fillRect(17, 3, 5, 1, kInk);
      p.fillRect(19, 3, 1, 18, kInk);
      p.fillRect(17, 20, 5, 1, kInk);
      break;
    case 3:  // form fill: a field with a pen
      p.setBrush(kPaper);
      p.drawRect(2, 8, 19, 8);
      p.fillRect(4, 11, 8, 2, kBlue);
      p.setBrush(kRed);
      p.drawPolygon(QPolygon({QPoint(14, 14), QPoint(20, 3), QPoint(22, 4), QPoint(16, 15)}));
      break;
    case 4:  // bookmark: a ribbon over a page
      p.setBrush(kPaper);
      p.drawRect(4, 2, 15, 19);
      p.setBrush(kRed);
      p.drawPolygon(QPolygon({QPoint(9, 2), QPoint(15, 2), QPoint(15, 14), QPoint(12, 11), QPoint(9, 14)}));
      break;
  }
  p.end();
  for (int i = 0; i < 24; ++i) {
    img.setPixel(i, 0, kKey.rgb());
    img.setPixel(i, 23, kKey.rgb());
    img.setPixel(0, i, kKey.rgb());
    img.setPixel(23, i, kKey.rgb());
  }
  return img;
}

void RegisterGlyphs() {
  static const bool done = [] {
    for (int i = 0; i < 5; ++i) vcl::RegisterBitmapResource(APDFVResNames[i], [i] { return Glyph(i); });
    return true;
  }();
  (void)done;
}

QCursor PenCursor() {
  QPixmap pix(32, 32);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::white);
  p.drawPolygon(QPolygon({QPoint(1, 30), QPoint(3, 24), QPoint(22, 5), QPoint(26, 9), QPoint(7, 28)}));
  p.end();
  return QCursor(pix, 1, 30);
}

}  // namespace

QImage GetAPDFVGlyph(int index) {
  if (index < 0 || index > 4) return QImage();
  QImage& slot = glyphCache[index];
  if (slot.isNull()) {
    RegisterGlyphs();
    slot = vcl::LoadBitmapResource(APDFVResNames[index]);
    ++glyphLoads;
  }
  return slot.copy();
}

int APDFVGlyphLoads() { return glyphLoads; }

QCursor CursorOfStyle(TVCurStyle style) {
  switch (style) {
    case csArrowHelp: return Qt::WhatsThisCursor;
    case csBusy: return Qt::WaitCursor;
    case csCross: return Qt::CrossCursor;
    case csIBeam: return Qt::IBeamCursor;
    case csLinkHand: return Qt::OpenHandCursor;
    case csMove: return Qt::SizeAllCursor;
    case csNESW: return Qt::SizeBDiagCursor;
    case csNS: return Qt::SizeVerCursor;
    case csNWSE: return Qt::SizeFDiagCursor;
    case csPen: return PenCursor();
    case csSplitH: return Qt::SplitHCursor;
    case csSplitV: return Qt::SplitVCursor;
    case csUnavailable: return Qt::ForbiddenCursor;
    case csUp: return Qt::UpArrowCursor;
    case csWE: return Qt::SizeHorCursor;
    case csWorking: return Qt::BusyCursor;
    default: return Qt::ArrowCursor;
  }
}
