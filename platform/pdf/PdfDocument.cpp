#include "platform/pdf/PdfDocument.h"

#include <poppler-annotation.h>
#include <poppler-link.h>
#include <poppler-qt6.h>

#include <QBuffer>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/os/Heap.h"
#include "platform/os/SafeWrite.h"
#include "platform/pdf/PdfBoxes.h"
#include "platform/pdf/PdfPassword.h"

namespace pdf {

struct TPdfDocument::TextIndex {
  QString text;
  std::vector<TPdfRectangle> boxes;  // one per character of text
};

namespace {

std::int64_t maxRenderPixels = std::int64_t{6736} * 9528;

// Bytes of one rendered band: well below glibc's 32 MiB limit of blocks it
// takes from the heap (larger ones are mapped afresh each time).
constexpr std::int64_t kBandBytes = 16 << 20;

// Memory of rendered pages, kept for the next rendering: a viewer holds the
// page it shows while it renders the next, so two buffers serve a page
// walk. The pool lives for the whole process (never destroyed, so an image
// released at exit finds it).
struct BufferPool {
  std::mutex lock;
  std::vector<std::pair<size_t, uchar*>> spare;  // size in bytes, memory
};
BufferPool& Pool() {
  static auto* pool = new BufferPool;
  return *pool;
}
constexpr size_t kPoolKeep = 2;
constexpr size_t kPoolGrain = size_t{8} << 20;
constexpr size_t kPoolLargest = size_t{256} << 20;

struct PooledBuffer {
  size_t size;
  uchar* data;
};

// Keeps the most recently released buffers; an older one makes room.
void ReleaseBuffer(void* info) {
  std::unique_ptr<PooledBuffer> b(static_cast<PooledBuffer*>(info));
  uchar* drop = b->data;
  if (b->size <= kPoolLargest) {
    BufferPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.spare.emplace_back(b->size, b->data);
    drop = nullptr;
    if (pool.spare.size() > kPoolKeep) {
      drop = pool.spare.front().second;
      pool.spare.erase(pool.spare.begin());
    }
  }
  std::free(drop);
}

// An RGB32 image of width x height on pooled memory (a spare buffer that is
// large enough, but not far larger than the need).
QImage PooledImage(int width, int height) {
  const size_t need = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  uchar* data = nullptr;
  size_t size = need;
  {
    BufferPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    for (auto it = pool.spare.begin(); it != pool.spare.end(); ++it) {
      if (it->first >= need && it->first <= 2 * need + kPoolGrain) {
        size = it->first;
        data = it->second;
        pool.spare.erase(it);
        break;
      }
    }
  }
  if (!data) {
    // Rounded up to 8 MiB, so pages of slightly different sizes (Letter and
    // A4) share the same buffers.
    size = (need + kPoolGrain - 1) / kPoolGrain * kPoolGrain;
    data = static_cast<uchar*>(std::malloc(size));
  }
  if (!data) throw EPdfError("There is not enough memory for a page of " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels");
  return QImage(data, width, height, width * 4, QImage::Format_RGB32, ReleaseBuffer, new PooledBuffer{size, data});
}

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

// Less than a point in either direction is no size: nothing of such a page
// can be seen, and fitting it into a view would zoom without bound.
bool HasSize(const QSizeF& size) { return size.width() >= 1 && size.height() >= 1; }

// poppler's unlock() returns true when it failed; the text is tried as the
// owner's password, then as the user's.
bool Unlock(Poppler::Document& doc, const std::string& password) {
  const QByteArray pw = QByteArray::fromStdString(password);
  return !password.empty() && (!doc.unlock(pw, QByteArray()) || !doc.unlock(QByteArray(), pw));
}

Poppler::Page::Rotation ToPoppler(TRotation r) {
  switch (r) {
    case ro90: return Poppler::Page::Rotate90;
    case ro180: return Poppler::Page::Rotate180;
    case ro270: return Poppler::Page::Rotate270;
    default: return Poppler::Page::Rotate0;
  }
}

bool Sideways(TRotation r) { return r == ro90 || r == ro270; }

// Poppler gives areas as fractions of the page, sometimes with a negative
// height; ours are in points with Left < Right and Top < Bottom.
TPdfRectangle FromNormalized(const QRectF& r, double w, double h) {
  const QRectF n = r.normalized();
  return {n.left() * w, n.top() * h, n.right() * w, n.bottom() * h};
}

TPdfRectangle FromPoints(const QRectF& r) {
  const QRectF n = r.normalized();
  return {n.left(), n.top(), n.right(), n.bottom()};
}

TAnnotationSubtype Subtype(const Poppler::Annotation& a) {
  using A = Poppler::Annotation;
  switch (a.subType()) {
    case A::AText:
      return static_cast<const Poppler::TextAnnotation&>(a).textType() == Poppler::TextAnnotation::InPlace
                 ? anFreeText
                 : anText;
    case A::ALine:
      return static_cast<const Poppler::LineAnnotation&>(a).lineType() == Poppler::LineAnnotation::Polyline
                 ? anPolyLine
                 : anLine;
    case A::AGeom:
      return static_cast<const Poppler::GeomAnnotation&>(a).geomType() == Poppler::GeomAnnotation::InscribedCircle
                 ? anCircle
                 : anSquare;
    case A::AHighlight:
      switch (static_cast<const Poppler::HighlightAnnotation&>(a).highlightType()) {
        case Poppler::HighlightAnnotation::Squiggly: return anSquiggly;
        case Poppler::HighlightAnnotation::Underline: return anUnderline;
        case Poppler::HighlightAnnotation::StrikeOut: return anStrikeOut;
        default: return anHighlight;
      }
    case A::AStamp: return anStamp;
    case A::AInk: return anInk;
    case A::ALink: return anLink;
    case A::ACaret: return anCaret;
    case A::AFileAttachment: return anFileAttachment;
    case A::ASound: return anSound;
    case A::AMovie: return anMovie;
    case A::AScreen: return anScreen;
    case A::AWidget: return anWidget;
    default: return anOther;
  }
}

void AddBookmarks(const QVector<Poppler::OutlineItem>& items, int pageCount, std::vector<TBookmark>& out) {
  for (const auto& item : items) {
    TBookmark b;
    b.Title = Utf8(item.name());
    if (auto dest = item.destination()) {
      const int p = dest->pageNumber();
      b.PageNumber = p >= 1 && p <= pageCount ? p : 0;
    }
    if (item.hasChildren()) AddBookmarks(item.children(), pageCount, b.Children);
    out.push_back(std::move(b));
  }
}

}  // namespace

std::vector<TUrlMatch> FindUrls(const QString& text) {
  // A run of URL characters after a scheme or "www.", or an e-mail address.
  static const QRegularExpression re(
      QStringLiteral("(?:https?://|www\\.)[A-Za-z0-9\\-._~:/?#\\[\\]@!$&'()*+,;=%]+"
                     "|[A-Za-z0-9._%+\\-]+@[A-Za-z0-9\\-]+(?:\\.[A-Za-z0-9\\-]+)+"),
      QRegularExpression::CaseInsensitiveOption);
  std::vector<TUrlMatch> out;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    QString s = m.captured();
    // Trailing punctuation belongs to the sentence, and a ")" only to a URL
    // that opened it.
    while (!s.isEmpty()) {
      const QChar c = s.back();
      if (QStringLiteral(".,;:!?'\"").contains(c)) {
        s.chop(1);
      } else if (c == ')' && s.count('(') < s.count(')')) {
        s.chop(1);
      } else {
        break;
      }
    }
    const bool email = !s.contains(QStringLiteral("://")) && !s.startsWith(QStringLiteral("www."), Qt::CaseInsensitive);
    if (s.isEmpty() || (!email && (s.endsWith(QStringLiteral("://")) || s.compare(QStringLiteral("www."), Qt::CaseInsensitive) == 0)))
      continue;
    QString url = s;
    if (email) {
      url = QStringLiteral("mailto:") + s;
    } else if (s.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)) {
      url = QStringLiteral("http://") + s;
    }
    out.push_back({static_cast<int>(m.capturedStart()), static_cast<int>(s.size()), url});
  }
  return out;
}

QRectF FitPage(double pageWidth, double pageHeight, const QRectF& area) {
  if (pageWidth <= 0 || pageHeight <= 0) return {area.center(), QSizeF()};
  const double scale = std::min(area.width() / pageWidth, area.height() / pageHeight);
  const double w = pageWidth * scale, h = pageHeight * scale;
  return {area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h};
}

TPdfDocument::TPdfDocument() {
  // Poppler's diagnostics about damaged files would only reach the console;
  // what matters reaches the caller as EPdfError.
  static const bool quiet = [] {
    Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
    // Each rendering allocates and frees bitmaps of megabytes (the bands
    // below stay under 32 MiB): zeroing fresh pages for each would cost
    // more than rendering itself.
    os::KeepFreedHeap();
    return true;
  }();
  (void)quiet;
}
TPdfDocument::~TPdfDocument() = default;

void TPdfDocument::Open(const std::string& fileName, const std::string& password) {
  OpenTrying(fileName, [&](int revision) { return PasswordTries(password, revision); });
}

void TPdfDocument::OpenTyped(const std::string& fileName, const QString& password) {
  OpenTrying(fileName, [&](int revision) { return PasswordTries(password, revision); });
}

void TPdfDocument::OpenTrying(const std::string& fileName,
                              const std::function<std::vector<std::string>(int revision)>& passwords) {
  Close();
  const std::string bytes = os::LoadFileBytes(fileName);
  if (bytes.empty()) throw EPdfError("The file is empty and holds no PDF document: " + fileName);
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
  if (!doc) throw EPdfError("The file is not a PDF document or is damaged: " + fileName);
  std::string password;
  if (doc->isLocked()) {
    // Only bytes that the file's encryption compares reach poppler.
    const std::vector<std::string> tries = passwords(EncryptionRevision(data));
    const auto opens = std::find_if(tries.begin(), tries.end(), [&](const std::string& p) { return Unlock(*doc, p); });
    if (opens == tries.end()) throw EPdfError(PasswordErrorText);
    password = *opens;
  }
  if (doc->numPages() < 1) throw EPdfError("The PDF document has no pages: " + fileName);
  doc->setRenderHint(Poppler::Document::Antialiasing);
  doc->setRenderHint(Poppler::Document::TextAntialiasing);
  doc_ = std::move(doc);
  data_ = std::move(data);
  password_ = password;
  fileName_ = fileName;
}

void TPdfDocument::Close() {
  text_.clear();
  mended_.reset();
  mendedData_.clear();
  mendedPages_.clear();
  mendTried_ = false;
  doc_.reset();
  data_.clear();
  password_.clear();
  fileName_.clear();
}

int TPdfDocument::PageCount() const { return doc_ ? doc_->numPages() : 0; }

void TPdfDocument::CheckPage(int page) const {
  if (!doc_) throw EPdfError("No PDF document is open");
  if (page < 1 || page > doc_->numPages())
    throw EPdfError("Page " + std::to_string(page) + " is not a page of the document (1 to " +
                    std::to_string(doc_->numPages()) + ")");
}

std::unique_ptr<Poppler::Page> TPdfDocument::LoadPage(int page) const {
  CheckPage(page);
  std::unique_ptr<Poppler::Page> p = doc_->page(page - 1);
  if (!p) throw EPdfError("Page " + std::to_string(page) + " of the document cannot be read");
  if (!HasSize(p->pageSizeF())) {
    MendBoxes();
    if (mendedPages_.count(page)) {
      if (auto m = mended_->page(page - 1)) return m;
    }
  }
  return p;
}

Poppler::Document& TPdfDocument::DocumentOf(int page) const { return mendedPages_.count(page) ? *mended_ : *doc_; }

void TPdfDocument::MendBoxes() const {
  if (mendTried_) return;
  mendTried_ = true;
  std::vector<int> pages;
  for (int i = 0; i < doc_->numPages(); ++i) {
    const auto p = doc_->page(i);
    if (p && !HasSize(p->pageSizeF())) pages.push_back(i + 1);
  }
  if (pages.empty()) return;
  QByteArray data = CropBoxesToMediaBoxes(data_, pages, doc_->numPages());
  if (data.isEmpty()) return;
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(data);
  if (!doc || (doc->isLocked() && !Unlock(*doc, password_)) || doc->numPages() != doc_->numPages()) return;
  for (int page : pages) {
    const auto p = doc->page(page - 1);
    if (p && HasSize(p->pageSizeF())) mendedPages_.insert(page);
  }
  doc->setRenderHint(Poppler::Document::Antialiasing);
  doc->setRenderHint(Poppler::Document::TextAntialiasing);
  mended_ = std::move(doc);
  mendedData_ = std::move(data);
}

QSizeF TPdfDocument::PageSize(int page) const {
  const QSizeF size = LoadPage(page)->pageSizeF();
  return HasSize(size) ? size : QSizeF(612, 792);
}

double TPdfDocument::PageWidth(int page) const { return PageSize(page).width(); }
double TPdfDocument::PageHeight(int page) const { return PageSize(page).height(); }
bool TPdfDocument::PageHasSize(int page) const { return HasSize(LoadPage(page)->pageSizeF()); }

std::int64_t TPdfDocument::MaxRenderPixels() { return maxRenderPixels; }
void TPdfDocument::SetMaxRenderPixels(std::int64_t value) { maxRenderPixels = value; }

QImage TPdfDocument::RenderPage(int page, int width, int height, TRotation rotation, TRenderOptions options,
                                const QColor& paper) const {
  return RenderBlock(page, width, height, QRect(0, 0, width, height), rotation, options, paper);
}

QImage TPdfDocument::RenderBlock(int page, int width, int height, const QRect& block, TRotation rotation,
                                 TRenderOptions options, const QColor& paper) const {
  const auto p = LoadPage(page);
  if (width < 1 || height < 1 || block.isEmpty()) throw EPdfError("A page cannot be rendered at an empty size");
  if (block.left() < 0 || block.top() < 0 || block.right() >= width || block.bottom() >= height)
    throw EPdfError("The block to render lies outside the page");
  if (std::int64_t{block.width()} * block.height() > maxRenderPixels)
    throw EPdfError("The page would be " + std::to_string(block.width()) + " x " + std::to_string(block.height()) +
                    " pixels, more than the " + std::to_string(maxRenderPixels) +
                    " pixels a page may have; choose a smaller zoom");
  const QSizeF size = p->pageSizeF();
  if (!HasSize(size)) {
    QImage blank(block.width(), block.height(), QImage::Format_RGB32);
    blank.fill(paper);
    return blank;
  }
  // The resolutions that make the rotated page exactly width x height.
  const double pw = Sideways(rotation) ? size.height() : size.width();
  const double ph = Sideways(rotation) ? size.width() : size.height();
  const double xres = 72.0 * width / pw, yres = 72.0 * height / ph;
  Poppler::Document& doc = DocumentOf(page);
  doc.setPaperColor(paper);
  doc.setRenderHint(Poppler::Document::HideAnnotations, !InSet(options, reAnnotations));
  const bool smooth = !InSet(options, reNoSmoothPath) && !InSet(options, reNoSmoothImage);
  doc.setRenderHint(Poppler::Document::Antialiasing, smooth);
  doc.setRenderHint(Poppler::Document::TextAntialiasing, !InSet(options, reNoSmoothText));
  // Poppler renders each call into a fresh bitmap of the slice's size.
  // Bitmaps above glibc's largest heap block (32 MiB) are mapped and zeroed
  // afresh by the kernel every time, which costs far more than rendering,
  // so a large page is rendered in bands below that size into one image
  // whose memory is reused from rendering to rendering. A page of one band
  // needs no such image: the renderer's own bitmap comes from the heap and
  // goes back to it, and copying it would only touch fresh memory, which on
  // a first page costs more than the rendering.
  const int bw = block.width(), bh = block.height();
  const int bandHeight = std::max(1, static_cast<int>(kBandBytes / (std::int64_t{bw} * 4)));
  QImage img;
  for (int y = 0; y < bh; y += bandHeight) {
    const int h = std::min(bandHeight, bh - y);
    QImage band = p->renderToImage(xres, yres, block.left(), block.top() + y, bw, h, ToPoppler(rotation));
    if (band.isNull()) throw EPdfError("Page " + std::to_string(page) + " could not be rendered");
    if (band.format() != QImage::Format_RGB32) band = band.convertToFormat(QImage::Format_RGB32);
    if (h == bh && band.width() == bw && band.height() == bh) {
      img = std::move(band);
      break;
    }
    if (img.isNull()) img = PooledImage(bw, bh);
    // Rounding in the renderer can leave a band a pixel short; the rest is
    // paper.
    const int rows = std::min(h, band.height()), cols = std::min(bw, band.width());
    for (int r = 0; r < h; ++r) {
      QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(y + r));
      if (r < rows) std::memcpy(out, band.constScanLine(r), static_cast<size_t>(cols) * 4);
      std::fill(out + (r < rows ? cols : 0), out + bw, paper.rgb());
    }
  }
  if (InSet(options, reGrayscale))
    img = img.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32);
  return img;
}

void TPdfDocument::RenderPage(QPainter& painter, int page, int left, int top, int width, int height,
                              TRotation rotation, TRenderOptions options) const {
  const auto p = LoadPage(page);
  const QSizeF size = p->pageSizeF();
  if (width < 1 || height < 1 || !HasSize(size)) return;
  const double pw = Sideways(rotation) ? size.height() : size.width();
  const double ph = Sideways(rotation) ? size.width() : size.height();
  Poppler::Document& doc = DocumentOf(page);
  doc.setRenderHint(Poppler::Document::HideAnnotations, !InSet(options, reAnnotations));
  doc.setRenderBackend(Poppler::Document::QPainterBackend);
  struct Restore {
    Poppler::Document& d;
    ~Restore() { d.setRenderBackend(Poppler::Document::SplashBackend); }
  } restore{doc};
  painter.save();
  // Poppler sets the painter's world transform outright, so the place goes
  // into the viewport, which it leaves alone.
  painter.setViewport(left, top, width, height);
  painter.setWindow(0, 0, width, height);
  const bool ok = p->renderToPainter(&painter, 72.0 * width / pw, 72.0 * height / ph, 0, 0, width, height,
                                     ToPoppler(rotation));
  painter.restore();
  if (!ok) throw EPdfError("Page " + std::to_string(page) + " could not be drawn");
}

QPoint TPdfDocument::PageToDevice(int page, double pageX, double pageY, int left, int top, int width, int height,
                                  TRotation rotation) const {
  const double pw = PageWidth(page), ph = PageHeight(page);
  double u = pageX / pw, v = pageY / ph;  // fractions of the unrotated page
  double fx = u, fy = v;
  switch (rotation) {
    case ro90: fx = 1 - v; fy = u; break;
    case ro180: fx = 1 - u; fy = 1 - v; break;
    case ro270: fx = v; fy = 1 - u; break;
    default: break;
  }
  return {left + static_cast<int>(std::nearbyint(fx * width)), top + static_cast<int>(std::nearbyint(fy * height))};
}

QPointF TPdfDocument::DeviceToPage(int page, int x, int y, int left, int top, int width, int height,
                                   TRotation rotation) const {
  const double pw = PageWidth(page), ph = PageHeight(page);
  const double fx = width > 0 ? double(x - left) / width : 0, fy = height > 0 ? double(y - top) / height : 0;
  double u = fx, v = fy;
  switch (rotation) {
    case ro90: u = fy; v = 1 - fx; break;
    case ro180: u = 1 - fx; v = 1 - fy; break;
    case ro270: u = 1 - fy; v = fx; break;
    default: break;
  }
  return {u * pw, v * ph};
}

const TPdfDocument::TextIndex& TPdfDocument::Index(int page) const {
  CheckPage(page);
  auto& slot = text_[page];
  if (slot) return *slot;
  auto index = std::make_unique<TextIndex>();
  const auto p = LoadPage(page);
  // A page of no size has nothing to read.
  const auto boxes = HasSize(p->pageSizeF()) ? p->textList() : std::vector<std::unique_ptr<Poppler::TextBox>>();
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Poppler::TextBox& w = *boxes[i];
    const QString t = w.text();
    for (int c = 0; c < t.size(); ++c) {
      index->text += t[c];
      index->boxes.push_back(FromPoints(w.charBoundingBox(c)));
    }
    const Poppler::TextBox* next = i + 1 < boxes.size() ? boxes[i + 1].get() : nullptr;
    if (next && w.nextWord() == next) {
      if (w.hasSpaceAfter()) {
        // The blank covers the gap between the two words.
        const QRectF a = w.boundingBox(), b = next->boundingBox();
        index->text += ' ';
        index->boxes.push_back({a.right(), std::min(a.top(), b.top()), std::max(a.right(), b.left()),
                                std::max(a.bottom(), b.bottom())});
      }
    } else {
      index->text += '\n';
      index->boxes.push_back({});
    }
  }
  slot = std::move(index);
  return *slot;
}

const QString& TPdfDocument::PageText(int page) const { return Index(page).text; }

TPdfRectangle TPdfDocument::GetCharacterRectangle(int page, int index) const {
  const TextIndex& t = Index(page);
  if (index < 0 || index >= static_cast<int>(t.boxes.size())) return {};
  return t.boxes[index];
}

std::string TPdfDocument::TextInRectangle(int page, const TPdfRectangle& r) const {
  const auto p = LoadPage(page);
  if (!HasSize(p->pageSizeF())) return {};
  return Utf8(p->text(QRectF(QPointF(r.Left, r.Top), QPointF(r.Right, r.Bottom)).normalized()));
}

std::vector<int> TPdfDocument::Find(int page, const QString& text) const {
  std::vector<int> out;
  if (text.isEmpty()) return out;
  const QString& t = PageText(page);
  for (qsizetype at = t.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
       at = t.indexOf(text, at + 1, Qt::CaseInsensitive))
    out.push_back(static_cast<int>(at));
  return out;
}

std::vector<TBookmark> TPdfDocument::Bookmarks() const {
  std::vector<TBookmark> out;
  if (doc_) AddBookmarks(doc_->outline(), doc_->numPages(), out);
  return out;
}

const TBookmark* TPdfDocument::FindBookmark(const std::vector<TBookmark>& bookmarks, const std::string& title) {
  for (const auto& b : bookmarks) {
    if (b.Title == title) return &b;
    if (const TBookmark* c = FindBookmark(b.Children, title)) return c;
  }
  return nullptr;
}

std::vector<TLinkAnnotation> TPdfDocument::LinkAnnotations(int page) const {
  const auto p = LoadPage(page);
  const QSizeF size = p->pageSizeF();
  std::vector<TLinkAnnotation> out;
  if (!HasSize(size)) return out;
  for (const auto& link : p->links()) {
    TLinkAnnotation a;
    a.Rectangle = FromNormalized(link->linkArea(), size.width(), size.height());
    if (link->linkType() == Poppler::Link::Goto) {
      const auto& go = static_cast<const Poppler::LinkGoto&>(*link);
      const int target = go.destination().pageNumber();
      if (!go.isExternal() && target >= 1 && target <= doc_->numPages()) {
        a.Action = laGoTo;
        a.PageNumber = target;
      }
    } else if (link->linkType() == Poppler::Link::Browse) {
      a.Action = laURI;
      a.Url = Utf8(static_cast<const Poppler::LinkBrowse&>(*link).url());
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<TPdfAnnotation> TPdfDocument::Annotations(int page) const {
  const auto p = LoadPage(page);
  const QSizeF size = p->pageSizeF();
  std::vector<TPdfAnnotation> out;
  if (!HasSize(size)) return out;
  for (const auto& a : p->annotations()) out.push_back({Subtype(*a), FromNormalized(a->boundary(), size.width(), size.height())});
  return out;
}

std::vector<TWebLink> TPdfDocument::WebLinks(int page) const {
  const TextIndex& t = Index(page);
  std::vector<TWebLink> out;
  for (const TUrlMatch& m : FindUrls(t.text)) {
    TWebLink link;
    link.Url = Utf8(m.Url);
    // One rectangle per line the URL spans: the union of its characters.
    TPdfRectangle cur;
    for (int i = m.Start; i < m.Start + m.Length; ++i) {
      const TPdfRectangle& b = t.boxes[i];
      if (b.IsEmpty()) {
        if (!cur.IsEmpty()) link.Rectangles.push_back(cur);
        cur = {};
        continue;
      }
      if (cur.IsEmpty()) {
        cur = b;
      } else {
        cur = {std::min(cur.Left, b.Left), std::min(cur.Top, b.Top), std::max(cur.Right, b.Right),
               std::max(cur.Bottom, b.Bottom)};
      }
    }
    if (!cur.IsEmpty()) link.Rectangles.push_back(cur);
    out.push_back(std::move(link));
  }
  return out;
}

std::string TPdfDocument::Info(const char* key) const { return doc_ ? Utf8(doc_->info(QString::fromLatin1(key))) : std::string(); }

std::string TPdfDocument::Date(const char* key) const {
  if (!doc_) return {};
  const QDateTime d = doc_->date(QString::fromLatin1(key));
  return d.isValid() ? Utf8(d.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))) : std::string();
}

std::string TPdfDocument::Author() const { return Info("Author"); }
std::string TPdfDocument::Title() const { return Info("Title"); }
std::string TPdfDocument::Subject() const { return Info("Subject"); }
std::string TPdfDocument::Keywords() const { return Info("Keywords"); }
std::string TPdfDocument::Creator() const { return Info("Creator"); }
std::string TPdfDocument::Producer() const { return Info("Producer"); }
std::string TPdfDocument::CreationDate() const { return Date("CreationDate"); }
std::string TPdfDocument::ModifiedDate() const { return Date("ModDate"); }

void TPdfDocument::SaveAs(const std::string& fileName) const {
  if (!doc_) throw EPdfError("No PDF document is open");
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  auto converter = doc_->pdfConverter();
  converter->setOutputDevice(&buffer);
  converter->setPDFOptions(Poppler::PDFConverter::WithChanges);
  if (!converter->convert() || bytes.isEmpty())
    throw EPdfError("The PDF document could not be written to " + fileName);
  os::SaveBytesToFileSafely(fileName, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace pdf
