/*
 * Encrypts byte arrays and UTF-16 text by adding key-dependent amounts to each byte, and decrypts
 * by subtracting them. The output begins with the start position in the key, so decryption needs
 * only the same key. The text methods convert to bytes and go through the byte methods, adding a
 * format marker.
 */
#include "lib/util/ASecurity.h"

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Random.h"

int SecurityCount = 0;

const char* const TASecurity::DefaultKey =
    "YzcmcHjboni,TuzynyLvjnyfe!CyrspohRwpqltxsrziobzmcfweesmtgrrblhdhti<7";

TASecurity::TASecurity(TComponent* AOwner) : TComponent(AOwner) {
  SetKey(DefaultKey);
  // Seeds the generator only when no other instance is alive.
  if (SecurityCount == 0) Randomize();
  ++SecurityCount;
}

TASecurity::~TASecurity() { --SecurityCount; }

void TASecurity::SetKey(const std::string& key) {
  if (key.empty()) throw Exception("The cipher key must not be empty");
  FKey = rtl::Utf8ToUtf16(key);
}

int TASecurity::Start() {
  const int length = static_cast<int>(FKey.size());
  if (length < 2) return 1;
  // Random(length - 1) + 1 gives 1 to length - 1; a hook, when set, chooses instead.
  int s = startPosition_ ? startPosition_(length) : Random(length - 1) + 1;
  if (s < 1 || s >= length) throw Exception("Cipher start position out of range");
  return s;
}

void TASecurity::EncBytes(const TBytes& Source, TBytes& Result) {
  // Source must be a different vector, since this clears Result before Source is read.
  Result.clear();
  if (Source.empty()) return;
  int p = Start();
  Result.reserve(Source.size() + 1);
  Result.push_back(static_cast<std::uint8_t>(p));
  for (std::uint8_t b : Source) {
    // The sum wraps modulo 256, which the subtraction in DecBytes undoes.
    Result.push_back(static_cast<std::uint8_t>(b + p + K(p)));
    Advance(p);
  }
}

void TASecurity::DecBytes(const TBytes& Source, TBytes& Result) const {
  Result.clear();
  if (Source.size() < 2) return;
  int p = Source[0];
  // The full length is accepted because a one-unit key starts at 1.
  if (p < 1 || p > static_cast<int>(FKey.size())) return;  // outside the format
  Result.reserve(Source.size() - 1);
  for (std::size_t i = 1; i < Source.size(); ++i) {
    Result.push_back(static_cast<std::uint8_t>(Source[i] - p - K(p)));
    Advance(p);
  }
}

void TASecurity::EncStr(const std::u16string& Source, TBytes& Result) {
  TBytes plain;
  plain.reserve(Source.size() * 2);
  for (char16_t c : Source) {
    plain.push_back(static_cast<std::uint8_t>(c & 0xFF));
    plain.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  EncBytes(plain, Result);
  // The marker 2 follows the position byte: one character gives 4 bytes.
  if (!Result.empty()) Result.insert(Result.begin() + 1, 2);
}

void TASecurity::DecStr(const TBytes& Source, std::u16string& Result) const {
  Result.clear();
  // Text without the marker or with half a character left over decrypts to empty.
  if (Source.size() <= 2 || Source[1] != 2 || (Source.size() - 2) % 2 != 0) return;
  TBytes cipher;
  cipher.reserve(Source.size() - 1);
  cipher.push_back(Source[0]);
  cipher.insert(cipher.end(), Source.begin() + 2, Source.end());
  TBytes plain;
  DecBytes(cipher, plain);
  for (std::size_t i = 0; i + 1 < plain.size(); i += 2)
    Result.push_back(static_cast<char16_t>(plain[i] | (plain[i + 1] << 8)));
}
