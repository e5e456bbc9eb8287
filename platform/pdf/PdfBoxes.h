// Giving pages their media box as crop box, and telling which encryption a
// file uses, for the document's own use (internal to platform/pdf).
//
// Poppler shows a page by its crop box clipped to its media box; a crop box
// that is empty or lies outside the media box leaves a page of no size,
// which poppler cannot render. Such pages are shown by their media box, as
// pdftoppm does. Poppler's front ends do not tell the media box, so the
// file's own objects are read here: the page tree with its inherited
// /MediaBox, each page object found by scanning the file for "n g obj"
// (as a reader rebuilding a damaged cross-reference table does) or in an
// object stream of an unencrypted file.
//
// The mended copy is the file unchanged followed by one incremental update
// (PDF's own way of changing a file): the named page objects again, under
// their own numbers and generations (so that strings in an encrypted file
// keep their keys), each with /CropBox set to its media box, then a
// cross-reference section for them and a trailer whose /Prev is the
// file's last cross-reference section.
//
// Threads: any (pure functions). Failure: an empty result when the file
// cannot be read that far (no page tree found, a page count that differs
// from poppler's, a page object inside an encrypted object stream).
#pragma once

#include <QByteArray>
#include <vector>

namespace pdf {

// The file `file` of `pageCount` pages, with each page of `pages` (1-based)
// given its media box (or Letter, 612 x 792 points, when it has none, as
// poppler takes it) as crop box.
QByteArray CropBoxesToMediaBoxes(const QByteArray& file, const std::vector<int>& pages, int pageCount);

// The revision (/R) of the standard security handler in the newest
// trailer's /Encrypt dictionary, read before any password is given (that
// dictionary is never encrypted); 0 when the file names none or it cannot
// be read.
int EncryptionRevision(const QByteArray& file);

}  // namespace pdf
