// TID3v2: the tags and the first frame header of an MP3 file.
//
// Reading (ReadFromFile) takes, from one file:
//   - a leading ID3v2 tag of version 2.2, 2.3 or 2.4 (further tags that
//     directly follow it are skipped), whose frames fill 16 slots
//     (FHDR_2_2 / FHDR_2_3); a tag of another version, or a v2.2 tag with
//     its compression bit (0x40, a scheme never defined), gives no field
//     and is skipped by its header's size;
//   - the ID3v1 block "TAG" (the last 128 bytes) and the extended block
//     "TAG+" (the 227 bytes before it), read apart from the frame scan, and
//     only where they do not overlap the leading tag;
//   - the header of the first MPEG audio frame: the first valid header
//     (defined version, layer and sample-rate index, a bit-rate index of 1
//     to 14) within 1 MiB behind the tags that is confirmed, by a valid
//     header of the same stream (version, layer, sample rate) where the
//     frame says it ends or by a "Xing"/"Info"/"VBRI" header inside the
//     frame. Junk before the audio is skipped; no such header (a file of
//     another format, a lone header, free format): the read fails, and
//     NoAudio() tells this from a file that could not be read; the fields
//     of tags read whole are filled all the same (only the audio is at
//     fault), but such a file cannot be saved. The
//     "Xing"/"Info"/"VBRI" header tells a variable bit rate and its average.
// Byte formats (ID3v1 / "TAG+" below, ID3v2 after the ID3v2.3 and 2.4
// documents): ID3v2 header "ID3", version, revision, flags (0x80
// unsynchronisation, 0x40 extended header, 0x10 footer), a syncsafe size of
// the tag after its header (7 bits per byte, big-endian). Frames: v2.2 has a
// 3-byte identifier and a 24-bit size; v2.3 a 4-byte identifier, a plain
// 32-bit size and two flag bytes; v2.4 the same with a syncsafe size. A
// v2.3 tag whose plain sizes overrun the tag is read again with syncsafe
// sizes (tags written that way by older versions of this program). Text
// frames start with an encoding byte: 0 ISO-8859-1, 1 UTF-16 with byte-order
// mark, 2 UTF-16BE, 3 UTF-8; all four are decoded, and a frame of any other
// encoding gives no text, nor does one whose bytes are not text of its
// encoding (ISO-8859-1 starting with a UTF-16 byte-order mark, UTF-8 with an
// invalid byte, UTF-16 with half a surrogate pair alone). A frame that runs
// past the tag ends the walk; the frames before it are kept. An extended header announced by the flags is
// skipped only when its size is plausible (at least 6 bytes, within the
// tag, syncsafe in v2.4). Texts are UTF-8 inside the object; ID3v1 text is
// ISO-8859-1 in the file.
// One rule for every field: the ID3v2 tag gives it where its frame (or the
// fall-back frame of its slot) holds a text (a track: a number above 0);
// else the "TAG+" and "TAG" blocks give it, as in a file without an ID3v2
// tag (title, artist, album, year, comment, genre, track, speed, times),
// but that the ID3v1 genre byte 255 gives no genre there.
//
// Writing (SaveToFile, after ReadFromFile of the same file by the same
// object; refused otherwise, and when the file's size changed) changes the
// fields the caller changed since the read and nothing else:
//   - the leading ID3v2 tag is written again in its own version, every frame
//     with its bytes, flags and encoding, except the frames of each changed
//     field: the frame it was read from (the last of its identifier) gets
//     the new text (ISO-8859-1 when the text allows, else UTF-16; a comment
//     keeps its language and description, a link its description, a track
//     its total), or goes when the field was emptied, and the other frames
//     of the same item go (more frames of that identifier; of a comment,
//     those of its language and description; of a link, those of its
//     description); a changed field without a frame gets one at the end.
//     The year of a v2.4 tag is "TDRC" (its "TYER" frames go). What
//     followed the frames (padding, a damaged frame) stays. No extended
//     header, footer or tag-wide unsynchronisation is written. A tag the
//     read could not take (see above) is not rewritten: the save is refused
//     and the file stays as it was, for what it holds can be neither kept
//     nor shown;
//   - the "TAG" and "TAG+" blocks keep their bytes but for the changed
//     fields (the ID3v1 year only from four digits, the genre byte from the
//     genre's name or 255, the track as ID3v1.1); a file that had no tag at
//     all gets both, filled from the fields;
//   - the audio between the tags is copied byte for byte.
// A track number set to 0 leaves the track as it was. The new file is
// written beside the target under a fresh name, synced and renamed over it,
// so a failure at any point leaves the old file whole; the new file keeps
// the old permissions, made writable for the owner.
//
// Bounds: a frame's content is shown up to 64 KiB; of a tag, the first
// 16 MiB are read (the rest is copied from the file on writing); tag sizes
// past the end of the file make the read fail.
// Unsynchronised tags are undone; compressed and encrypted frames give no
// field (and are written back as they were).
//
// Threads: an object belongs to one thread. Failure: ReadFromFile and
// SaveToFile return false (LastError() says why); they never raise.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The 4 bytes of an MPEG audio frame header.
struct MPEG_HEAD {
  std::uint8_t Bytes[4];
};

// ID3v1 block, 128 bytes at the end of the file.
struct HEAD_ID3_1 {
  char ID[3];  // "TAG"
  char Title[30];
  char Artist[30];
  char Album[30];
  char Year[4];
  char Comment[28];
  std::uint8_t Zero;   // 0 in ID3v1.1, where the track byte follows
  std::uint8_t Track;  // the track when Zero is 0 (else the comment's last byte)
  std::uint8_t Genre;  // index into ID3V1_GENRE
};
static_assert(sizeof(HEAD_ID3_1) == 128);

// Extended block, 227 bytes directly before the ID3v1 block.
struct HEAD_ID3_1EH {
  char ID[4];  // "TAG+"
  char Title[60];
  char Artist[60];
  char Album[60];
  std::uint8_t Speed;
  char Genre[30];
  char StartTime[6];  // "mmm:ss"
  char EndTime[6];
};
static_assert(sizeof(HEAD_ID3_1EH) == 227);

constexpr int kSlotCount = 16;

// The ID3v2 header and the 16 frame slots (index 1..16; 0 unused). A slot
// holds the frame's content as in the file (encoding byte first), cut at
// 64 KiB (`Cut` then set).
struct HEAD_ID3_2 {
  char ID[3];
  std::uint8_t Version;
  std::uint8_t Revision;
  std::uint8_t Flags;
  std::uint8_t SizeBytes[4];
  std::uint32_t Size;  // GetFrameSize
  std::array<std::string, kSlotCount + 1> Slots;
  std::array<bool, kSlotCount + 1> Cut;
};

using FH_2_2 = char[4];
using FH_2_3 = char[5];
extern const FH_2_2 FHDR_2_2[kSlotCount + 1];
extern const FH_2_3 FHDR_2_3[kSlotCount + 1];

extern const char* const MPEG_VERS[4];
extern const char* const MPEG_LAYERS[4];
extern const std::uint16_t MPEG_SAMPLE_RATES[4][4];
extern const std::uint16_t MPEG_BIT_RATES[4][4][16];
extern const char* const MPEG_CHANNELS[4];
extern const std::uint8_t MPEG_LII_CH[4][16];
constexpr int kGenreCount = 192;
extern const char* const ID3V1_GENRE[kGenreCount];

// Text routines of the tag reader, on byte strings.
// Syncsafe value of four bytes (their high bits are not masked).
std::uint32_t BytesToInt(const std::uint8_t bytes[4]);
// Leading zero bytes skipped; the first zero byte after them ends the text.
std::string TrimZeros(const std::string& S);
std::string GetContent(const std::string& Content1, const std::string& Content2);
// "03/12" -> 3; anything not a number -> 0.
std::uint8_t ExtractTrack(const std::string& S);
std::string ExtractYear(const std::string& YearString, const std::string& DateString);
// "(17)Rock" -> "Rock".
std::string ExtractGenre(const std::string& S);
// The text of a comment frame's content (encoding, language, description,
// text); of a link frame's (encoding, description, URL).
std::string ExtractComment(const std::string& S);
std::string ExtractLink(const std::string& S);
// The text of a text frame's content (encoding byte first), as UTF-8 with
// the terminators of several values kept as zero bytes; empty where the
// bytes are not text of their encoding.
std::string DecodeFrameText(const std::string& content);
// The four syncsafe bytes of a 28-bit size.
std::string SizeToStr(std::uint32_t Size);

class TID3v2 {
 public:
  TID3v2() { ResetData(); }

  void ResetData();
  bool ReadFromFile(const std::string& FileName);
  bool SaveToFile(const std::string& FileName);
  // Version byte of the ID3v2 tag read last (0 when none).
  int GetVersionID() const { return FVersionID; }
  const std::string& LastError() const { return FLastError; }

  std::string FGetTitle() const { return FTitle; }
  std::string FGetArtist() const { return FArtist; }
  std::string FGetAlbum() const { return FAlbum; }
  std::string FGetYear() const { return FYear; }
  std::string FGetGenre() const { return FGenre; }
  std::string FGetComment() const { return FComment; }
  std::string FGetComposer() const { return FComposer; }
  std::string FGetEncoder() const { return FEncoder; }
  std::string FGetCopyright() const { return FCopyright; }
  std::string FGetLanguage() const { return FLanguage; }
  std::string FGetLink() const { return FLink; }
  void FSetTitle(const std::string& v) { FTitle = v; }
  void FSetArtist(const std::string& v) { FArtist = v; }
  void FSetAlbum(const std::string& v) { FAlbum = v; }
  void FSetYear(const std::string& v) { FYear = v; }
  void FSetGenre(const std::string& v) { FGenre = v; }
  void FSetComment(const std::string& v) { FComment = v; }
  void FSetComposer(const std::string& v) { FComposer = v; }
  void FSetEncoder(const std::string& v) { FEncoder = v; }
  void FSetCopyright(const std::string& v) { FCopyright = v; }
  void FSetLanguage(const std::string& v) { FLanguage = v; }
  void FSetLink(const std::string& v) { FLink = v; }
  void FSetTrack(std::uint8_t v) { FTrack = v; }

  bool Exists() const { return FExists; }
  std::int64_t Size() const { return FSize; }
  std::uint8_t Track() const { return FTrack; }
  int GenreIndex() const { return FGenreI; }
  std::uint8_t Speed() const { return FSpeed; }
  const std::string& StartTime() const { return FStartTime; }
  const std::string& EndTime() const { return FEndTime; }
  int MPEGSampRate() const { return FMPEGSampRate; }
  int MPEGBitRate() const { return FMPEGBitRate; }
  const std::string& MPEGVersion() const { return FMPEGVersion; }
  const std::string& MPEGLayer() const { return FMPEGLayer; }
  const std::string& MPEGChannels() const { return FMPEGChannels; }
  // The first frame carries a "Xing" or "VBRI" header: the bit rate varies
  // and MPEGBitRate() is its average over the file, where the header counts
  // the frames (else the first frame's rate; "Info" marks a constant bit
  // rate).
  bool MPEGVariableBitRate() const { return FMPEGVBR; }
  // The last read failed on the file's content (too short, a tag past its
  // end, no MPEG audio frame), not on reading it.
  bool NoAudio() const { return FNoAudio; }
  // Where the first audio frame starts (-1 when the last read failed).
  std::int64_t AudioOffset() const { return FAudioOffset; }
  // What the last read found.
  bool HasID3v1() const { return FID3V1; }
  bool HasID3v1X() const { return FID3V1X; }
  bool HasID3v2() const { return FID3V2; }

 private:
  bool ReadHead(const std::string& FileName);
  bool TagReadable() const;
  // A frame of the leading tag: its identifier, flag bytes, and where its
  // content lies in FTagBytes.
  struct TagFrame {
    std::string id;
    std::uint8_t flags[2];
    std::size_t data;
    std::uint32_t size;
  };
  void ReadF2_2();
  void ReadF2_3();
  std::size_t FirstFramePos() const;
  // What ends the walk over the frames: a byte no frame starts with (padding,
  // or bytes that are no frame), the read limit of a huge tag inside a frame
  // or its header, or damage (a frame that claims more than the tag holds,
  // a frame header cut short).
  enum class WalkEnd { Padding, ReadLimit, Damage };
  WalkEnd WalkFrames(bool syncsafeSizes, std::vector<TagFrame>& frames, std::size_t& stop) const;
  std::string_view KeptAfterFrames() const;
  void SlotsFromFrames();
  int SlotOfFrame(const std::string& FrameID) const;
  void GetFrameItem(const std::string& FrameID, const std::string& Content, bool cut);
  std::uint32_t GetFrameSize(const HEAD_ID3_2& Head) const;
  bool WriteHead(const std::string& FileName);
  std::string FieldOfSlot(int slot) const;
  bool SlotChanged(int slot) const;
  std::string SlotFrameID(int slot) const;
  std::string ChangedSlotContent(int slot, const std::string& old) const;
  void AppendFrame(std::string& out, const std::string& id, const std::uint8_t flags[2],
                   std::string_view content) const;
  std::string NewTag() const;
  std::int64_t TagTailInFile() const;
  void ClearMPEGHead();
  void ClearHead1();
  void ClearHead1EH();
  void ClearHead2();

  // What the last read left behind for the write.
  MPEG_HEAD MPEGHead;
  HEAD_ID3_1 ID3Head_1;
  HEAD_ID3_1EH ID3Head_1EH;
  HEAD_ID3_2 ID3Head_2;
  std::string FTagBytes;  // the leading ID3v2 tag, header included
  bool FTagCut = false;   // FTagBytes holds only the start of a huge tag
  std::vector<TagFrame> FFrames;  // the frames of FTagBytes, in order
  std::size_t FFramesEnd = 0;     // where they end
  WalkEnd FFramesEndKind = WalkEnd::Padding;  // what follows there
  std::string FReadName;  // the file those records describe
  std::array<std::string, kSlotCount + 1> FReadFields;  // FieldOfSlot as read: what the caller changed
  bool FID3V1 = false, FID3V1X = false, FID3V2 = false;
  std::int64_t FFileSize = 0;
  int FVersionID = 0;

  bool FExists = false;
  std::int64_t FSize = 0;
  std::string FTitle, FArtist, FAlbum;
  std::uint8_t FTrack = 0;
  std::string FYear, FGenre;
  int FGenreI = 255;  // "no genre" until a tag says otherwise
  std::string FComment, FComposer, FEncoder, FCopyright, FLanguage, FLink;
  int FMPEGSampRate = 0, FMPEGBitRate = 0;
  std::string FMPEGVersion, FMPEGLayer, FMPEGChannels;
  bool FMPEGVBR = false;
  bool FNoAudio = false;
  bool FTagsRead = false;  // the last read took the tags whole (the audio aside)
  int FAverageBitRate = 0;
  std::int64_t FAudioOffset = -1;
  std::uint8_t FSpeed = 0;
  std::string FStartTime, FEndTime;
  std::string FLastError;
};

// Copies the bytes of InStr into OutChars[0..N-1], zero-padded (cut to N).
void StrToChars(const std::string& InStr, char* OutChars, std::size_t N);
// All N bytes of a character array, zero bytes included.
std::string CharsToStr(const char* InChars, std::size_t N);
