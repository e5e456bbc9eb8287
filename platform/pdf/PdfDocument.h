// Our PDF document: one open PDF file over poppler-qt6, with what the
// viewer needs of it. There is no current page: every call names its page
// (1-based), so searching or printing one page never changes what another
// caller renders.
//
// Page coordinates ("page units") are points from the top-left corner of the
// page as it shows unrotated, y growing downwards; a TPdfRectangle has
// Left < Right and Top < Bottom. Device coordinates are pixels of a
// rendering of a given size and rotation (clockwise), placed at (left, top).
//
// A page shows its crop box clipped to its media box, as `pdftoppm
// -cropbox` does. When that leaves nothing (a crop box that is empty or
// lies outside the media box) the page shows its media box, as pdftoppm
// does by default (PdfBoxes.h). A page left with less than a point in
// either direction has no size: it counts as an empty Letter page (612 x
// 792 points) without text or links, and PageHasSize tells it apart.
//
// The file is read whole through platform/os and never written; SaveAs
// and PrintToPdfFile write a new file through the safe-write helper.
//
// Ownership: the document owns poppler's objects and its per-page text
// index. Threads: one thread at a time (the user-interface thread).
// Failure: EPdfError with a clear message: exactly "Password required or
// incorrect password" for a missing or wrong password; a page number out of
// range, a rendering above the pixel budget, a file that is not a PDF, a
// failed save. Reading the file raises platform/os's EInOutError classes.
#pragma once

#include <QColor>
#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

class QPainter;
namespace Poppler {
class Document;
class Page;
}  // namespace Poppler

namespace pdf {

class EPdfError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* PasswordErrorText = "Password required or incorrect password";

// Clockwise rotations of the rendering.
enum TRotation { ro0, ro90, ro180, ro270 };

// Render options; a TRenderOptions is a set of them (bit 1 << option). Only
// reAnnotations (draw annotations), reGrayscale and the three no-smooth
// options change poppler's output; the others are accepted and ignored.
enum TRenderOption {
  reAnnotations, reLcd, reNoNativeText, reGrayscale, reDebugInfo, reNoCatchException, reLimitCache,
  reHalftone, rePrinting, reReverseByteOrder, reNoSmoothText, reNoSmoothImage, reNoSmoothPath
};
using TRenderOptions = std::uint16_t;
constexpr TRenderOptions RenderSet(TRenderOption o) { return static_cast<TRenderOptions>(1u << o); }
constexpr bool InSet(TRenderOptions set, TRenderOption o) { return (set & RenderSet(o)) != 0; }

struct TPdfRectangle {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TPdfRectangle&, const TPdfRectangle&) = default;
};

struct TBookmark {
  std::string Title;
  int PageNumber = 0;  // 0: no destination in this document
  std::vector<TBookmark> Children;
};

// laNone stands for a link without an action or with one of no known kind.
enum TLinkAction { laNone, laGoTo, laURI };

struct TLinkAnnotation {
  TPdfRectangle Rectangle;
  TLinkAction Action = laNone;
  int PageNumber = 0;  // destination page of a /Dest or GoTo link, else 0
  std::string Url;     // target of a URI link
};

// Annotation subtypes, as PDF names them; anOther for the rest.
enum TAnnotationSubtype {
  anOther, anText, anLink, anFreeText, anLine, anSquare, anCircle, anPolygon, anPolyLine, anHighlight,
  anUnderline, anSquiggly, anStrikeOut, anStamp, anCaret, anInk, anPopup, anFileAttachment, anSound,
  anMovie, anWidget, anScreen
};

struct TPdfAnnotation {
  TAnnotationSubtype Subtype = anOther;
  TPdfRectangle Rectangle;
};

// A URL found in the page text, with the boxes of its characters merged by
// line.
struct TWebLink {
  std::string Url;
  std::vector<TPdfRectangle> Rectangles;
};

// A URL in plain text: where it starts, how long it is, and the address to
// open ("www." gains "http://", an e-mail address "mailto:").
struct TUrlMatch {
  int Start = 0;
  int Length = 0;
  QString Url;
};
// Where a page of pageWidth x pageHeight goes in `area`: as large as fits
// with its aspect kept, centred (all in one unit).
QRectF FitPage(double pageWidth, double pageHeight, const QRectF& area);

// Finds http://, https:// and www. addresses and e-mail addresses. Trailing
// punctuation (".,;:!?'\")") is not part of a URL, unless a "(" inside it
// opened the closing parenthesis.
std::vector<TUrlMatch> FindUrls(const QString& text);

class TPdfDocument {
 public:
  TPdfDocument();
  ~TPdfDocument();
  TPdfDocument(const TPdfDocument&) = delete;
  TPdfDocument& operator=(const TPdfDocument&) = delete;

  // Opens `fileName` (closing what was open). A document that needs a
  // password opens only with the right user or owner password, given in
  // the bytes the encryption compares; bytes past what it compares are
  // cut off (127 for AES-256, 32 for the older), and a password with a
  // zero byte in what remains opens nothing. On failure nothing is open.
  void Open(const std::string& fileName, const std::string& password = {});
  // Opens `fileName` with a password as the user typed it, of any length.
  // The newest encryption (AES-256) compares it prepared with SASLprep in
  // UTF-8, cut to 127 bytes; the older (RC4, AES-128) its first 32 bytes
  // in PDFDocEncoding, whose letters are Latin-1's: the text is tried in
  // UTF-8, then in PDFDocEncoding and in Latin-1 where it has those bytes
  // (PdfPassword.h).
  void OpenTyped(const std::string& fileName, const QString& password);
  void Close();
  bool Active() const { return doc_ != nullptr; }
  const std::string& FileName() const { return fileName_; }

  int PageCount() const;
  // Size of a page in page units (points), as it shows unrotated.
  double PageWidth(int page) const;
  double PageHeight(int page) const;
  // False for a page of no size (see above).
  bool PageHasSize(int page) const;

  // Renders page `page` whole into a width x height image (RGB32) on
  // `paper`, antialiased as pdftoppm renders. Width and height are of the
  // rotated picture. Refuses (EPdfError) a size that is not positive or
  // whose pixel count exceeds MaxRenderPixels().
  QImage RenderPage(int page, int width, int height, TRotation rotation, TRenderOptions options,
                    const QColor& paper = Qt::white) const;
  // Renders only `block` (pixels) of a width x height rendering as above;
  // the pixel budget applies to the block.
  QImage RenderBlock(int page, int width, int height, const QRect& block, TRotation rotation,
                     TRenderOptions options, const QColor& paper = Qt::white) const;
  // Draws page `page` as vectors onto `painter` into the rectangle (left,
  // top, width, height) (printing); the painter's viewport and window are
  // set for the call. Poppler draws glyphs as outlines here.
  void RenderPage(QPainter& painter, int page, int left, int top, int width, int height, TRotation rotation,
                  TRenderOptions options) const;

  // Prints `pages` (page numbers in print order; repeats make copies) into
  // a new PDF file `fileName`, one page per sheet of `paper` (points): each
  // page turned by `rotation` and fitted into `area` (points on the sheet)
  // with FitPage. The pages stay vectors and their text stays text in the
  // document's own fonts (embedded), so the print is small and its text
  // can be searched and copied. Annotations are printed with
  // reAnnotations. `onSheet` (if set) is called after each sheet. The file
  // is written through the safe-write helper: a failure leaves no file
  // (EPdfError, or platform/os's EInOutError naming the file).
  void PrintToPdfFile(const std::string& fileName, const std::vector<int>& pages, const QSizeF& paper,
                      const QRectF& area, TRotation rotation, TRenderOptions options,
                      const std::function<void()>& onSheet = {}) const;

  // The largest pixel count of one rendering; the default holds an A3 page
  // at 800 percent (6736 x 9528).
  static std::int64_t MaxRenderPixels();
  static void SetMaxRenderPixels(std::int64_t value);

  // Page point to pixel of a width x height rendering at (left, top) with
  // `rotation`, and back. Pure arithmetic on the page size.
  QPoint PageToDevice(int page, double pageX, double pageY, int left, int top, int width, int height,
                      TRotation rotation) const;
  QPointF DeviceToPage(int page, int x, int y, int left, int top, int width, int height,
                       TRotation rotation) const;

  // The text index of a page: the words in reading order, a blank where
  // words are apart, a line feed at the end of each line. Character i of
  // PageText has the rectangle GetCharacterRectangle(i) (blanks and line
  // feeds: the gap, or an empty rectangle).
  const QString& PageText(int page) const;
  int CharacterCount(int page) const { return PageText(page).size(); }
  TPdfRectangle GetCharacterRectangle(int page, int index) const;
  // The text inside a rectangle (page units).
  std::string TextInRectangle(int page, const TPdfRectangle& rect) const;
  // Character indexes of every case-insensitive occurrence of `text` in the
  // page's text index, in order; none for an empty text.
  std::vector<int> Find(int page, const QString& text) const;

  // The outline, top level first (titles as stored, untitled ones too).
  std::vector<TBookmark> Bookmarks() const;
  // The first bookmark of that title in depth-first order; nullptr if none.
  static const TBookmark* FindBookmark(const std::vector<TBookmark>& bookmarks, const std::string& title);

  std::vector<TLinkAnnotation> LinkAnnotations(int page) const;
  std::vector<TPdfAnnotation> Annotations(int page) const;
  std::vector<TWebLink> WebLinks(int page) const;

  // Document information; dates as "yyyy-MM-dd hh:mm:ss" (UTC), empty when
  // absent.
  std::string Author() const;
  std::string Title() const;
  std::string Subject() const;
  std::string Keywords() const;
  std::string Creator() const;
  std::string Producer() const;
  std::string CreationDate() const;
  std::string ModifiedDate() const;

  // Writes the document (as read, with poppler's update) to `fileName`
  // through the safe-write helper. Raises EPdfError or EInOutError.
  void SaveAs(const std::string& fileName) const;

 private:
  struct TextIndex;
  // `passwords` gives the byte strings to try for the revision of the
  // file's encryption (0: unknown); asked only when the file is locked.
  void OpenTrying(const std::string& fileName,
                  const std::function<std::vector<std::string>(int revision)>& passwords);
  std::unique_ptr<Poppler::Page> LoadPage(int page) const;
  // The document page `page` is read from: the mended copy for a page
  // shown by its media box.
  Poppler::Document& DocumentOf(int page) const;
  QSizeF PageSize(int page) const;
  void MendBoxes() const;
  void CheckPage(int page) const;
  const TextIndex& Index(int page) const;
  std::string Info(const char* key) const;
  std::string Date(const char* key) const;

  // Shared so that a print into a PDF file holds it to the end, even when
  // `onSheet` lets the user close this document: both of poppler's front
  // ends share the library's global state, which the Qt front end sets up
  // and drops with its documents.
  std::shared_ptr<Poppler::Document> doc_;
  // The file's bytes and the password that opened it: printing to a PDF
  // file opens the document a second time, in poppler's cairo front end.
  QByteArray data_;
  std::string password_;
  std::string fileName_;
  mutable std::map<int, std::unique_ptr<TextIndex>> text_;
  // The pages shown by their media box are read from a copy of the file
  // that gives them their media box as crop box, made on first need.
  mutable bool mendTried_ = false;
  mutable std::shared_ptr<Poppler::Document> mended_;
  mutable QByteArray mendedData_;
  mutable std::set<int> mendedPages_;
};

}  // namespace pdf
