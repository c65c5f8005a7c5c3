#include "id3/ExtendedHeader.h"

#include "common/ByteIO.h"
#include "id3/SyncSafe.h"

namespace id3 {

namespace {

// Extended header flags (ID3v2.4 structure 3.2).
constexpr std::uint8_t kExtUpdate = 0x40;
constexpr std::uint8_t kExtCRC = 0x20;
constexpr std::uint8_t kExtRestrictions = 0x10;
// ID3v2.3 extended header (structure 3.2 of 2.3): two flag bytes.
constexpr std::uint16_t kExt23CRC = 0x8000;

constexpr std::uint8_t kCRCLength = 5;

}  // namespace

// ---- Restrictions byte --------------------------------------------------------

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

// ---- Extended header ----------------------------------------------------------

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

void TID3ExtendedHeader::Parse(std::span<const std::uint8_t> body, std::uint8_t version) {
  Clear();
  common::ByteReader in(body);
  try {
    if (version == 4) {
      in.Skip(1);  // number of flag bytes: always 1 in 2.4
      const std::uint8_t flags = in.U8();
      TagIsAnUpdate = (flags & kExtUpdate) != 0;
      CRCDataPresent = (flags & kExtCRC) != 0;
      TagRestricted = (flags & kExtRestrictions) != 0;
      // Each set flag has a length byte and that many bytes of data, in
      // flag order.
      if (TagIsAnUpdate) in.Skip(in.U8());
      if (CRCDataPresent) {
        const auto data = in.Span(in.U8());
        if (data.size() == kCRCLength) FCRCData = DecodeSyncSafe(data, kCRCLength);
      }
      if (TagRestricted) {
        const auto data = in.Span(in.U8());
        if (!data.empty()) TagRestrictions.FromByte(data[0]);
      }
    } else {
      const std::uint16_t flags = in.U16BE();
      in.Skip(4);  // size of padding: the frame walk finds the padding itself
      if (flags & kExt23CRC) SetCRCData(in.U32BE());
    }
  } catch (const common::ShortRead&) {
    // A truncated extended header keeps what it had; its size still tells
    // where the frames start.
  }
}

std::uint32_t TID3ExtendedHeader::RenderedSize() const {
  return 6 + (TagIsAnUpdate ? 1 : 0) + (CRCDataPresent ? 6 : 0) + (TagRestricted ? 2 : 0);
}

std::size_t TID3ExtendedHeader::RenderedCRCOffset() const { return 6 + (TagIsAnUpdate ? 1 : 0) + 1; }

Bytes TID3ExtendedHeader::Render() const {
  Bytes out;
  common::AppendSyncSafe32(out, RenderedSize());
  common::AppendU8(out, 1);  // number of flag bytes
  common::AppendU8(out, static_cast<std::uint8_t>((TagIsAnUpdate ? kExtUpdate : 0) | (CRCDataPresent ? kExtCRC : 0) |
                                                  (TagRestricted ? kExtRestrictions : 0)));
  if (TagIsAnUpdate) common::AppendU8(out, 0);
  if (CRCDataPresent) {
    common::AppendU8(out, kCRCLength);
    common::AppendBytes(out, EncodeSyncSafe(FCRCData, kCRCLength));
  }
  if (TagRestricted) {
    common::AppendU8(out, 1);
    common::AppendU8(out, TagRestrictions.ToByte());
  }
  return out;
}

}  // namespace id3
