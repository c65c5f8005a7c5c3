// TID3Engine opens one audio file, holds its ID3v2 tag in memory as a header
// and a list of frames, lets the caller read and change them, and writes the
// tag back as ID3v2.4 (or 2.3, on request) at the start of the file. It also reads and writes the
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
// Tags of version 2.3 and 2.2 are read by their own layouts and upgraded to
// 2.4 as they load (Upgrade.h); Commit writes 2.4 unless asked for 2.3. A damaged
// frame costs that frame at most, and one that cannot be decoded is written
// back as it was (TID3Frames_Item::Opaque). Text is written as ISO-8859-1
// when every character fits, otherwise as UTF-8; all four encodings are read.
//
// A tag can also be held without a file: LoadFromBytes parses one from
// memory (a WAV's id3 chunk), RenderToBytes gives the bytes Commit would
// write (a tag put in front of audio still to come), and RenderID3V1 the
// trailer; nothing touches the disk.
//
//   id3::TID3Engine tag;
//   tag.LoadFromBytes({});                // an empty tag, active
//   tag.SetTitle("Title");
//   id3::Bytes bytes = tag.RenderToBytes();
//
// Commit writes the tag in place when it fits the old one's room. Otherwise
// the whole new file is written beside the original and renamed over it, so
// a crash or a full disk at any moment leaves either the old file or the new
// one; where the folder takes no new file or the file has other hard links,
// the new content is built in a file with no name on the same device (or in
// memory, when small) and copied over the original. The temporary folder is
// never used.
//
// The element headers (tag header, extended header, frame header, frames,
// frame bodies, ID3v1, streams) are included here for the engine's callers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "id3/CommentFrame.h"
#include "id3/Compression.h"
#include "id3/ExtendedHeader.h"
#include "id3/FrameHeader.h"
#include "id3/FrameText.h"
#include "id3/Frames.h"
#include "id3/ID3V1.h"
#include "id3/PictureFrame.h"
#include "id3/Streams.h"
#include "id3/SyncSafe.h"
#include "id3/TagHeader.h"
#include "id3/UserTextFrame.h"

namespace id3 {

// The padding a tag gets when it is written in front of the audio anew (a
// file without a tag, or one whose tag outgrew its room), as TagLib and
// mutagen leave it: 1 KiB plus 0.1% of the audio that follows, at most
// 10 KiB, so a later edit by this program or any tagger (a longer title,
// ReplayGain frames) fits in place without moving the audio. Another writer
// that renders a new tag itself (in front of audio still to come) leaves
// the same room.
inline constexpr std::uint32_t kNewTagPaddingMin = 1024;
inline constexpr std::uint32_t kNewTagPaddingMax = 10 * 1024;
std::uint32_t NewTagPadding(std::uint64_t audioBytes);
// The padding of a tag that had to grow, given its size without padding:
// at least NewTagPadding and the padding asked for (or loaded), up to where
// the whole tag ends on a 4 KiB boundary.
std::uint64_t GrownTagPadding(std::uint64_t bareTagBytes, std::uint64_t audioBytes, std::uint64_t asked = 0);

using TNotifyEvent = std::function<void(TID3Engine& sender)>;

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

  // Holds the tag that starts bytes (resynchronised when a 2.3 or 2.2 tag
  // is unsynchronised as a whole), or an empty tag when they start none,
  // and makes the engine active without a file: Commit, EraseTag and
  // Rollback then throw Error. Closes a file that was open. Throws what
  // reading a damaged tag throws, the frames before the damage kept.
  void LoadFromBytes(std::span<const std::uint8_t> bytes);
  bool InMemory() const { return FActive && !FFile; }
  // The tag as Commit writes it anew in front of audio: header, frames in
  // the header's version, Padding() zero bytes (none with a footer).
  Bytes RenderToBytes();
  // The ID3v1 trailer of the named fields, as Commit writes it with
  // WriteID3V1.
  std::array<std::uint8_t, kID3V1Size> RenderID3V1() const;

  // Zero bytes after the last frame: what the file's tag has, and what a tag
  // written anew gets (at least NewTagPadding); a tag written in place takes
  // up the old tag's room instead. Negative values, and any value while the
  // header's FooterPresent is set, are stored as 0.
  int Padding() const { return FPadding; }
  void SetPadding(int value);

  // Where the tag starts in the file and how many bytes it occupies there (0
  // when the file holds no ID3v2 tag).
  std::uint64_t TagOffset() const { return FTagOffset; }
  std::uint64_t TagLength() const { return FTagLength; }

  // Writes the tag into the file: in place when it is not larger than the
  // one there (the padding widened to cover the old tag), else the file is
  // rebuilt with the tag at its start and at least NewTagPadding of the
  // audio as padding. Then the ID3v1 trailer when WriteID3V1 is set. The
  // file's other bytes are kept as they were. Frames without data are left
  // out; an extended header's CRC is that of the tag written.
  //
  // Header.VersionNumber chooses the layout: 4 (what loading leaves), or 3
  // for players that read only ID3v2.3: the frames are written in their 2.3
  // form (Downgrade.h: UTF-16 where ISO-8859-1 does not suffice, TYER and
  // TDAT for TDRC), with 2.3 frame headers, and unsynchronised as a whole
  // when the header or any frame asks for it; without a footer or an
  // extended header (TagLib misreads a 2.3 one and loses the tag). The
  // frames in memory stay 2.4.
  virtual void Commit();
  // Cuts the ID3v2 tag out of the file, which is rebuilt the way Commit
  // rebuilds it; the tag stays in memory.
  virtual void EraseTag();
  // Drops the tag in memory and loads it again from the file.
  virtual void Rollback();

  // Named text fields: the first frame with their ID (TIT2, TIT3, TPE1,
  // TALB, TYER, TCON, TCOM, TENC, TRCK). Writing leaves one frame with the
  // ID, created at the end when missing, also for an empty text.
  //
  // Year is TYER, which 2.4 no longer has: readers built on TagLib show the
  // year of TDRC only. So a year set on a tag without TDRC also goes into a
  // new TDRC (as loading gives a tag whose TYER stands alone), and Year
  // reads the year of TDRC when there is no TYER (tags of other taggers).
  std::string Title() const { return GetTextFrame("TIT2"); }
  void SetTitle(std::string_view value) { SetTextFrame("TIT2", value); }
  std::string SubTitle() const { return GetTextFrame("TIT3"); }
  void SetSubTitle(std::string_view value) { SetTextFrame("TIT3", value); }
  std::string Artist() const { return GetTextFrame("TPE1"); }
  void SetArtist(std::string_view value) { SetTextFrame("TPE1", value); }
  std::string Album() const { return GetTextFrame("TALB"); }
  void SetAlbum(std::string_view value) { SetTextFrame("TALB", value); }
  std::string Year() const;
  void SetYear(std::string_view value);
  std::string Genre() const { return GetTextFrame("TCON"); }
  void SetGenre(std::string_view value) { SetTextFrame("TCON", value); }
  std::string Composer() const { return GetTextFrame("TCOM"); }
  void SetComposer(std::string_view value) { SetTextFrame("TCOM", value); }
  std::string EncodedBy() const { return GetTextFrame("TENC"); }
  void SetEncodedBy(std::string_view value) { SetTextFrame("TENC", value); }
  std::string Track() const { return GetTextFrame("TRCK"); }
  void SetTrack(std::string_view value) { SetTextFrame("TRCK", value); }

  std::string GetTextFrame(std::string_view id) const;
  // Sets the first frame with the ID and deletes the others: readers that
  // show every value of a field would show the old ones beside the new.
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
  void LoadTag();
  // Parses a whole tag held in memory, header first; false when it is none.
  bool ParseTag(Bytes tag);
  // The frames in the header's version, checked that it can be written.
  Bytes RenderFrames();
  ID3V1Fields ID3V1FieldsOf() const;
  void ClearTag();
  void LocateTag();
  void SaveTag();
  void RemoveTag();
  void CheckWritable() const;
  void CheckFile() const;
  // "the tag of '/music/a.mp3'", or "the tag" in memory.
  std::string TagName() const;
  // The whole tag as the file gets it: header, extended header, the rendered
  // frames, padding or footer, sizes and CRC filled in.
  Bytes AssembleTag(const Bytes& frames, std::uint64_t padding);
  // Makes the file the tag, then what stood in front of the old tag, then
  // what followed it.
  bool GrowInPlace(const Bytes& tag);
  void RewriteFile(const Bytes& tag);
  bool RewriteBySideFile(const Bytes& tag);
  void RewriteByScratchFile(const Bytes& tag);
  // Overwrites the file from offset 0 with content, cuts it to that length
  // and flushes it.
  void CopyOverFile(FileStream& content);

  bool FActive = false;
  std::filesystem::path FFileName;
  std::unique_ptr<FileStream> FFile;
  int FPadding = 0;
  std::uint64_t FTagOffset = 0;
  std::uint64_t FTagLength = 0;
};

}  // namespace id3
