// Printing into a PDF file through poppler's cairo front end. Poppler's
// painter output hands each glyph to Qt's PDF writer as an outline, which
// is slow, large and loses the text; cairo's PDF surface embeds the
// document's fonts as subsets and writes the text as text.
//
// glib's headers come first: they name struct members after Qt's keyword
// macros.
#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "platform/os/SafeWrite.h"
#include "platform/pdf/PdfDocument.h"

namespace pdf {

namespace {

struct GObjectFree {
  void operator()(void* p) const { g_object_unref(p); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct BytesFree {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void Check(cairo_status_t status, const std::string& fileName) {
  if (status != CAIRO_STATUS_SUCCESS)
    throw EPdfError("The print file " + fileName + " could not be made: " + cairo_status_to_string(status));
}

}  // namespace

void TPdfDocument::PrintToPdfFile(const std::string& fileName, const std::vector<int>& pages, const QSizeF& paper,
                                  const QRectF& area, TRotation rotation, TRenderOptions options,
                                  const std::function<void()>& onSheet) const {
  if (!doc_) throw EPdfError("No PDF document is open");
  // Loading each page first also mends the pages shown by their media box.
  for (int page : pages) PageHasSize(page);
  if (pages.empty()) throw EPdfError("No page to print");
  if (paper.width() <= 0 || paper.height() <= 0 || area.isEmpty()) throw EPdfError("The paper has no printable area");

  // The cairo document reads the bytes the open document was made from.
  // Shared copies keep them, the password and the Qt front end's document
  // alive even if `onSheet` lets the user close this document meanwhile.
  const QByteArray data = mended_ ? mendedData_ : data_;
  const std::string password = password_;
  const std::shared_ptr<Poppler::Document> hold = doc_, holdMended = mended_;
  std::unique_ptr<GBytes, BytesFree> bytes(g_bytes_new_static(data.constData(), static_cast<gsize>(data.size())));
  GError* error = nullptr;
  // The glib front end takes a password as UTF-8 text and hands poppler
  // its Latin-1 bytes (text without them crashes it): each byte goes in as
  // the Latin-1 letter of that number, so that poppler gets the bytes that
  // opened the document, whatever the encryption compares.
  const QByteArray text = QString::fromLatin1(password.data(), static_cast<qsizetype>(password.size())).toUtf8();
  std::unique_ptr<PopplerDocument, GObjectFree> doc(
      poppler_document_new_from_bytes(bytes.get(), password.empty() ? nullptr : text.constData(), &error));
  if (!doc) {
    const std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw EPdfError("The document could not be read for printing: " + why);
  }
  const PopplerPrintFlags flags = InSet(options, reAnnotations) ? POPPLER_PRINT_ALL : POPPLER_PRINT_DOCUMENT;

  std::string out;
  {
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_pdf_surface_create_for_stream(Append, &out, paper.width(), paper.height()));
    Check(cairo_surface_status(surface.get()), fileName);
    std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    for (int page : pages) {
      std::unique_ptr<PopplerPage, GObjectFree> p(poppler_document_get_page(doc.get(), page - 1));
      if (!p) throw EPdfError("Page " + std::to_string(page) + " of the document cannot be read");
      double w = 0, h = 0;  // as the page shows, with its own rotation
      poppler_page_get_size(p.get(), &w, &h);
      if (w < 1 || h < 1) {
        // A page of no size prints as an empty sheet.
        cairo_show_page(cr.get());
        Check(cairo_status(cr.get()), fileName);
        if (onSheet) onSheet();
        continue;
      }
      const bool sideways = rotation == ro90 || rotation == ro270;
      const QRectF place = FitPage(sideways ? h : w, sideways ? w : h, area);
      if (place.isEmpty()) throw EPdfError("Page " + std::to_string(page) + " has no size");
      cairo_save(cr.get());
      cairo_translate(cr.get(), place.left(), place.top());
      cairo_scale(cr.get(), place.width() / (sideways ? h : w), place.height() / (sideways ? w : h));
      // Clockwise turns about the page's top-left corner, moved back onto
      // the sheet: (x, y) goes to (h - y, x), (w - x, h - y) or (y, w - x).
      switch (rotation) {
        case ro90: cairo_translate(cr.get(), h, 0); cairo_rotate(cr.get(), std::numbers::pi / 2); break;
        case ro180: cairo_translate(cr.get(), w, h); cairo_rotate(cr.get(), std::numbers::pi); break;
        case ro270: cairo_translate(cr.get(), 0, w); cairo_rotate(cr.get(), -std::numbers::pi / 2); break;
        default: break;
      }
      // The page's own area only, as a sheet shows it.
      cairo_rectangle(cr.get(), 0, 0, w, h);
      cairo_clip(cr.get());
      poppler_page_render_for_printing_with_options(p.get(), cr.get(), flags);
      cairo_restore(cr.get());
      cairo_show_page(cr.get());
      Check(cairo_status(cr.get()), fileName);
      if (onSheet) onSheet();
    }
    cr.reset();
    cairo_surface_finish(surface.get());
    Check(cairo_surface_status(surface.get()), fileName);
  }
  os::SaveBytesToFileSafely(fileName, out);
}

}  // namespace pdf
