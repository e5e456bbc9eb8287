// TASecurity: scrambles byte arrays and wide strings with a repeating key
// and a random start position, so the same text gives a different output
// each time. It is obfuscation, not encryption (a known plain text reveals
// the key); the settings file FTP.cfg relies on exactly this format.
//
// Cipher text of EncBytes: byte 0 is the start position s (1 <= s < L, L the
// key's length in characters); then each plain byte b becomes
// (b + p + K(p)) mod 256, where p starts at s and advances by one after every
// byte, back to 1 past L, and K(p) is the low 8 bits of the key's p-th
// character (from 1). EncStr writes s, the byte 2 (bytes per character) and
// then the UTF-16 little-endian bytes of the text, enciphered the same way.
//
// Decoding is total: a cipher text that is too short, or whose start byte is
// 0 or above L (outside the format), gives an empty result.
//
// Ownership: a component (owner may be null). Threads: one thread (the
// default start positions come from the process-wide generator of
// platform/rtl/Random.h). Failure: SetKey raises Exception for an empty key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Component.h"

class TASecurity : public TComponent {
 public:
  using TBytes = std::vector<std::uint8_t>;
  // Gives a start position in 1..keyLength-1 (1 for a key of one character).
  using TStartPosition = std::function<int(int keyLength)>;

  static const char* const DefaultKey;

  explicit TASecurity(TComponent* AOwner = nullptr);
  ~TASecurity() override;

  // Write-only, as the key must not be read back from the component.
  void SetKey(const std::string& key);

  // Replaces the random start position (tests use fixed ones); an empty
  // function restores the random one.
  void SetStartPosition(TStartPosition source) { startPosition_ = std::move(source); }

  void EncBytes(const TBytes& Source, TBytes& Result);
  void DecBytes(const TBytes& Source, TBytes& Result) const;
  void EncStr(const std::u16string& Source, TBytes& Result);
  void DecStr(const TBytes& Source, std::u16string& Result) const;

 private:
  int Start();
  std::uint8_t K(int p) const { return static_cast<std::uint8_t>(FKey[static_cast<std::size_t>(p - 1)]); }
  void Advance(int& p) const { p = p + 1 > static_cast<int>(FKey.size()) ? 1 : p + 1; }

  std::u16string FKey;
  TStartPosition startPosition_;
};

// Number of existing TASecurity objects; the first one seeds the generator.
extern int SecurityCount;
