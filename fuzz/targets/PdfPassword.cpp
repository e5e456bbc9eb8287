// PDF documents opened with a password (pdf::TPdfDocument, platform/pdf):
// the revision of the file's encryption read before any password is given,
// the bytes a password is tried as (SASLprep for AES-256, PDFDocEncoding
// and Latin-1 for the older encryptions, each cut to what its revision
// compares), poppler's unlock, and the copy that gives pages without a
// size their media box, read again with the password that opened the file.
// Input: a byte n, n bytes of a password, then the PDF file. The file is
// opened with the password as typed (its bytes read as UTF-8) and as given
// in bytes; an open document tells its pages' sizes and its first page is
// rendered small.
#include <QString>
#include <algorithm>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/rtl/Exceptions.h"

namespace {

void Look(pdf::TPdfDocument& doc) {
  const int pages = doc.PageCount();
  fuzz::Check(pages >= 1, "an open document has no pages");
  for (int page = 1; page <= std::min(pages, 4); ++page)
    fuzz::Check(doc.PageWidth(page) > 0 && doc.PageHeight(page) > 0, "a page has no size");
  const QImage image = doc.RenderPage(1, 24, 32, pdf::ro0, 0);
  fuzz::Check(image.width() == 24 && image.height() == 32, "the rendering has another size than asked");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t n = std::min<std::size_t>(data[0], size - 1);
  const std::string password(reinterpret_cast<const char*>(data + 1), n);
  const std::string path = fuzz::WorkFolder() + "/in.pdf";
  fuzz::WriteBytes(path, data + 1 + n, size - 1 - n);
  pdf::TPdfDocument doc;
  try {
    doc.OpenTyped(path, QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size())));
    Look(doc);
  } catch (const Exception&) {
    // Not a PDF, damaged, or the password does not open it.
  }
  try {
    doc.Open(path, password);
    Look(doc);
  } catch (const Exception&) {
  }
  doc.Close();
  fuzz::CheckNothingOutside();
  return 0;
}
