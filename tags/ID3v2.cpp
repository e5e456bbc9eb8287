#include "tags/ID3v2.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

const FH_2_2 FHDR_2_2[kSlotCount + 1] = {"",    "TT2", "TP1", "TAL", "TRK", "TYE", "TCO", "COM", "TCM",
                                         "TEN", "TCR", "TLA", "WXX", "TOR", "TOA", "TT1", "TOT"};
const FH_2_3 FHDR_2_3[kSlotCount + 1] = {"",     "TIT2", "TPE1", "TALB", "TRCK", "TYER", "TCON", "COMM", "TCOM",
                                         "TENC", "TCOP", "TLAN", "WXXX", "TDRC", "TOPE", "TIT1", "TOAL"};

const char* const MPEG_VERS[4] = {"2.5", "Unknown", "2.0", "1.0"};
const char* const MPEG_LAYERS[4] = {"Unknown", "III", "II", "I"};
const std::uint16_t MPEG_SAMPLE_RATES[4][4] = {
    {11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

namespace {
// ISO/IEC 11172-3 and 13818-3 (the latter shared by MPEG 2.5), kbit/s.
#define V1_L1 {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}
#define V1_L2 {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0}
#define V1_L3 {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}
#define V2_L1 {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}
#define V2_L23 {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}
#define NONE {0}
}  // namespace
// Indexed by version bits, layer bits (1 = III, 2 = II, 3 = I), rate index.
const std::uint16_t MPEG_BIT_RATES[4][4][16] = {{NONE, V2_L23, V2_L23, V2_L1},
                                                {NONE, NONE, NONE, NONE},
                                                {NONE, V2_L23, V2_L23, V2_L1},
                                                {NONE, V1_L3, V1_L2, V1_L1}};
#undef V1_L1
#undef V1_L2
#undef V1_L3
#undef V2_L1
#undef V2_L23
#undef NONE

const char* const MPEG_CHANNELS[4] = {"Stereo", "Joint-Stereo", "Dual-Channel", "Mono"};
// Layer II: the bit rates allowed per channel mode.
const std::uint8_t MPEG_LII_CH[4][16] = {{1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                                         {1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                                         {1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                                         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}};

const char* const ID3V1_GENRE[kGenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative",
    "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk",
    "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise",
    "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock",
    "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde",
    "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata",
    "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo",
    "A cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore Techno", "Terror",
    "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "Jpop", "Synthpop", "Abstract", "Art Rock", "Baroque", "Bhangra", "Big beat",
    "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM", "Eclectic", "Electro", "Electroclash", "Emo",
    "Experimental", "Garage", "Global", "IDM", "Illbient", "Industro-Goth", "Jam Band", "Krautrock",
    "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance",
    "Shoegaze", "Space Rock", "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio theatre",
    "Neue Deutsche Welle", "Podcast", "Indie-Rock", "G-Funk", "Dubstep", "Garage Rock", "Psybient"
};

namespace {

constexpr std::size_t kMaxSlot = 64 * 1024;  // longest frame content kept
constexpr std::size_t kChunk = 1 << 20;
constexpr int kMaxFurtherTags = 1000;
// The most of a leading tag that is read: frames past it (behind pictures
// of many megabytes) are not looked at.
constexpr std::int64_t kMaxTagRead = 16 << 20;

std::uint32_t BigEndian(const std::uint8_t* b, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

const std::uint8_t* U8(const std::string& s, std::size_t pos = 0) {
  return reinterpret_cast<const std::uint8_t*>(s.data()) + pos;
}

// Undoes unsynchronisation from `from` on, in place.
void ResyncInPlace(std::string& bytes, std::size_t from) {
  std::size_t out = from;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    bytes[out++] = bytes[i];
    if (static_cast<std::uint8_t>(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
  }
  bytes.resize(std::min(out, bytes.size()));
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) rtl::AppendUtf8(out, static_cast<std::uint8_t>(c));
  return out;
}

// Never fails: characters outside ISO-8859-1 (and invalid bytes) become '?'.
std::string Utf8ToLatin1(std::string_view text, bool* exact = nullptr) {
  std::string out;
  if (exact) *exact = true;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = rtl::NextCodePoint(text, pos);
    if (c > 0xFF) {
      c = '?';
      if (exact) *exact = false;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// `clean` (when given) is cleared where half a surrogate pair stands alone.
std::string Utf16ToUtf8Lenient(std::string_view bytes, bool bigEndian, bool bomAllowed, bool* clean) {
  std::string out;
  char32_t high = 0;
  auto lone = [&out, clean] {
    rtl::AppendUtf8(out, 0xFFFD);
    if (clean) *clean = false;
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const std::uint8_t a = static_cast<std::uint8_t>(bytes[i]), b = static_cast<std::uint8_t>(bytes[i + 1]);
    char16_t unit = static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    if (bomAllowed && (unit == 0xFEFF || unit == 0xFFFE)) {  // a byte-order mark starts each value
      if (unit == 0xFFFE) bigEndian = !bigEndian;
      continue;
    }
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (high) lone();
      high = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
      if (high) rtl::AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
      else lone();
      high = 0;
      continue;
    }
    if (high) lone();
    high = 0;
    rtl::AppendUtf8(out, unit);
  }
  if (high) lone();
  return out;
}

// Invalid bytes become U+FFFD, and clear `clean` (when given).
std::string CleanUtf8(std::string_view bytes, bool* clean) {
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t c = rtl::NextCodePoint(bytes, pos);
    if (c >= 0xDC80 && c <= 0xDCFF) {
      c = 0xFFFD;
      if (clean) *clean = false;
    }
    rtl::AppendUtf8(out, c);
  }
  return out;
}

// A value of ISO-8859-1 that starts with a UTF-16 byte-order mark is UTF-16
// under the wrong encoding byte.
bool StartsWithByteOrderMark(std::string_view value) {
  return value.size() >= 2 &&
         ((value[0] == '\xFE' && value[1] == '\xFF') || (value[0] == '\xFF' && value[1] == '\xFE'));
}

bool Latin1Clean(std::string_view bytes) {
  for (std::size_t pos = 0; pos <= bytes.size();) {
    const std::size_t zero = std::min(bytes.find('\0', pos), bytes.size());
    if (StartsWithByteOrderMark(bytes.substr(pos, zero - pos))) return false;
    pos = zero + 1;
  }
  return true;
}

// The text of `bytes` in `encoding` (0 to 3) as UTF-8, never failing;
// `clean` (when given) is cleared where the bytes are not text of that
// encoding: a value of ISO-8859-1 starting with a UTF-16 byte-order mark,
// UTF-16 with half a surrogate pair alone, UTF-8 with a byte no character
// starts with.
std::string Decode(std::string_view bytes, std::uint8_t encoding, bool* clean = nullptr) {
  if (clean) *clean = true;
  switch (encoding) {
    case 0:
      if (clean) *clean = Latin1Clean(bytes);
      return Latin1ToUtf8(bytes);
    case 1: return Utf16ToUtf8Lenient(bytes, false, true, clean);
    case 2: return Utf16ToUtf8Lenient(bytes, true, false, clean);
    default: return CleanUtf8(bytes, clean);
  }
}

// Position just past the first terminator of a value in `encoding` from
// `start` (the end when there is none).
std::size_t SkipValue(const std::string& s, std::size_t start, std::uint8_t encoding) {
  if (encoding == 1 || encoding == 2) {
    for (std::size_t i = start; i + 1 < s.size(); i += 2)
      if (s[i] == 0 && s[i + 1] == 0) return i + 2;
    return s.size();
  }
  std::size_t zero = s.find('\0', start);
  return zero == std::string::npos ? s.size() : zero + 1;
}

bool IsBlankOrControl(char c) { return static_cast<std::uint8_t>(c) <= ' '; }

std::string TrimBytes(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// An ID3v1 text field: up to its first zero byte, trailing blanks removed.
std::string V1Text(const char* field, std::size_t size) {
  std::string raw(field, strnlen(field, size));
  while (!raw.empty() && IsBlankOrControl(raw.back())) raw.pop_back();
  return Latin1ToUtf8(raw);
}

// A text frame's content for `text`: ISO-8859-1 when every character has a
// place there, else UTF-16 with a byte-order mark.
std::string EncodeValue(const std::string& text, bool wide) {
  if (!wide) return Utf8ToLatin1(text);
  std::string out = "\xFF\xFE";
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = rtl::NextCodePoint(text, pos);
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    auto put = [&out](char32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>((u >> 8) & 0xFF);
    };
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

bool NeedsWide(const std::string& text) {
  bool exact = true;
  Utf8ToLatin1(text, &exact);
  return !exact;
}

std::string TextFrameContent(const std::string& text) {
  const bool wide = NeedsWide(text);
  return std::string(1, wide ? '\x01' : '\x00') + EncodeValue(text, wide);
}

// A comment frame's content: ISO-8859-1 when the description and the text
// allow, else UTF-16; language, description and its terminator, the text.
std::string CommentFrameContent(const std::string& comment, const std::string& language,
                                const std::string& description) {
  const bool wide = NeedsWide(comment) || NeedsWide(description);
  return std::string(1, wide ? '\x01' : '\x00') + (language + "   ").substr(0, 3) + EncodeValue(description, wide) +
         std::string(wide ? 2 : 1, '\0') + EncodeValue(comment, wide);
}

// The language (of a comment, slot 7) and the description of a comment's
// or a link's (slot 12) frame content; false, leaving both, where the
// content has none to read.
bool LanguageAndDescription(int slot, const std::string& content, std::string& language, std::string& description) {
  const std::size_t from = slot == 7 ? 4 : 1;
  if (content.size() < from || static_cast<std::uint8_t>(content[0]) > 3) return false;
  const std::uint8_t encoding = static_cast<std::uint8_t>(content[0]);
  language = content.substr(1, from - 1);
  const std::size_t end = SkipValue(content, from, encoding);
  description = TrimZeros(Decode(std::string_view(content).substr(from, end - from), encoding));
  return true;
}

// Comments of one language and description, links of one description, hold
// one item: what a changed field replaces.
std::string ItemKey(int slot, std::string_view content) {
  std::string language, description;
  if (!LanguageAndDescription(slot, std::string(content), language, description)) return std::string(content);
  return language + '\0' + description;
}

// --- MPEG audio frames ----------------------------------------------------------
//
// Frame header, 4 bytes, big-endian bit fields (ISO/IEC 11172-3, 13818-3 and
// MPEG 2.5): 11 sync bits; version (2: 0 = 2.5, 1 reserved, 2 = 2.0,
// 3 = 1.0); layer (2: 0 reserved, 1 = III, 2 = II, 3 = I); protection (1);
// bit-rate index (4: 0 free format, which is not taken, 15 reserved);
// sample-rate index (2: 3 reserved); padding (1); private (1); channel mode
// (2); mode extension, copyright, original, emphasis.

struct FrameHeader {
  int version = 0, layer = 0, bitrateIndex = 0, rateIndex = 0, channels = 0;
  int bitrate = 0;     // kbit/s
  int sampleRate = 0;  // Hz
  int length = 0;      // bytes, padding included
  int samples = 0;     // per frame
};

// True when the 4 bytes are a frame header with a defined version, layer,
// sample-rate index and a bit-rate index of 1 to 14.
bool ParseFrameHeader(const std::uint8_t* h, FrameHeader& f) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  f.version = (h[1] >> 3) & 3;
  f.layer = (h[1] >> 1) & 3;
  f.bitrateIndex = h[2] >> 4;
  f.rateIndex = (h[2] >> 2) & 3;
  f.channels = h[3] >> 6;
  if (f.version == 1 || f.layer == 0 || f.bitrateIndex == 0 || f.bitrateIndex == 15 || f.rateIndex == 3)
    return false;
  f.bitrate = MPEG_BIT_RATES[f.version][f.layer][f.bitrateIndex];
  f.sampleRate = MPEG_SAMPLE_RATES[f.version][f.rateIndex];
  const int padding = (h[2] >> 1) & 1;
  const long bps = f.bitrate * 1000L;
  if (f.layer == 3) {
    f.samples = 384;
    f.length = static_cast<int>((12 * bps / f.sampleRate + padding) * 4);
  } else {
    const bool half = f.layer == 1 && f.version != 3;  // Layer III of MPEG 2 and 2.5
    f.samples = half ? 576 : 1152;
    f.length = static_cast<int>((half ? 72 : 144) * bps / f.sampleRate + padding);
  }
  return true;
}

bool SameStream(const FrameHeader& a, const FrameHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.rateIndex == b.rateIndex;
}

// The first frame of the audio: the first header in the search window
// behind the tags with a bit rate (index 1 to 14) that is confirmed, either
// by a header of the same stream, with a bit rate too, where the frame says
// it ends, or by a "Xing", "Info" or "VBRI" header inside the frame. A lone
// header, a frame that ends the file alone and free format (index 0: no
// frame length to check) are not taken: bytes of other formats (PCM
// samples, compressed data) hold valid-looking headers often enough.
// As far as mutagen looks: some taggers leave tens of KiB of zeros between
// the tag and the audio, outside the tag's size. The buffer grows only as
// far as the search goes.
constexpr std::int64_t kSearchWindow = 1024 * 1024;
constexpr std::int64_t kMaxFrameLength = 8 * 1024;  // above the longest frame any header describes
constexpr std::int64_t kHeadRead = 8 * 1024;  // read at once from the file's start

struct FirstFrame {
  std::int64_t offset = -1;  // -1: none found
  std::uint8_t bytes[4] = {};
  FrameHeader header;
  bool tagged = false;    // a "Xing", "Info" or "VBRI" header in the first frame
  bool variable = false;  // a "Xing" or "VBRI" header in the first frame
  int averageBitRate = 0;  // kbit/s from its frame and byte counts, 0 when it has none
};

// Reads the first frame's VBR header, Layer III only. Byte formats (all
// numbers big-endian):
//   "Xing" (variable) or "Info" (constant, written by encoders into CBR
//   files) behind the side information (MPEG 1: 32 bytes, mono 17; MPEG 2
//   and 2.5: 17, mono 9): 4-byte flags, then a frame count when flag 1 is
//   set (the frames behind this one), a byte count when flag 2 is set (this
//   frame included), a 100-byte seek table (4), a quality (8).
//   "VBRI" 32 bytes behind the header: version (2), delay (2), quality (2),
//   byte count (4), frame count (4), then a seek table.
template <typename At, typename Have>
void ReadVbrHeader(At at, Have have, std::int64_t audioEnd, FirstFrame& first) {
  const FrameHeader& f = first.header;
  if (f.layer != 1) return;
  const std::int64_t p = first.offset;
  const std::int64_t frameEnd = p + f.length;
  std::uint32_t frames = 0, bytes = 0;
  const std::int64_t side = f.version == 3 ? (f.channels == 3 ? 17 : 32) : (f.channels == 3 ? 9 : 17);
  const std::int64_t x = p + 4 + side;
  const bool xing = x + 16 <= frameEnd && have(x + 16) &&
                    (std::memcmp(at(x), "Xing", 4) == 0 || std::memcmp(at(x), "Info", 4) == 0);
  if (xing) {
    first.tagged = true;
    first.variable = at(x)[0] == 'X';
    const std::uint32_t flags = BigEndian(at(x + 4), 4);
    std::int64_t q = x + 8;
    if (flags & 1) frames = BigEndian(at(q), 4), q += 4;
    if ((flags & 2) && q + 4 <= frameEnd && have(q + 4)) bytes = BigEndian(at(q), 4);
  } else if (p + 54 <= frameEnd && have(p + 54) && std::memcmp(at(p + 36), "VBRI", 4) == 0) {
    first.tagged = first.variable = true;
    bytes = BigEndian(at(p + 46), 4);
    frames = BigEndian(at(p + 50), 4);
  }
  if (!first.variable || frames == 0) return;
  // The byte count, and the fallback from the audio's end, take in the
  // frame that carries the "Xing" header; its frame count does not.
  std::int64_t total = bytes != 0 ? static_cast<std::int64_t>(bytes) : audioEnd - p;
  if (xing) total -= f.length;
  if (total <= 0) return;
  first.averageBitRate = static_cast<int>(static_cast<double>(total) * 8 * f.sampleRate /
                                          (static_cast<double>(frames) * f.samples) / 1000 +
                                          0.5);
}

// `head`: the file's first bytes, already read.
FirstFrame FindFirstFrame(const os::File& file, std::string_view head, std::int64_t start, std::int64_t audioEnd) {
  const std::int64_t limit = std::min(audioEnd, start + kSearchWindow + kMaxFrameLength + 4);
  std::vector<std::uint8_t> buffer;
  if (start < static_cast<std::int64_t>(head.size()))
    buffer.assign(head.begin() + start,
                  head.begin() + std::min<std::int64_t>(limit, static_cast<std::int64_t>(head.size())));
  // Makes the buffer cover [start, upto); false past the limit. Most files
  // need only the first few KiB.
  auto have = [&](std::int64_t upto) {
    if (upto > limit) return false;
    const auto covered = static_cast<std::int64_t>(buffer.size());
    if (start + covered >= upto) return true;
    const std::int64_t want = std::min(limit - start, std::max({upto - start, 2 * covered, std::int64_t{4096}}));
    buffer.resize(static_cast<std::size_t>(want));
    file.ReadExactAt(start + covered, buffer.data() + covered, static_cast<std::size_t>(want - covered));
    return true;
  };
  auto at = [&](std::int64_t pos) { return buffer.data() + (pos - start); };
  FrameHeader f, next;
  for (std::int64_t p = start; p < start + kSearchWindow && have(p + 4); ++p) {
    if (*at(p) != 0xFF || !ParseFrameHeader(at(p), f)) continue;
    FirstFrame candidate;
    candidate.offset = p;
    candidate.header = f;
    std::memcpy(candidate.bytes, at(p), 4);
    ReadVbrHeader(at, have, audioEnd, candidate);
    const std::int64_t n = p + f.length;
    if (candidate.tagged || (have(n + 4) && ParseFrameHeader(at(n), next) && SameStream(f, next))) return candidate;
  }
  return {};
}

std::string PlainSize(std::uint32_t size) {
  return {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
          static_cast<char>(size)};
}

}  // namespace

// --- Text routines ------------------------------------------------------------

std::uint32_t BytesToInt(const std::uint8_t bytes[4]) {
  return bytes[0] * (1u << 21) + bytes[1] * (1u << 14) + bytes[2] * (1u << 7) + bytes[3];
}

std::string TrimZeros(const std::string& S) {
  std::size_t start = S.find_first_not_of('\0');
  if (start == std::string::npos) return {};
  std::size_t end = S.find('\0', start);
  return S.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string GetContent(const std::string& Content1, const std::string& Content2) {
  std::string first = TrimZeros(Content1);
  return first.empty() ? TrimZeros(Content2) : first;
}

std::uint8_t ExtractTrack(const std::string& S) {
  std::string text = TrimBytes(S);
  std::size_t slash = text.find('/');
  if (slash != std::string::npos) text = text.substr(0, slash);
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit)) return 0;
  return static_cast<std::uint8_t>(std::stoi(text));
}

std::string ExtractYear(const std::string& YearString, const std::string& DateString) {
  std::string year = TrimBytes(YearString);
  return year.empty() ? std::string(rtl::Utf8Truncate(TrimBytes(DateString), 4)) : year;
}

std::string ExtractGenre(const std::string& S) {
  std::string genre = TrimBytes(S);
  std::size_t close = genre.rfind(')');
  return close == std::string::npos ? genre : genre.substr(close + 1);
}

std::string DecodeFrameText(const std::string& content) {
  if (content.empty()) return {};
  const std::uint8_t encoding = static_cast<std::uint8_t>(content[0]);
  if (encoding > 3) return {};  // an encoding no standard defines: no text
  bool clean = true;
  std::string text = Decode(std::string_view(content).substr(1), encoding, &clean);
  return clean ? text : std::string();
}

std::string ExtractComment(const std::string& S) {
  if (S.size() < 4) return {};
  const std::uint8_t encoding = static_cast<std::uint8_t>(S[0]);
  if (encoding > 3) return {};
  const std::size_t text = SkipValue(S, 4, encoding);  // past the description
  bool descriptionClean = true, textClean = true;
  Decode(std::string_view(S).substr(4, text - 4), encoding, &descriptionClean);
  const std::string comment = Decode(std::string_view(S).substr(text), encoding, &textClean);
  return descriptionClean && textClean ? TrimZeros(comment) : std::string();
}

std::string ExtractLink(const std::string& S) {
  if (S.empty()) return {};
  const std::uint8_t encoding = static_cast<std::uint8_t>(S[0]);
  if (encoding > 3) return {};
  const std::size_t url = SkipValue(S, 1, encoding);
  // The URL itself is always ISO-8859-1.
  return TrimBytes(TrimZeros(Latin1ToUtf8(S.substr(url))));
}

std::string SizeToStr(std::uint32_t Size) {
  return {static_cast<char>((Size >> 21) & 0x7F), static_cast<char>((Size >> 14) & 0x7F),
          static_cast<char>((Size >> 7) & 0x7F), static_cast<char>(Size & 0x7F)};
}

void StrToChars(const std::string& InStr, char* OutChars, std::size_t N) {
  std::memset(OutChars, 0, N);
  std::memcpy(OutChars, InStr.data(), std::min(N, InStr.size()));
}

std::string CharsToStr(const char* InChars, std::size_t N) { return std::string(InChars, N); }

// --- Reading --------------------------------------------------------------------

void TID3v2::ClearMPEGHead() { std::memset(&MPEGHead, 0, sizeof MPEGHead); }

void TID3v2::ClearHead1() {
  std::memset(&ID3Head_1, 0, sizeof ID3Head_1);
  std::memcpy(ID3Head_1.ID, "TAG", 3);
  FID3V1 = false;
}

void TID3v2::ClearHead1EH() {
  std::memset(&ID3Head_1EH, 0, sizeof ID3Head_1EH);
  std::memcpy(ID3Head_1EH.ID, "TAG+", 4);
  std::memcpy(ID3Head_1EH.StartTime, "000:00", 6);
  std::memcpy(ID3Head_1EH.EndTime, "000:00", 6);
  FID3V1X = false;
}

void TID3v2::ClearHead2() {
  std::memcpy(ID3Head_2.ID, "ID3", 3);
  ID3Head_2.Version = 3;
  ID3Head_2.Revision = 0;
  ID3Head_2.Flags = 0;
  std::memset(ID3Head_2.SizeBytes, 0, 4);
  ID3Head_2.Size = 0;
  for (auto& slot : ID3Head_2.Slots) slot.clear();
  ID3Head_2.Cut.fill(false);
  FTagBytes.clear();
  FTagCut = false;
  FFrames.clear();
  FFramesEnd = 0;
  FFramesEndKind = WalkEnd::Padding;
  FID3V2 = false;
}

void TID3v2::ResetData() {
  FExists = false;
  FVersionID = 0;
  FSize = 0;
  FTitle = FArtist = FAlbum = FYear = FGenre = FComment = FComposer = FEncoder = FCopyright = FLanguage =
      FLink = "";
  FTrack = 0;
  // A genre index or speed left from another file must not be written into
  // this one.
  FGenreI = 255;
  FSpeed = 0;
  FStartTime = FEndTime = "000:00";
  FMPEGSampRate = FMPEGBitRate = 0;
  FMPEGVersion = FMPEGLayer = "Unknown";
  FMPEGChannels = "Stereo";
  FMPEGVBR = false;
  FNoAudio = false;
  FAverageBitRate = 0;
  FAudioOffset = -1;
}

std::uint32_t TID3v2::GetFrameSize(const HEAD_ID3_2& Head) const {
  std::uint64_t size = BytesToInt(Head.SizeBytes) + ((Head.Flags & 0x10) ? 10u : 0u);
  return size > static_cast<std::uint64_t>(FFileSize) ? 0 : static_cast<std::uint32_t>(size);
}

bool TID3v2::ReadHead(const std::string& FileName) {
  FFileSize = 0;
  FTagsRead = false;
  ClearMPEGHead();
  ClearHead1();
  ClearHead1EH();
  ClearHead2();
  try {
    os::File file(FileName, os::Access::Read, os::Share::DenyNone);
    FFileSize = file.Size();
    // The file's first bytes serve the tag header, a small tag and the
    // search for the first frame: most files need no further read there.
    std::string head(static_cast<std::size_t>(std::min<std::int64_t>(FFileSize, kHeadRead)), '\0');
    head.resize(file.ReadAt(0, head.data(), head.size()));
    auto readAt = [&](std::int64_t offset, void* data, std::size_t size) {
      if (offset + static_cast<std::int64_t>(size) > static_cast<std::int64_t>(head.size()))
        return file.ReadAt(offset, data, size);
      std::memcpy(data, head.data() + offset, size);
      return size;
    };
    std::uint8_t block[10];
    if (readAt(0, block, 10) < 10) {
      FLastError = "The file is shorter than 10 bytes";
      FNoAudio = true;
      return false;
    }
    // Where the leading tag ends; the ID3v1 blocks must lie behind it.
    std::int64_t tagEnd = 0;
    if (std::memcmp(block, "ID3", 3) == 0) {
      FID3V2 = true;
      std::memcpy(ID3Head_2.ID, block, 10);
      ID3Head_2.Size = GetFrameSize(ID3Head_2);
      const std::int64_t body = BytesToInt(ID3Head_2.SizeBytes);
      tagEnd = 10 + body + ((ID3Head_2.Flags & 0x10) ? 10 : 0);
      if (tagEnd > FFileSize) {
        FLastError = "The ID3v2 tag runs past the end of the file";
        FNoAudio = true;
        return false;
      }
      FTagCut = 10 + body > kMaxTagRead;
      FTagBytes.resize(static_cast<std::size_t>(std::min<std::int64_t>(10 + body, kMaxTagRead)));
      if (readAt(0, FTagBytes.data(), FTagBytes.size()) < FTagBytes.size())
        throw EReadError("The ID3v2 tag cannot be read whole", 0);
    }
    // The ID3v1 blocks end the audio; both are read at once.
    std::int64_t audioEnd = FFileSize;
    if (FFileSize - 128 >= tagEnd) {
      const std::int64_t from = std::max(tagEnd, FFileSize - 355);
      char tail[355];
      file.ReadExactAt(from, tail, static_cast<std::size_t>(FFileSize - from));
      std::memcpy(&ID3Head_1, tail + (FFileSize - from - 128), 128);
      FID3V1 = std::memcmp(ID3Head_1.ID, "TAG", 3) == 0;
      if (!FID3V1) ClearHead1();
      else audioEnd -= 128;
      if (FID3V1 && from == FFileSize - 355) {
        std::memcpy(&ID3Head_1EH, tail, 227);
        FID3V1X = std::memcmp(ID3Head_1EH.ID, "TAG+", 4) == 0;
        if (!FID3V1X) ClearHead1EH();
        else audioEnd -= 227;
      }
    }
    // Further tags that directly follow are skipped; then the first frame.
    std::int64_t pos = tagEnd;
    for (int further = 0; further < kMaxFurtherTags; ++further) {
      if (readAt(pos, block, 10) < 10 || std::memcmp(block, "ID3", 3) != 0) break;
      pos += 10 + static_cast<std::int64_t>(BytesToInt(block + 6)) + ((block[5] & 0x10) ? 10 : 0);
    }
    // The tags are read whole: whatever the audio's verdict, their fields
    // are there to show.
    FTagsRead = true;
    const FirstFrame first = pos < audioEnd ? FindFirstFrame(file, head, pos, audioEnd) : FirstFrame{};
    if (first.offset < 0) {
      FLastError = "No MPEG audio frame follows the tags";
      FNoAudio = true;
      return false;
    }
    std::memcpy(MPEGHead.Bytes, first.bytes, 4);
    FAudioOffset = first.offset;
    FMPEGVBR = first.variable;
    FAverageBitRate = first.averageBitRate;
    file.Close();
    return true;
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  }
}

// The slot a frame identifier fills in this tag's version (0: none).
int TID3v2::SlotOfFrame(const std::string& FrameID) const {
  const bool four = ID3Head_2.Version == 3 || ID3Head_2.Version == 4;
  for (int slot = 1; slot <= kSlotCount; ++slot)
    if (FrameID == (four ? FHDR_2_3[slot] : FHDR_2_2[slot])) return slot;
  return 0;
}

void TID3v2::GetFrameItem(const std::string& FrameID, const std::string& Content, bool cut) {
  if (const int slot = SlotOfFrame(FrameID)) {
    ID3Head_2.Slots[slot] = Content;
    ID3Head_2.Cut[slot] = cut;
  }
}

// Where the frames of FTagBytes start: behind an extended header when the
// flags announce one and its size is plausible (v2.3: a plain size that
// leaves out its own 4 bytes, at least 6; v2.4: a syncsafe size of the whole
// header, at least 6; either within the tag), else at the tag's start.
std::size_t TID3v2::FirstFramePos() const {
  const std::size_t end = FTagBytes.size();
  const int version = ID3Head_2.Version;
  if (version < 3 || !(ID3Head_2.Flags & 0x40) || end < 14) return 10;
  const std::uint8_t* b = U8(FTagBytes, 10);
  std::uint64_t size = 0;
  if (version == 3) {
    size = std::uint64_t{BigEndian(b, 4)} + 4;
    if (size < 10) return 10;
  } else {
    if ((b[0] | b[1] | b[2] | b[3]) & 0x80) return 10;
    size = BytesToInt(b);
    if (size < 6) return 10;
  }
  return size <= end - 10 ? 10 + static_cast<std::size_t>(size) : 10;
}

// Walks the frames of FTagBytes into `frames`, up to padding, the tag's end,
// the read limit of a huge tag or damage; `stop` is where the walk ended.
TID3v2::WalkEnd TID3v2::WalkFrames(bool syncsafeSizes, std::vector<TagFrame>& frames, std::size_t& stop) const {
  const int version = ID3Head_2.Version;
  const std::size_t header = version == 2 ? 6 : 10;
  const std::size_t end = FTagBytes.size();
  // Where the tag ends in the file: beyond FTagBytes when it is cut.
  const std::uint64_t tagEnd = 10 + std::uint64_t{BytesToInt(ID3Head_2.SizeBytes)};
  std::size_t pos = FirstFramePos();
  frames.clear();
  while (pos + header <= end) {
    stop = pos;
    const std::uint8_t* h = U8(FTagBytes, pos);
    if (h[0] < 'A' || h[0] > 'Z') return WalkEnd::Padding;
    TagFrame frame;
    frame.id.assign(FTagBytes, pos, header == 6 ? 3 : 4);
    frame.size = version == 2 ? BigEndian(h + 3, 3) : syncsafeSizes ? BytesToInt(h + 4) : BigEndian(h + 4, 4);
    frame.flags[0] = version == 2 ? 0 : h[8];
    frame.flags[1] = version == 2 ? 0 : h[9];
    frame.data = pos + header;
    if (frame.size > end - frame.data)
      return FTagCut && frame.data + std::uint64_t{frame.size} <= tagEnd ? WalkEnd::ReadLimit : WalkEnd::Damage;
    pos = frame.data + frame.size;
    frames.push_back(std::move(frame));
  }
  stop = std::min(pos, end);
  // The frames run on past the read limit, or a frame header is cut short.
  if (FTagCut) return WalkEnd::ReadLimit;
  return stop == end ? WalkEnd::Padding : WalkEnd::Damage;
}

// Fills the slots from the frames read: each frame's content without its
// group and length bytes, unsynchronisation undone; compressed and encrypted
// frames are left out.
void TID3v2::SlotsFromFrames() {
  const int version = ID3Head_2.Version;
  for (const TagFrame& frame : FFrames) {
    if (!SlotOfFrame(frame.id)) continue;  // frames of no slot are not looked at
    const std::uint8_t flags = frame.flags[1];
    std::size_t from = frame.data, length = frame.size;
    if (version == 3) {
      if (flags & 0xC0) continue;  // compressed or encrypted
      if (flags & 0x20) from += 1, length -= std::min<std::size_t>(length, 1);
    } else if (version == 4) {
      if (flags & 0x0C) continue;
      if (flags & 0x40) from += 1, length -= std::min<std::size_t>(length, 1);
      if (flags & 0x01) from += 4, length -= std::min<std::size_t>(length, 4);
    }
    const bool unsync = version == 4 && ((flags & 0x02) || (ID3Head_2.Flags & 0x80));
    const std::size_t take = std::min(length, unsync ? 2 * kMaxSlot : kMaxSlot);
    std::string content = FTagBytes.substr(std::min(from, FTagBytes.size()), take);
    if (unsync) ResyncInPlace(content, 0);
    const bool cut = length > take || content.size() > kMaxSlot;
    if (content.size() > kMaxSlot) content.resize(kMaxSlot);
    GetFrameItem(frame.id, content, cut);
  }
}

void TID3v2::ReadF2_2() {
  if (ID3Head_2.Flags & 0x80) ResyncInPlace(FTagBytes, 10);
  FFramesEndKind = WalkFrames(false, FFrames, FFramesEnd);
  SlotsFromFrames();
}

void TID3v2::ReadF2_3() {
  // A v2.3 tag with unsynchronisation is undone as a whole.
  if (ID3Head_2.Version == 3 && (ID3Head_2.Flags & 0x80)) ResyncInPlace(FTagBytes, 10);
  // A damaged frame ends the walk; the frames before it stay. A v2.3 tag
  // whose plain sizes overrun it may have been written with syncsafe ones:
  // the walk that gets further wins.
  FFramesEndKind = WalkFrames(ID3Head_2.Version == 4, FFrames, FFramesEnd);
  if (FFramesEndKind == WalkEnd::Damage && ID3Head_2.Version == 3) {
    std::vector<TagFrame> frames;
    std::size_t stop = 0;
    const WalkEnd ended = WalkFrames(true, frames, stop);
    if (ended != WalkEnd::Damage || stop > FFramesEnd) {
      FFrames = std::move(frames);
      FFramesEnd = stop;
      FFramesEndKind = ended;
    }
  }
  SlotsFromFrames();
}

// The leading tag is one this unit reads and writes: versions 2.2 to 2.4,
// but a v2.2 tag with the compression bit (0x40), for which no scheme was
// ever defined.
bool TID3v2::TagReadable() const {
  const int version = ID3Head_2.Version;
  return FID3V2 && version >= 2 && version <= 4 && !(version == 2 && (ID3Head_2.Flags & 0x40));
}

bool TID3v2::ReadFromFile(const std::string& FileName) {
  ResetData();
  FLastError.clear();
  const bool result = ReadHead(FileName);
  FReadName = result ? FileName : std::string();
  FSize = result ? FFileSize : 0;
  FExists = result;
  // A file whose tags were read whole but whose audio is not confirmed MPEG
  // still shows its tags; the read reports the audio's verdict (NoAudio()).
  if (!result && !(FNoAudio && FTagsRead)) return false;
  if (FID3V1 || FID3V1X) {
    FTitle = V1Text(ID3Head_1.Title, 30);
    FArtist = V1Text(ID3Head_1.Artist, 30);
    FAlbum = V1Text(ID3Head_1.Album, 30);
    FYear = V1Text(ID3Head_1.Year, 4);
    // ID3v1.1: a zero byte 125 leaves byte 126 to the track; in ID3v1.0 the
    // comment runs to byte 126.
    char comment[30];
    std::memcpy(comment, ID3Head_1.Comment, 28);
    comment[28] = static_cast<char>(ID3Head_1.Zero);
    comment[29] = static_cast<char>(ID3Head_1.Track);
    const bool v11 = ID3Head_1.Zero == 0;
    FComment = V1Text(comment, v11 ? 28 : 30);
    FTrack = v11 ? ID3Head_1.Track : 0;
    FSpeed = 0;
    FGenreI = ID3Head_1.Genre >= kGenreCount ? kGenreCount - 1 : ID3Head_1.Genre;
    FGenre = ID3V1_GENRE[FGenreI];
    if (FID3V1X) {
      FTitle = V1Text(ID3Head_1EH.Title, 60);
      FArtist = V1Text(ID3Head_1EH.Artist, 60);
      FAlbum = V1Text(ID3Head_1EH.Album, 60);
      FSpeed = ID3Head_1EH.Speed;
      FGenre = V1Text(ID3Head_1EH.Genre, 30);
      FStartTime = Latin1ToUtf8(std::string_view(ID3Head_1EH.StartTime, 6));
      FEndTime = Latin1ToUtf8(std::string_view(ID3Head_1EH.EndTime, 6));
    }
  }
  if (FID3V2) FVersionID = ID3Head_2.Version;
  if (TagReadable()) {
    if (FVersionID == 2) ReadF2_2();
    else ReadF2_3();
    // A field the tag gives no text keeps what the ID3v1 blocks gave it. The
    // ID3v1 byte 255 says "no genre": that leaves no genre here.
    if (!FID3V1X && ID3Head_1.Genre >= kGenreCount) FGenre.clear();
    const auto& s = ID3Head_2.Slots;
    auto text = [&s](int slot) { return DecodeFrameText(s[slot]); };
    auto fill = [](std::string& field, std::string fromTag) {
      if (!fromTag.empty()) field = std::move(fromTag);
    };
    fill(FTitle, TrimZeros(GetContent(text(1), text(15))));
    fill(FArtist, TrimZeros(GetContent(text(2), text(14))));
    fill(FAlbum, TrimZeros(GetContent(text(3), text(16))));
    if (const std::uint8_t track = ExtractTrack(TrimZeros(text(4)))) FTrack = track;
    fill(FYear, ExtractYear(TrimZeros(text(5)), TrimZeros(text(13))));
    fill(FGenre, ExtractGenre(TrimZeros(text(6))));
    fill(FComment, ExtractComment(s[7]));
    FComposer = TrimBytes(TrimZeros(text(8)));
    FEncoder = TrimBytes(TrimZeros(text(9)));
    FCopyright = TrimBytes(TrimZeros(text(10)));
    FLanguage = TrimBytes(TrimZeros(text(11)));
    FLink = ExtractLink(s[12]);
  }
  const std::uint8_t* h = MPEGHead.Bytes;
  if (h[0] == 0xFF && h[1] >= 0xE0) {
    const int v = (h[1] >> 3) & 3, l = (h[1] >> 1) & 3, b = h[2] >> 4, sr = (h[2] >> 2) & 3, c = h[3] >> 6;
    FMPEGVersion = MPEG_VERS[v];
    FMPEGLayer = MPEG_LAYERS[l];
    FMPEGBitRate = MPEG_BIT_RATES[v][l][b];
    if (l == 2 && MPEG_LII_CH[c][b] == 0) FMPEGBitRate = 0;
    FMPEGSampRate = MPEG_SAMPLE_RATES[v][sr];
    FMPEGChannels = MPEG_CHANNELS[c];
    if (FMPEGVBR && FAverageBitRate > 0) FMPEGBitRate = FAverageBitRate;
  }
  for (int slot = 1; slot <= kSlotCount; ++slot) FReadFields[slot] = FieldOfSlot(slot);
  return result;
}

// --- Writing --------------------------------------------------------------------

// The text of a slot's field as the caller sees it (the track as a number).
std::string TID3v2::FieldOfSlot(int slot) const {
  switch (slot) {
    case 1: return FTitle;
    case 2: return FArtist;
    case 3: return FAlbum;
    case 4: return std::to_string(FTrack);
    case 5: return FYear;
    case 6: return FGenre;
    case 7: return FComment;
    case 8: return FComposer;
    case 9: return FEncoder;
    case 10: return FCopyright;
    case 11: return FLanguage;
    case 12: return FLink;
    default: return {};
  }
}

// The caller changed the field of `slot` since the read (a track number set
// to 0 leaves the track as it was).
bool TID3v2::SlotChanged(int slot) const {
  if (slot == 4 && FTrack == 0) return false;
  return FieldOfSlot(slot) != FReadFields[slot];
}

// The frame identifier a changed slot is written under in this tag's
// version (v2.4 keeps its year in "TDRC").
std::string TID3v2::SlotFrameID(int slot) const {
  if (ID3Head_2.Version == 2) return FHDR_2_2[slot];
  if (slot == 5 && ID3Head_2.Version == 4) return FHDR_2_3[13];
  return FHDR_2_3[slot];
}

// The content of a changed slot's frame; `old` is the content of the frame
// it replaces (empty when none): a comment keeps its language and
// description, a link its description, a track its total ("/12"). Empty:
// the frame goes.
std::string TID3v2::ChangedSlotContent(int slot, const std::string& old) const {
  const std::string value = FieldOfSlot(slot);
  if (slot == 4) {
    const std::string text = DecodeFrameText(old);
    const std::size_t slash = text.find('/');
    return TextFrameContent(value + (slash == std::string::npos ? std::string() : TrimZeros(text.substr(slash))));
  }
  if (value.empty()) return {};
  if (slot == 7) {
    std::string language = "eng", description;
    LanguageAndDescription(slot, old, language, description);
    return CommentFrameContent(value, language, description);
  }
  if (slot == 12) {
    // Encoding and description as they were; the URL is ISO-8859-1.
    const std::uint8_t oldEncoding = old.empty() ? 0 : static_cast<std::uint8_t>(old[0]);
    const std::string head =
        old.empty() || oldEncoding > 3 ? std::string(2, '\0') : old.substr(0, SkipValue(old, 1, oldEncoding));
    return head + Utf8ToLatin1(value);
  }
  return TextFrameContent(value);
}

// Appends a frame of this tag's version: v2.2 a 3-byte identifier and a
// 24-bit size, v2.3 a plain 32-bit size, v2.4 a syncsafe one; then two flag
// bytes.
void TID3v2::AppendFrame(std::string& out, const std::string& id, const std::uint8_t flags[2],
                         std::string_view content) const {
  const auto size = static_cast<std::uint32_t>(content.size());
  out += id;
  if (ID3Head_2.Version == 2) {
    out += {static_cast<char>(size >> 16), static_cast<char>(size >> 8), static_cast<char>(size)};
  } else {
    out += ID3Head_2.Version == 4 ? SizeToStr(size) : PlainSize(size);
    out += {static_cast<char>(flags[0]), static_cast<char>(flags[1])};
  }
  out.append(content);
}

// The new leading tag, in the version of the old one: every frame read is
// written back with its bytes and flags, except the frames of the slots the
// caller changed. A changed slot replaces every frame its field could have
// been read from (duplicates of a text frame; the comments of the language
// and description of the one read, the links of its description; in v2.4
// "TYER" beside "TDRC"): the new frame (none when the field was emptied)
// stands where the frame read from stood, so that it is still the last of
// its identifier, and the others go. Changed slots without such a frame get
// one at the end, followed by what KeptAfterFrames keeps. No extended header,
// footer or unsynchronisation: v2.3 tags were undone as a whole on reading,
// and v2.4 frames from a tag that announced it carry their own flag.
std::string TID3v2::NewTag() const {
  const int version = ID3Head_2.Version;
  std::array<bool, kSlotCount + 1> changed{}, written{};
  std::array<int, kSlotCount + 1> source;  // the frame the field was read from (the last of its identifier)
  source.fill(-1);
  for (int slot = 1; slot <= 12; ++slot) {
    changed[slot] = SlotChanged(slot);
    if (!changed[slot]) continue;
    for (std::size_t i = 0; i < FFrames.size(); ++i)
      if (FFrames[i].id == SlotFrameID(slot)) source[slot] = static_cast<int>(i);
  }
  auto contentOf = [this](std::size_t i) {
    return std::string_view(FTagBytes).substr(FFrames[i].data, FFrames[i].size);
  };
  // Comments and links: the item of the frame read from.
  std::array<std::string, kSlotCount + 1> sourceKey;
  for (int slot : {7, 12})
    if (source[slot] >= 0) sourceKey[slot] = ItemKey(slot, contentOf(static_cast<std::size_t>(source[slot])));
  // The changed slot whose field frame `i` holds (0: none).
  auto replacedBy = [&](std::size_t i) {
    const std::string& id = FFrames[i].id;
    for (int slot = 1; slot <= 12; ++slot) {
      if (!changed[slot]) continue;
      if (slot == 5 && version == 4 && id == FHDR_2_3[5]) return slot;
      if (id != SlotFrameID(slot)) continue;
      if ((slot == 7 || slot == 12) && source[slot] >= 0 && ItemKey(slot, contentOf(i)) != sourceKey[slot]) continue;
      return slot;
    }
    return 0;
  };
  const std::uint8_t noFlags[2] = {0, 0};
  // Built in place, room made once: the tag may be 16 MiB.
  std::string tag = std::string("ID3") + static_cast<char>(version) + std::string(6, '\0');
  tag.reserve(FTagBytes.size() + 4096);
  auto appendChanged = [&](int slot) {
    const std::string old = source[slot] >= 0 ? std::string(contentOf(static_cast<std::size_t>(source[slot]))) : "";
    const std::string content = ChangedSlotContent(slot, old);
    if (!content.empty()) AppendFrame(tag, SlotFrameID(slot), noFlags, content);
    written[slot] = true;
  };
  for (std::size_t i = 0; i < FFrames.size(); ++i) {
    if (const int slot = replacedBy(i)) {
      if (source[slot] == static_cast<int>(i)) appendChanged(slot);
      continue;
    }
    const TagFrame& frame = FFrames[i];
    std::uint8_t flags[2] = {frame.flags[0], frame.flags[1]};
    if (version == 4 && (ID3Head_2.Flags & 0x80)) flags[1] |= 0x02;
    AppendFrame(tag, frame.id, flags, contentOf(i));
  }
  for (int slot = 1; slot <= 12; ++slot)
    if (changed[slot] && !written[slot]) appendChanged(slot);
  tag.append(KeptAfterFrames());
  const std::uint64_t body = tag.size() - 10 + static_cast<std::uint64_t>(TagTailInFile());
  tag.replace(6, 4, SizeToStr(static_cast<std::uint32_t>(body)));
  return tag;
}

// What of the old tag follows its whole frames in the new one: padding (zero
// bytes only), and a frame cut by the read limit of a huge tag (whose rest
// TagTailInFile copies). Anything else there goes: a frame that claims more
// bytes than the tag holds, a frame header cut short, bytes where no frame
// starts. Other readers take those as frames of their own, so the old title
// or artist there would stand beside the new.
std::string_view TID3v2::KeptAfterFrames() const {
  const std::string_view rest = std::string_view(FTagBytes).substr(std::min(FFramesEnd, FTagBytes.size()));
  if (FFramesEndKind == WalkEnd::ReadLimit) return rest;
  if (FFramesEndKind == WalkEnd::Padding && rest.find_first_not_of('\0') == std::string_view::npos) return rest;
  return {};
}

// Bytes of a huge tag past its read limit, copied from the file behind the
// new tag's frames when its last frame read runs on there.
std::int64_t TID3v2::TagTailInFile() const {
  if (!FTagCut || FFramesEndKind != WalkEnd::ReadLimit) return 0;
  return 10 + static_cast<std::int64_t>(BytesToInt(ID3Head_2.SizeBytes)) - static_cast<std::int64_t>(FTagBytes.size());
}

// Where a text goes in a fixed field of the ID3v1 blocks: ISO-8859-1, cut
// to the field, zero-padded.
void PutV1(const std::string& text, char* field, std::size_t size) { StrToChars(Utf8ToLatin1(text), field, size); }

bool TID3v2::SaveToFile(const std::string& FileName) {
  FLastError.clear();
  // The rewrite cuts the file where the read found its tags.
  if (!FExists || FileName != FReadName) {
    FLastError = "\"" + FileName + "\" was not read before its tags are written";
    return false;
  }
  if (FID3V2 && !TagReadable()) {
    // What such a tag holds can be neither kept nor shown: it stays as it is.
    FLastError = "The ID3v2." + std::to_string(ID3Head_2.Version) + " tag of \"" + FileName +
                 "\" cannot be read, so it is not rewritten";
    return false;
  }
  if (FTagCut && (ID3Head_2.Flags & 0x80) && ID3Head_2.Version <= 3) {
    FLastError = "The ID3v2 tag of \"" + FileName + "\" is too large to be rewritten";
    return false;
  }
  // The ID3v1 blocks as read, with the fields the caller changed; a file
  // without tags gets both, filled from the fields.
  const bool none = !FID3V1 && !FID3V1X && !FID3V2;
  if (none) ID3Head_1.Genre = static_cast<std::uint8_t>(FGenreI);
  if (SlotChanged(1)) PutV1(FTitle, ID3Head_1.Title, 30), PutV1(FTitle, ID3Head_1EH.Title, 60);
  if (SlotChanged(2)) PutV1(FArtist, ID3Head_1.Artist, 30), PutV1(FArtist, ID3Head_1EH.Artist, 60);
  if (SlotChanged(3)) PutV1(FAlbum, ID3Head_1.Album, 30), PutV1(FAlbum, ID3Head_1EH.Album, 60);
  if (SlotChanged(5)) {
    // Only a year of four digits has a place there.
    const bool digits = FYear.size() >= 4 && std::all_of(FYear.begin(), FYear.begin() + 4, ::isdigit);
    PutV1(digits ? FYear.substr(0, 4) : std::string(), ID3Head_1.Year, 4);
  }
  if (SlotChanged(7)) {
    PutV1(FComment, ID3Head_1.Comment, 28);
    if (ID3Head_1.Zero != 0) ID3Head_1.Zero = ID3Head_1.Track = 0;  // a 30-byte comment of ID3v1.0 ends
  }
  if (SlotChanged(4)) {
    ID3Head_1.Zero = 0;
    ID3Head_1.Track = FTrack;
  }
  if (SlotChanged(6)) {
    int index = 255;
    for (int i = 0; i < kGenreCount; ++i)
      if (SameText(FGenre, ID3V1_GENRE[i])) index = i;
    ID3Head_1.Genre = static_cast<std::uint8_t>(index);
    PutV1(FGenre, ID3Head_1EH.Genre, 30);
  }
  return WriteHead(FileName);
}

bool TID3v2::WriteHead(const std::string& FileName) {
  std::string target = FileName;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The file a link points to is rewritten; the link stays.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(target.c_str(), nullptr), &::free);
    if (resolved) target = resolved.get();
  }
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    FLastError = "\"" + FileName + "\" is not a file";
    return false;
  }
  const bool none = !FID3V1 && !FID3V1X && !FID3V2;
  std::string head, tail;
  std::int64_t OldLength = 0;
  if (FID3V2) {
    head = NewTag();
    OldLength = static_cast<std::int64_t>(ID3Head_2.Size) + 10;
  }
  if (FID3V1 || none) {
    if (FID3V1X || none) tail.append(reinterpret_cast<const char*>(&ID3Head_1EH), sizeof ID3Head_1EH);
    tail.append(reinterpret_cast<const char*>(&ID3Head_1), sizeof ID3Head_1);
  }
  const std::int64_t Drop = OldLength + (FID3V1X ? 227 : 0) + (FID3V1 ? 128 : 0);

  std::string tempPath;
  int fd = -1;
  try {
    os::File source(target, os::Access::Read, os::Share::DenyWrite);
    const std::int64_t size = source.Size();
    if (size != FFileSize) throw Exception("The file changed after it was read");
    if (size < Drop) throw Exception("The tags overlap");
    fd = os::CreateFileBeside(target, tempPath);
    if (fd < 0) throw EFCreateError("Cannot create a new file beside \"" + target + "\". " + os::ErrorText(-fd), -fd);
    auto put = [&](const char* data, std::size_t n) {
      if (int rc = os::WriteFully(fd, data, n, target)) throw EWriteError(os::ErrorText(rc), rc);
    };
    put(head.data(), head.size());
    // No larger than the file: a fresh zeroed megabyte for a small file
    // costs more than the copy.
    std::vector<char> buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, kChunk)));
    auto copy = [&](std::int64_t from, std::int64_t total) {
      for (std::int64_t done = 0; done < total;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(total - done, static_cast<std::int64_t>(buffer.size())));
        source.ReadExactAt(from + done, buffer.data(), n);
        put(buffer.data(), n);
        done += static_cast<std::int64_t>(n);
      }
    };
    if (FID3V2) copy(static_cast<std::int64_t>(FTagBytes.size()), TagTailInFile());
    copy(OldLength, size - Drop);
    put(tail.data(), tail.size());
    if (::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) throw EWriteError(os::ErrorText(errno), errno);
    if (int rc = os::SyncDescriptor(fd, target)) throw EWriteError(os::ErrorText(rc), rc);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) throw EWriteError(os::ErrorText(errno), errno);
    if (int rc = os::RenamePath(tempPath, target)) throw EWriteError(os::ErrorText(rc), rc);
    tempPath.clear();
    if (int rc = os::SyncFolderOf(target, target))
      throw EWriteError("The new file is in place, but its folder could not be synced: " + os::ErrorText(rc), rc);
    return true;
  } catch (const std::exception& e) {
    if (fd >= 0) ::close(fd);
    if (!tempPath.empty()) os::UnlinkPath(tempPath);
    FLastError = "Cannot rewrite the tags of \"" + FileName + "\": " + e.what();
    return false;
  }
}
