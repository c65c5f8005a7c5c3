// TID3Engine opens one audio file, holds its ID3v2 tag in memory as a header
// and a list of frames, lets the caller read and change them, and writes the
// tag back as ID3v2.4 at the start of the file. It also reads and writes the
// 128-byte ID3v1 trailer at the end of the file.
//
//   id3::TID3Engine tag;
//   tag.SetFileName("/music/song.mp3");
//   tag.SetActive(true);                 // opens and loads; a missing file leaves it inactive
//   tag.SetTitle("Title");               // strings are UTF-8
//   tag.AddComment("", "A comment", "NLD");
//   tag.AddPicture("image/jpeg", "", 0, jpegBytes);
//   tag.Commit();                        // throws id3::Error, id3::CompressionError
//
// While no file is open every tag operation does nothing: texts read empty,
// AddComment/AddPicture return -1, Commit/EraseTag/Rollback return at once.
//
// Tags of version 2.3 and 2.2 are read by their own layouts and held as 2.4;
// Commit always writes a 2.4 tag. Text is written as ISO-8859-1 when every
// character fits, otherwise as UTF-8; all four ID3v2.4 encodings are read.
// A commit builds the whole new content before it overwrites anything, so a
// failure while building it leaves the file as it was. The engine does not
// apply or undo unsynchronisation on 2.4 tags, and neither computes nor
// checks the extended header's CRC or the tag restrictions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "id3/Streams.h"

namespace id3 {

// The compression layer's error: a frame that does not inflate, or zlib
// refusing to deflate.
class CompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TID3Engine;
class TID3Frames;

// ---- Free helpers -----------------------------------------------------------

// Sync-safe integers of n bytes (4 or 5): seven bits per byte, most
// significant first, bit 7 written 0 and ignored when read (ID3v2.4
// structure 6.2). A larger value is written as its low 7n bits.
Bytes EncodeSyncSafe(std::uint64_t value, int n);
std::uint64_t DecodeSyncSafe(std::span<const std::uint8_t> bytes, int n);

// True when the id has exactly four characters, each "0"-"9" or "A"-"Z".
bool IsValidFrameID(std::string_view id);

enum class CompressionLevel { None, Fastest, Default, Maximum };

// Replace a memory stream's content by its zlib form (header, deflate data,
// Adler-32) or by what its zlib form inflates to; both rewind the stream.
// Throw CompressionError; the stream is unchanged then.
void CompressStream(MemoryStream& stream, CompressionLevel level);
void DecompressStream(MemoryStream& stream);

// Text encodings of ID3v2.4 (structure 4): the byte in front of a text.
inline constexpr std::uint8_t kEncodingLatin1 = 0;
inline constexpr std::uint8_t kEncodingUtf16 = 1;    // with byte order mark
inline constexpr std::uint8_t kEncodingUtf16BE = 2;  // without
inline constexpr std::uint8_t kEncodingUtf8 = 3;

// The encoding the engine writes a UTF-8 text in: ISO-8859-1 when every
// character fits, else UTF-8.
std::uint8_t TextEncodingFor(std::string_view text);

struct FrameText {
  std::string Text;  // UTF-8, characters 0 to 32 removed from both ends
  std::uint8_t Encoding = kEncodingLatin1;
};
// A text frame's payload: encoding byte, then the text. Values of a
// multi-value frame stay separated by a zero byte. Leaves the stream at 0.
FrameText ReadFrameText(MemoryStream& stream);
// Replaces the stream's content by the encoding byte and the UTF-8 text
// converted to that encoding (a character that ISO-8859-1 cannot hold
// becomes "?"), without terminator. Leaves the stream at 0.
void WriteFrameText(std::uint8_t encoding, std::string_view text, MemoryStream& stream);

// The 75 "ID=Description" lines that name frames, in their fixed order.
extern const std::array<std::string_view, 75> FrameNames;
// The 80 ID3v1 genre texts, "(n) Name", indexed by genre number.
extern const std::array<std::string_view, 80> ID3V1Genres;

// ---- Tag header -------------------------------------------------------------

enum class TID3TagSizeRestrictions { sr128Frames_1MB, sr64Frames_128KB, sr32Frames_40KB, sr32Frames_4KB };
enum class TID3TextSizeRestrictions { trNone, tr1024max, tr128max, tr30max };
enum class TID3ImageSizeRestrictions { irNone, ir256x256max, ir64x64max, ir64x64fixed };

// The extended header's restrictions byte (ID3v2.4 structure 3.2); stored,
// never enforced.
class TID3TagRestrictions {
 public:
  TID3TagSizeRestrictions TagSize = TID3TagSizeRestrictions::sr128Frames_1MB;
  bool TextEncodingRestrictions = false;
  TID3TextSizeRestrictions TextSize = TID3TextSizeRestrictions::trNone;
  bool ImageEncodingRestrictions = false;
  TID3ImageSizeRestrictions ImageSize = TID3ImageSizeRestrictions::irNone;

  virtual ~TID3TagRestrictions() = default;
  virtual void Clear();
  void FromByte(std::uint8_t value);
  std::uint8_t ToByte() const;
};

// 0 to 2^40; the low 35 bits are stored.
using TCRCData = std::uint64_t;

class TID3ExtendedHeader {
 public:
  bool CRCDataPresent = false;
  bool TagIsAnUpdate = false;
  bool TagRestricted = false;
  TID3TagRestrictions TagRestrictions;

  TID3ExtendedHeader() = default;
  virtual ~TID3ExtendedHeader() = default;
  virtual void Clear();

  TCRCData CRCData() const { return FCRCData; }
  // Also sets CRCDataPresent.
  void SetCRCData(TCRCData value);
  // Bytes the extended header occupies when written (6, +1 update, +6 CRC,
  // +2 restrictions).
  std::uint32_t RenderedSize() const;

 private:
  TCRCData FCRCData = 0;
};

class TID3Header {
 public:
  bool Unsynchronisation = false;
  bool ExtendedHeaderPresent = false;
  bool Experimental = false;
  bool FooterPresent = false;
  std::uint8_t VersionNumber = 4;
  std::uint8_t VersionRevision = 0;
  TID3ExtendedHeader ExtendedHeader;

  explicit TID3Header(TID3Engine* owner = nullptr);
  virtual ~TID3Header() = default;

  // Parses a header (and its extended header) at the stream's position; the
  // stream then stands where the frames begin. False when the bytes are not
  // "ID3" with a major version of at most 4; Size() is -1 then. A 2.3 or 2.2
  // header is taken over as 2.4 (see FileVersionNumber).
  virtual bool ReadFromStream(Stream& stream);
  // Writes a header or a footer ("3DI") at the stream's position and returns
  // the position of its four size bytes, written as zeros for the caller.
  virtual std::uint64_t WriteToStream(Stream& stream, bool asFooter) const;
  // All flags off, extended header cleared, version 4.0, Size 0.
  virtual void Clear();

  // Bytes after the 10-byte header up to the end of the padding (the footer
  // not counted); -1 after a read that found no header.
  std::int32_t Size() const { return FSize; }
  // The version bytes as the last read found them in the file (0 when no
  // header was read); the tag itself is held as 2.4.
  std::uint8_t FileVersionNumber() const { return FFileVersionNumber; }
  std::uint8_t FileVersionRevision() const { return FFileVersionRevision; }
  // Size of the extended header as read, 0 when there is none.
  std::uint32_t ExtendedHeaderSize() const { return FExtendedHeaderSize; }

 private:
  friend class TID3Frames;
  friend class TID3Engine;

  TID3Engine* FOwner;
  std::int32_t FSize = 0;
  std::uint32_t FExtendedHeaderSize = 0;
  std::uint8_t FFileVersionNumber = 0;
  std::uint8_t FFileVersionRevision = 0;
  bool FFileCompressed = false;  // 2.2 tags flagged compressed have no readable frames
};

// ---- Frames -----------------------------------------------------------------

class TID3Frames_Item {
 public:
  bool TagAlterDiscardable = false;
  bool FileAlterDiscardable = false;
  bool ReadOnly = false;
  bool Grouping = false;
  bool Encrypted = false;
  bool UnSynchronisation = false;
  bool DataLengthIndicator = false;
  // The payload as the caller sees it: not compressed, not encrypted.
  MemoryStream Data;

  explicit TID3Frames_Item(TID3Frames* collection = nullptr);
  virtual ~TID3Frames_Item() = default;
  TID3Frames_Item(const TID3Frames_Item&) = delete;
  TID3Frames_Item& operator=(const TID3Frames_Item&) = delete;

  // Copies the ID, every flag, both ID bytes and the payload.
  virtual void Assign(const TID3Frames_Item& source);

  // The four-character frame ID ("" when not set). A shorter value is
  // ignored; a longer one is cut to four characters.
  std::string Name() const;
  void SetName(std::string_view value);

  std::uint8_t GroupID() const { return FGroupID; }
  void SetGroupID(std::uint8_t value);  // also sets Grouping
  bool Compress() const { return FCompress; }
  void SetCompress(bool value);  // also sets DataLengthIndicator, either way
  std::uint8_t EncryptionID() const { return FEncryptionID; }
  void SetEncryptionID(std::uint8_t value);  // also sets Encrypted

  std::size_t DataSize() const { return Data.Content().size(); }
  // Bytes the frame took in the file after its 10-byte header when it was
  // last read or written (optional bytes included), 0 for a new frame.
  std::uint32_t StoredSize() const { return FStoredSize; }

  // The payload as a text frame (ReadFrameText); writing it stores the text
  // in the encoding TextEncodingFor chooses.
  std::string AsText() const;
  void SetAsText(std::string_view value);

  // The description from FrameNames, else the ID, else "TID3Frames_Item".
  virtual std::string DisplayName() const;

  TID3Frames* Collection() const { return FCollection; }
  // Position in the collection, -1 when in none.
  int Index() const;

 private:
  friend class TID3Frames;

  TID3Frames* FCollection;
  std::array<char, 5> FName{};
  std::uint8_t FGroupID = 0;
  bool FCompress = false;
  std::uint8_t FEncryptionID = 0;
  std::uint32_t FStoredSize = 0;
};

class TID3Frames {
 public:
  explicit TID3Frames(TID3Engine* engine = nullptr);
  virtual ~TID3Frames() = default;
  TID3Frames(const TID3Frames&) = delete;
  TID3Frames& operator=(const TID3Frames&) = delete;

  TID3Engine* Owner() const { return FEngine; }

  // Appends an empty frame; the reference stays valid until it is deleted.
  TID3Frames_Item& Add();
  TID3Frames_Item& Items(int index);
  const TID3Frames_Item& Items(int index) const;
  TID3Frames_Item& operator[](int index) { return Items(index); }
  int Count() const { return static_cast<int>(FItems.size()); }
  void Clear();
  void Delete(int index);
  // First frame whose four ID characters equal id exactly, or nullptr.
  TID3Frames_Item* FindFrame(std::string_view id);
  const TID3Frames_Item* FindFrame(std::string_view id) const;

  // Replaces the frames by those at the stream's position, within the budget
  // the engine's header gives, and sets the engine's Padding. Throws
  // CompressionError for a frame that does not inflate (frames before it
  // stay). Returns the stream position where the frames ended.
  std::uint64_t ReadFrames(Stream& stream);
  // Writes every frame in order at the stream's position, sets the engine
  // header's Size to the bytes written and returns that number.
  std::uint64_t WriteFrames(Stream& stream);

 private:
  friend class TID3Frames_Item;

  TID3Engine* FEngine;
  std::vector<std::unique_ptr<TID3Frames_Item>> FItems;
};

// Fields of a comment frame (COMM), as AddComment writes them.
struct CommentFields {
  std::uint8_t Encoding = kEncodingLatin1;
  std::string Language;  // three characters
  std::string Description;
  std::string Text;
};
// Fields of an attached picture frame (APIC), as AddPicture writes them.
struct PictureFields {
  std::uint8_t Encoding = kEncodingLatin1;
  std::string MimeType;
  std::uint8_t PictureType = 0;
  std::string Description;
  Bytes Picture;
};
// Parse a COMM or APIC payload; nothing when it is too short to hold the
// fields. Texts are decoded to UTF-8 like ReadFrameText's.
std::optional<CommentFields> ReadCommentFrame(const TID3Frames_Item& frame);
std::optional<PictureFields> ReadPictureFrame(const TID3Frames_Item& frame);

// ---- ID3v1 trailer ----------------------------------------------------------

// The fields of a 128-byte ID3v1 trailer, texts decoded from ISO-8859-1 to
// UTF-8 and trimmed.
struct ID3V1Fields {
  std::string Title, Artist, Album, Year, Comment;
  // ID3v1.1 keeps a track number behind a zero byte at the end of the
  // comment; ID3v1.0 has none and a comment of 30 bytes.
  std::optional<std::uint8_t> Track;
  std::uint8_t Genre = 0;  // index into ID3V1Genres when below 80
};
// The trailer in the stream's last 128 bytes, or nothing when they do not
// begin with "TAG".
std::optional<ID3V1Fields> ReadID3V1Trailer(Stream& stream);

// ---- The engine -------------------------------------------------------------

using TNotifyEvent = std::function<void(TID3Engine& sender)>;
// Called with the frame and a stream holding its stored bytes; the handler
// replaces the stream's content (encrypted on writing, decrypted on reading).
using TID3EngineFrameNotify = std::function<void(TID3Frames_Item& frame, MemoryStream& stream)>;

class TID3Engine {
 public:
  // Search the whole file for a tag when none is at offset 0.
  bool FullID3TagSeek = false;
  // Also write an ID3v1 trailer after each Commit.
  bool WriteID3V1 = false;
  // Open the file for reading only, to look at it; Commit and EraseTag
  // then throw Error.
  bool OpenReadOnly = false;
  TID3Header Header;
  TID3Frames Frames;

  TNotifyEvent OnReadTag;    // after every load, also when no tag was found
  TNotifyEvent OnWriteTag;   // after Commit
  TNotifyEvent OnEraseTag;   // after EraseTag
  TNotifyEvent OnFileOpen;   // after the load that follows opening
  TNotifyEvent OnFileClose;  // after closing
  TID3EngineFrameNotify OnFrameEncrypt;
  TID3EngineFrameNotify OnFrameDecrypt;

  TID3Engine();
  // Closes the file without writing and without events.
  virtual ~TID3Engine();
  TID3Engine(const TID3Engine&) = delete;
  TID3Engine& operator=(const TID3Engine&) = delete;

  bool Active() const { return FActive; }
  // True opens FileName for reading and writing and loads its tag (nothing
  // happens when no such file exists; Error when it cannot be opened). False
  // closes it; changes not committed are lost.
  void SetActive(bool value);
  const std::filesystem::path& FileName() const { return FFileName; }
  // Ignored while active.
  void SetFileName(const std::filesystem::path& value);

  // Zero bytes written after the last frame. Negative values, and any value
  // while the header's FooterPresent is set, are stored as 0.
  int Padding() const { return FPadding; }
  void SetPadding(int value);

  // Where the tag starts in the file and how many bytes it occupies there (0
  // when the file holds no ID3v2 tag).
  std::uint64_t TagOffset() const { return FTagOffset; }
  std::uint64_t TagLength() const { return FTagLength; }

  // Writes the tag into the file: in place when it is not larger than the
  // one there (the padding widened to cover the old tag), else the file is
  // rebuilt with the tag at its start. Then the ID3v1 trailer when
  // WriteID3V1 is set. The file's other bytes are kept as they were.
  virtual void Commit();
  // Cuts the ID3v2 tag out of the file; the tag stays in memory.
  virtual void EraseTag();
  // Drops the tag in memory and loads it again from the file.
  virtual void Rollback();

  // Named text fields: the first frame with their ID (TIT2, TIT3, TPE1,
  // TALB, TYER, TCON, TCOM, TENC, TRCK). Writing creates the frame at the
  // end when it is missing, also for an empty text.
  std::string Title() const { return GetTextFrame("TIT2"); }
  void SetTitle(std::string_view value) { SetTextFrame("TIT2", value); }
  std::string SubTitle() const { return GetTextFrame("TIT3"); }
  void SetSubTitle(std::string_view value) { SetTextFrame("TIT3", value); }
  std::string Artist() const { return GetTextFrame("TPE1"); }
  void SetArtist(std::string_view value) { SetTextFrame("TPE1", value); }
  std::string Album() const { return GetTextFrame("TALB"); }
  void SetAlbum(std::string_view value) { SetTextFrame("TALB", value); }
  std::string Year() const { return GetTextFrame("TYER"); }
  void SetYear(std::string_view value) { SetTextFrame("TYER", value); }
  std::string Genre() const { return GetTextFrame("TCON"); }
  void SetGenre(std::string_view value) { SetTextFrame("TCON", value); }
  std::string Composer() const { return GetTextFrame("TCOM"); }
  void SetComposer(std::string_view value) { SetTextFrame("TCOM", value); }
  std::string EncodedBy() const { return GetTextFrame("TENC"); }
  void SetEncodedBy(std::string_view value) { SetTextFrame("TENC", value); }
  std::string Track() const { return GetTextFrame("TRCK"); }
  void SetTrack(std::string_view value) { SetTextFrame("TRCK", value); }

  std::string GetTextFrame(std::string_view id) const;
  void SetTextFrame(std::string_view id, std::string_view value);

  // Append a new COMM or APIC frame. Return the number of frames with that ID
  // there were before, or -1 when inactive. The picture is copied.
  int AddComment(std::string_view description, std::string_view text, std::string_view language);
  int AddPicture(std::string_view mimeType, std::string_view description, std::uint8_t pictureType,
                 Stream& picture);
  int AddPicture(std::string_view mimeType, std::string_view description, std::uint8_t pictureType,
                 std::span<const std::uint8_t> picture);

  int FrameCount(std::string_view id) const;

  // The ID3v1 trailer: fill the named fields from it (called by loading when
  // the file has no ID3v2 tag), or write it from them (called by Commit when
  // WriteID3V1 is set).
  void ReadID3V1Tag();
  void WriteID3V1Tag();

 private:
  friend class TID3Frames;

  void LoadTag();
  void ClearTag();
  void LocateTag();
  void SaveTag();
  void RemoveTag();
  void CheckWritable() const;
  // Overwrites the file from offset 0 with content and cuts it to that length.
  void ReplaceFileContent(Stream& content);

  bool FActive = false;
  std::filesystem::path FFileName;
  std::unique_ptr<FileStream> FFile;
  int FPadding = 0;
  std::uint64_t FTagOffset = 0;
  std::uint64_t FTagLength = 0;
};

}  // namespace id3
