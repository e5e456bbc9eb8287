// The bytes a PDF password is tried as, for the document's own use
// (internal to platform/pdf).
//
// Each encryption compares its own bytes. AES-256 (revisions 5 and 6)
// compares the UTF-8 of the text prepared with SASLprep (RFC 4013), cut to
// 127 bytes. The older ones (RC4 and AES-128, revisions 2 to 4) compare at
// most 32 bytes, which their writers take in PDFDocEncoding (Latin-1's
// letters). Poppler must never see more than that: a longer password
// overruns a buffer of its AES-256 check and aborts the process. Nor can it
// take a zero byte (it ends the text there, so "user\0x" would open a file
// whose password is "user"): such a try is dropped.
//
// Threads: any (pure functions). Failure: none; a text that gives no
// bytes to try gives an empty list.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace pdf {

inline constexpr size_t kMaxAes256PasswordBytes = 127;
inline constexpr size_t kMaxOldPasswordBytes = 32;

// The text prepared with SASLprep (normalized to NFKC, non-ASCII spaces
// made spaces, soft hyphens and the like dropped) in UTF-8; nothing when
// the text holds a character SASLprep prohibits (control characters,
// private use, mixed directions).
std::optional<std::string> SaslPrep(const QString& text);

// Password bytes as given, cut to what the revision compares (0: unknown,
// cut as for AES-256, the longer of the two).
std::string CutPassword(std::string bytes, int revision);

// The byte strings to try, in order, for a password as given in bytes.
std::vector<std::string> PasswordTries(const std::string& bytes, int revision);

// The byte strings to try, in order, for a password as the user typed it:
// for AES-256 the prepared text, then the text unprepared (as writers that
// skip the preparation store it); for the older encryptions the text in
// UTF-8, in PDFDocEncoding and in Latin-1 where it has those bytes; for an
// unknown revision all of these.
std::vector<std::string> PasswordTries(const QString& typed, int revision);

}  // namespace pdf
