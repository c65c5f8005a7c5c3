// The 10-byte tag header (ID3v2.4 structure 3.1) and the footer that mirrors
// it (structure 3.4), parse and render side by side; tags of version 2.3 and
// 2.2 are read into the same fields and held as 2.4.
//
//   id3::TID3Header header;
//   if (header.ReadFromStream(stream)) {           // stream now at the frames
//     id3::FrameList frames = id3::ReadFrameList(stream, header.Layout());
//   }
#pragma once

#include <cstdint>

#include "id3/ExtendedHeader.h"
#include "id3/Streams.h"

namespace id3 {

class TID3Engine;

// What the frame reader needs to know of the tag it reads.
struct TagLayout {
  // Major version whose frame layout the frames follow: 2, 3 or 4.
  std::uint8_t Version = 4;
  // Bytes from the first frame to the end of the padding.
  std::int64_t FrameBytes = 0;
  // 2.4: the header's flag says every frame is unsynchronised.
  bool Unsynchronised = false;
  // 2.2 with its compression flag: a scheme never defined, no frame readable.
  bool Unreadable = false;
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

  explicit TID3Header(TID3Engine* owner = nullptr) : FOwner(owner) {}
  virtual ~TID3Header() = default;

  // Parses a header (and its extended header) at the stream's position; the
  // stream then stands where the frames begin. False when the bytes are not
  // "ID3" with a major version of at most 4; Size() is -1 then. A 2.3 or 2.2
  // header is taken over as 2.4 (see FileVersionNumber). A flag that claims
  // an extended header where the frames begin instead (some writers set it
  // without writing one) is cleared.
  virtual bool ReadFromStream(Stream& stream);
  // Writes a header or a footer ("3DI") at the stream's position and returns
  // the position of its four size bytes, written as zeros for the caller.
  // VersionNumber 3 writes a 2.3 header: no footer, and no extended header
  // either (TagLib reads a 2.3 one wrongly and loses the frames after it).
  virtual std::uint64_t WriteToStream(Stream& stream, bool asFooter) const;
  // All flags off, extended header cleared, version 4.0, Size 0.
  virtual void Clear();

  // Bytes after the 10-byte header up to the end of the padding (the footer
  // not counted); -1 after a read that found no header. The engine sets it
  // to what the file holds after each write.
  std::int32_t Size() const { return FSize; }
  void SetSize(std::int32_t value) { FSize = value; }
  // The version bytes as the last read found them in the file (0 when no
  // header was read); the tag itself is held as 2.4.
  std::uint8_t FileVersionNumber() const { return FFileVersionNumber; }
  std::uint8_t FileVersionRevision() const { return FFileVersionRevision; }
  // Size of the extended header as read, 0 when there is none.
  std::uint32_t ExtendedHeaderSize() const { return FExtendedHeaderSize; }
  // The layout of the frames the last read found.
  TagLayout Layout() const;
  TID3Engine* Owner() const { return FOwner; }

 private:
  TID3Engine* FOwner;
  std::int32_t FSize = 0;
  std::uint32_t FExtendedHeaderSize = 0;
  std::uint8_t FFileVersionNumber = 0;
  std::uint8_t FFileVersionRevision = 0;
  bool FFileCompressed = false;
};

}  // namespace id3
