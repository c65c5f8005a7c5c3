// Sync-safe integers, the tag header, the extended header and its
// restrictions byte: each element's parse and render side by side.
#include <algorithm>

#include "common/ByteIO.h"
#include "id3/ID3Engine.h"

namespace id3 {

namespace {

// Tag header flags (ID3v2.4 structure 3.1; 2.3 shares the first three).
constexpr std::uint8_t kTagUnsynchronisation = 0x80;
constexpr std::uint8_t kTagExtendedHeader = 0x40;
constexpr std::uint8_t kTagExperimental = 0x20;
constexpr std::uint8_t kTagFooter = 0x10;
// ID3v2.2 has no extended header; its bit 6 marked a compression scheme
// that was never defined.
constexpr std::uint8_t kTag22Compression = 0x40;

// Extended header flags (ID3v2.4 structure 3.2).
constexpr std::uint8_t kExtUpdate = 0x40;
constexpr std::uint8_t kExtCRC = 0x20;
constexpr std::uint8_t kExtRestrictions = 0x10;
// ID3v2.3 extended header (structure 3.2 of 2.3): two flag bytes.
constexpr std::uint16_t kExt23CRC = 0x8000;

}  // namespace

Bytes EncodeSyncSafe(std::uint64_t value, int n) {
  if (n != 4 && n != 5) throw Error("sync-safe integers have 4 or 5 bytes, not " + std::to_string(n));
  Bytes out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((value >> (7 * i)) & 0x7F));
  return out;
}

std::uint64_t DecodeSyncSafe(std::span<const std::uint8_t> bytes, int n) {
  if ((n != 4 && n != 5) || bytes.size() < static_cast<std::size_t>(n))
    throw Error("sync-safe integers have 4 or 5 bytes, not " + std::to_string(n));
  std::uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 7) | (bytes[i] & 0x7F);
  return value;
}

bool IsValidFrameID(std::string_view id) {
  return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

// ---- Restrictions byte: %ppqrrstt (ID3v2.4 structure 3.2) --------------------

void TID3TagRestrictions::Clear() {
  TagSize = TID3TagSizeRestrictions::sr128Frames_1MB;
  TextEncodingRestrictions = false;
  TextSize = TID3TextSizeRestrictions::trNone;
  ImageEncodingRestrictions = false;
  ImageSize = TID3ImageSizeRestrictions::irNone;
}

void TID3TagRestrictions::FromByte(std::uint8_t value) {
  Clear();
  TagSize = static_cast<TID3TagSizeRestrictions>((value >> 6) & 3);
  TextEncodingRestrictions = (value & 0x20) != 0;
  TextSize = static_cast<TID3TextSizeRestrictions>((value >> 3) & 3);
  ImageEncodingRestrictions = (value & 0x04) != 0;
  ImageSize = static_cast<TID3ImageSizeRestrictions>(value & 3);
}

std::uint8_t TID3TagRestrictions::ToByte() const {
  return static_cast<std::uint8_t>((static_cast<int>(TagSize) << 6) | (TextEncodingRestrictions ? 0x20 : 0) |
                                   (static_cast<int>(TextSize) << 3) | (ImageEncodingRestrictions ? 0x04 : 0) |
                                   static_cast<int>(ImageSize));
}

// ---- Extended header --------------------------------------------------------

void TID3ExtendedHeader::Clear() {
  FCRCData = 0;
  CRCDataPresent = false;
  TagIsAnUpdate = false;
  TagRestricted = false;
  TagRestrictions.Clear();
}

void TID3ExtendedHeader::SetCRCData(TCRCData value) {
  FCRCData = value;
  CRCDataPresent = true;
}

std::uint32_t TID3ExtendedHeader::RenderedSize() const {
  return 6 + (TagIsAnUpdate ? 1 : 0) + (CRCDataPresent ? 6 : 0) + (TagRestricted ? 2 : 0);
}

// ---- Tag header -------------------------------------------------------------

TID3Header::TID3Header(TID3Engine* owner) : FOwner(owner) {}

void TID3Header::Clear() {
  Unsynchronisation = false;
  ExtendedHeaderPresent = false;
  Experimental = false;
  FooterPresent = false;
  ExtendedHeader.Clear();
  VersionNumber = 4;
  VersionRevision = 0;
  FSize = 0;
  FExtendedHeaderSize = 0;
  FFileVersionNumber = 0;
  FFileVersionRevision = 0;
  FFileCompressed = false;
}

bool TID3Header::ReadFromStream(Stream& stream) {
  Clear();
  FSize = -1;
  std::uint8_t head[10];
  const std::size_t got = stream.Read(head, 6);
  if (got < 6 || head[0] != 'I' || head[1] != 'D' || head[2] != '3' || head[3] > 4) return false;
  // A header cut short by the end of the file is no header either.
  if (stream.Read(head + 6, 4) < 4) return false;

  const std::uint8_t version = head[3];
  const std::uint8_t flags = head[5];
  FFileVersionNumber = version;
  FFileVersionRevision = head[4];
  FSize = static_cast<std::int32_t>(common::ReadSyncSafe32(head + 6));
  Unsynchronisation = (flags & kTagUnsynchronisation) != 0;
  if (version <= 2) {
    FFileCompressed = (flags & kTag22Compression) != 0;
  } else {
    ExtendedHeaderPresent = (flags & kTagExtendedHeader) != 0;
    Experimental = (flags & kTagExperimental) != 0;
    FooterPresent = version == 4 && (flags & kTagFooter) != 0;
  }
  // Older tags are held as 2.4 in memory; a commit writes them as 2.4.
  if (version < 4) {
    VersionNumber = 4;
    VersionRevision = 0;
  } else {
    VersionNumber = version;
    VersionRevision = head[4];
  }

  if (ExtendedHeaderPresent) {
    const std::uint64_t start = stream.Position();
    std::uint8_t sizeBytes[4] = {};
    if (stream.Read(sizeBytes, 4) < 4) return true;
    // 2.4 counts the four size bytes in the extended header's size, 2.3 does
    // not; 2.3 also stores it as a plain integer.
    std::uint64_t extSize = version == 4 ? common::ReadSyncSafe32(sizeBytes) : 4ull + common::ReadU32BE(sizeBytes);
    // The frames cannot start before the extended header ends, nor after
    // the tag does.
    extSize = std::min(std::max<std::uint64_t>(extSize, 4), std::max<std::uint64_t>(FSize, 4));
    const std::uint64_t held = stream.Size() - start;
    Bytes body(static_cast<std::size_t>(std::min(extSize, held) - 4));
    body.resize(stream.Read(body.data(), body.size()));
    common::ByteReader in(body);
    try {
      if (version == 4) {
        in.Skip(1);  // number of flag bytes: always 1 in 2.4
        const std::uint8_t extFlags = in.U8();
        ExtendedHeader.TagIsAnUpdate = (extFlags & kExtUpdate) != 0;
        ExtendedHeader.CRCDataPresent = (extFlags & kExtCRC) != 0;
        ExtendedHeader.TagRestricted = (extFlags & kExtRestrictions) != 0;
        if (ExtendedHeader.TagIsAnUpdate) in.Skip(1);  // length byte 0, no data
        if (ExtendedHeader.CRCDataPresent) {
          in.Skip(1);  // length byte 5
          ExtendedHeader.SetCRCData(DecodeSyncSafe(in.Span(5), 5));
        }
        if (ExtendedHeader.TagRestricted) {
          in.Skip(1);  // length byte 1
          ExtendedHeader.TagRestrictions.FromByte(in.U8());
        }
      } else {
        const std::uint16_t extFlags = in.U16BE();
        in.Skip(4);  // size of padding: the frame loop finds the padding itself
        if (extFlags & kExt23CRC) ExtendedHeader.SetCRCData(in.U32BE());
      }
    } catch (const common::ShortRead&) {
      // A truncated extended header keeps what it had; its size still
      // tells where the frames start.
    }
    FExtendedHeaderSize = static_cast<std::uint32_t>(extSize);
    stream.SetPosition(start + extSize);
  }
  return true;
}

std::uint64_t TID3Header::WriteToStream(Stream& stream, bool asFooter) const {
  Bytes out;
  common::AppendText(out, asFooter ? "3DI" : "ID3");
  common::AppendU8(out, VersionNumber);
  common::AppendU8(out, VersionRevision);
  common::AppendU8(out, static_cast<std::uint8_t>((Unsynchronisation ? kTagUnsynchronisation : 0) |
                                                  (ExtendedHeaderPresent ? kTagExtendedHeader : 0) |
                                                  (Experimental ? kTagExperimental : 0) |
                                                  (FooterPresent ? kTagFooter : 0)));
  const std::uint64_t sizePosition = stream.Position() + out.size();
  common::AppendU32BE(out, 0);  // the caller fills in the size once it is known

  if (!asFooter && ExtendedHeaderPresent) {
    const TID3ExtendedHeader& ext = ExtendedHeader;
    common::AppendSyncSafe32(out, ext.RenderedSize());
    common::AppendU8(out, 1);  // number of flag bytes
    common::AppendU8(out, static_cast<std::uint8_t>((ext.TagIsAnUpdate ? kExtUpdate : 0) |
                                                    (ext.CRCDataPresent ? kExtCRC : 0) |
                                                    (ext.TagRestricted ? kExtRestrictions : 0)));
    if (ext.TagIsAnUpdate) common::AppendU8(out, 0);
    if (ext.CRCDataPresent) {
      common::AppendU8(out, 5);
      common::AppendBytes(out, EncodeSyncSafe(ext.CRCData(), 5));
    }
    if (ext.TagRestricted) {
      common::AppendU8(out, 1);
      common::AppendU8(out, ext.TagRestrictions.ToByte());
    }
  }
  stream.Write(out);
  return sizePosition;
}

}  // namespace id3
