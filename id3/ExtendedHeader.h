// The extended header that may follow the tag header (ID3v2.4 structure
// 3.2), with its restrictions byte; parse and render side by side. The
// engine stores the restrictions and never enforces them.
//
//   id3::TID3ExtendedHeader ext;
//   ext.TagIsAnUpdate = true;
//   id3::Bytes bytes = ext.Render();        // 00 00 00 07 01 40 00
#pragma once

#include <cstdint>
#include <span>

#include "id3/Streams.h"

namespace id3 {

enum class TID3TagSizeRestrictions { sr128Frames_1MB, sr64Frames_128KB, sr32Frames_40KB, sr32Frames_4KB };
enum class TID3TextSizeRestrictions { trNone, tr1024max, tr128max, tr30max };
enum class TID3ImageSizeRestrictions { irNone, ir256x256max, ir64x64max, ir64x64fixed };

// The restrictions byte, %ppqrrstt.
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
  // Also sets CRCDataPresent. Commit replaces the value with the CRC of the
  // tag it writes.
  void SetCRCData(TCRCData value);

  // The extended header after its size field, as a tag of the given major
  // version (3 or 4) stores it. Fields that the bytes are too short for keep
  // their cleared values.
  void Parse(std::span<const std::uint8_t> body, std::uint8_t version);
  // The whole 2.4 extended header, its size field first: 6 bytes, plus 1 for
  // the update flag, 6 for the CRC, 2 for the restrictions.
  Bytes Render() const;
  std::uint32_t RenderedSize() const;
  // Where the five CRC bytes stand in what Render gives.
  std::size_t RenderedCRCOffset() const;

 private:
  TCRCData FCRCData = 0;
};

}  // namespace id3
