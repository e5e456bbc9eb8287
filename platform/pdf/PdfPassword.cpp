#include "platform/pdf/PdfPassword.h"

#include <unicode/usprep.h>

#include <algorithm>
#include <map>
#include <memory>

namespace pdf {

namespace {

std::optional<std::string> ToLatin1(const QString& s) {
  std::string out;
  for (const QChar c : s) {
    if (c.unicode() > 0xFF) return std::nullopt;
    out += static_cast<char>(c.unicode());
  }
  return out;
}

// PDFDocEncoding (ISO 32000-1, Annex D): Latin-1's letters, with its own
// in place of some control codes, and the euro sign where Latin-1 has the
// no-break space.
std::optional<std::string> ToPdfDocEncoding(const QString& s) {
  static const std::map<char16_t, unsigned char> own = {
      {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C}, {0x02DB, 0x1D},
      {0x02DA, 0x1E}, {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81}, {0x2021, 0x82}, {0x2026, 0x83},
      {0x2014, 0x84}, {0x2013, 0x85}, {0x0192, 0x86}, {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89},
      {0x2212, 0x8A}, {0x2030, 0x8B}, {0x201E, 0x8C}, {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F},
      {0x2019, 0x90}, {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93}, {0xFB02, 0x94}, {0x0141, 0x95},
      {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A}, {0x0142, 0x9B},
      {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0}};
  std::string out;
  for (const QChar c : s) {
    const char16_t u = c.unicode();
    if (const auto it = own.find(u); it != own.end()) {
      out += static_cast<char>(it->second);
    } else if ((u >= 0x20 && u < 0x7F) || u == '\t' || u == '\n' || u == '\r' || (u > 0xA0 && u <= 0xFF && u != 0xAD)) {
      out += static_cast<char>(u);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool NewEncryption(int revision) { return revision >= 5; }
bool OldEncryption(int revision) { return revision >= 2 && revision <= 4; }

std::string Cut(std::string bytes, size_t most) {
  if (bytes.size() > most) bytes.resize(most);
  return bytes;
}

// Adds `bytes` unless it is empty, holds a zero byte or is there already.
void Add(std::vector<std::string>& tries, std::string bytes) {
  if (bytes.empty() || bytes.find('\0') != std::string::npos) return;
  if (std::find(tries.begin(), tries.end(), bytes) == tries.end()) tries.push_back(std::move(bytes));
}

struct ProfileClose {
  void operator()(UStringPrepProfile* p) const { usprep_close(p); }
};

}  // namespace

std::optional<std::string> SaslPrep(const QString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UStringPrepProfile, ProfileClose> profile(
      usprep_openByType(USPREP_RFC4013_SASLPREP, &status));
  if (U_FAILURE(status)) return std::nullopt;
  // Only the first 127 bytes of the result count: a text far longer than
  // that is prepared from its start (never split inside a surrogate pair),
  // which keeps the sizes below in int32_t.
  constexpr qsizetype kLongest = 1 << 16;
  qsizetype used = std::min(text.size(), kLongest);
  if (used < text.size() && text.at(used - 1).isHighSurrogate()) --used;
  const auto* src = reinterpret_cast<const UChar*>(text.utf16());
  const int32_t length = static_cast<int32_t>(used);
  // NFKC can grow a text (one ligature or square letter becomes several);
  // the first call tells the size when the guess is short. A password is
  // a query, so unassigned code points are let through (RFC 4013, 2.5).
  std::u16string out(static_cast<size_t>(length) * 2 + 16, u'\0');
  for (int round = 0; round < 2; ++round) {
    status = U_ZERO_ERROR;
    UParseError where;
    const int32_t n = usprep_prepare(profile.get(), src, length, reinterpret_cast<UChar*>(out.data()),
                                     static_cast<int32_t>(out.size()), USPREP_ALLOW_UNASSIGNED, &where, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return QString::fromUtf16(out.data(), static_cast<qsizetype>(out.size())).toStdString();
  }
  return std::nullopt;
}

std::string CutPassword(std::string bytes, int revision) {
  return Cut(std::move(bytes), OldEncryption(revision) ? kMaxOldPasswordBytes : kMaxAes256PasswordBytes);
}

std::vector<std::string> PasswordTries(const std::string& bytes, int revision) {
  std::vector<std::string> tries;
  Add(tries, CutPassword(bytes, revision));
  return tries;
}

std::vector<std::string> PasswordTries(const QString& typed, int revision) {
  std::vector<std::string> tries;
  if (!OldEncryption(revision)) {
    if (const auto prepared = SaslPrep(typed)) Add(tries, Cut(*prepared, kMaxAes256PasswordBytes));
    Add(tries, Cut(typed.toStdString(), kMaxAes256PasswordBytes));
  }
  if (!NewEncryption(revision)) {
    Add(tries, Cut(typed.toStdString(), kMaxOldPasswordBytes));
    for (const auto& bytes : {ToPdfDocEncoding(typed), ToLatin1(typed)})
      if (bytes) Add(tries, Cut(*bytes, kMaxOldPasswordBytes));
  }
  return tries;
}

}  // namespace pdf
