// The header in front of every frame (ID3v2.4 structure 4.1): ID, size,
// status and format flags, then the optional bytes the format flags ask for
// (group, encryption method, data length indicator, structure 4.1.2). The
// shorter headers of 2.3 and 2.2 frames are read into the same fields, their
// flags moved to the 2.4 bit positions; 2.4 and 2.3 headers are rendered.
//
//   id3::FrameHeader h = id3::ParseFrameHeader(bytes, 4, id3::SizeForm::SyncSafe);
//   std::size_t dataStart = id3::ParseOptionalFields(h, body, 4).value();
//   id3::Bytes again = id3::RenderFrameHeader(h);   // the ten fixed bytes
//   id3::Bytes optional = id3::RenderOptionalFields(h);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "id3/Streams.h"

namespace id3 {

// ID3v2.4 status flags (first flag byte) and format flags (second).
inline constexpr std::uint8_t kFrameTagAlterDiscard = 0x40;
inline constexpr std::uint8_t kFrameFileAlterDiscard = 0x20;
inline constexpr std::uint8_t kFrameReadOnly = 0x10;
inline constexpr std::uint8_t kFrameGrouping = 0x40;
inline constexpr std::uint8_t kFrameCompressed = 0x08;
inline constexpr std::uint8_t kFrameEncrypted = 0x04;
inline constexpr std::uint8_t kFrameUnsynchronised = 0x02;
inline constexpr std::uint8_t kFrameDataLength = 0x01;

// True when the id has exactly four characters, each "0"-"9" or "A"-"Z".
bool IsValidFrameID(std::string_view id);

// How a 2.4 tag states its frame sizes: sync-safe as the standard says, or
// as plain integers, as iTunes wrote them.
enum class SizeForm { SyncSafe, Plain };

struct FrameHeader {
  std::string ID;           // as stored: four characters, three in 2.2
  std::uint32_t Size = 0;   // bytes after the header, optional bytes included
  std::uint8_t Status = 0;  // 2.4 bit positions
  std::uint8_t Format = 0;  // 2.4 bit positions
  // The optional bytes, when their flag is set.
  std::uint8_t GroupID = 0;
  std::uint8_t EncryptionID = 0;
  std::uint32_t DataLength = 0;  // size of the data before compression and encryption
};

// Bytes a frame header takes in a tag of the given major version: 6 in 2.2,
// else 10.
std::size_t FrameHeaderSize(std::uint8_t version);
// The fixed part of a header at the front of bytes, which must hold
// FrameHeaderSize(version) of them. The ID is not checked.
FrameHeader ParseFrameHeader(std::span<const std::uint8_t> bytes, std::uint8_t version, SizeForm form);

// Bytes the optional fields take for these format flags (2.4 and 2.3 alike).
std::size_t OptionalBytes(std::uint8_t format);
// Reads the optional fields the flags ask for from the front of the frame's
// body, in the order of the version (2.4: group, encryption, length; 2.3:
// length, encryption, group). Returns where the data starts, or nothing when
// the body is too short for them.
std::optional<std::size_t> ParseOptionalFields(FrameHeader& header, std::span<const std::uint8_t> body,
                                               std::uint8_t version);

// The ten fixed bytes of a header of version 4 or 3; Size must already count
// the optional bytes. Version 3 writes the size as a plain integer and the
// flags at their 2.3 positions (%abc00000 %ijk00000), where the data length
// indicator and unsynchronisation have no bit.
Bytes RenderFrameHeader(const FrameHeader& header, std::uint8_t version = 4);
// The optional fields the format flags ask for, in the version's order (2.3:
// the decompressed size, only for compressed data, then encryption method
// and group).
Bytes RenderOptionalFields(const FrameHeader& header, std::uint8_t version = 4);

// The ID a 2.2 frame is kept under in 2.3 and 2.4, or empty when it has no
// later form. Covers the standard's IDs and those iTunes wrote (TCP, TST,
// TSA, TSP, TS2, TSC and the like).
std::string_view FrameID22To24(std::string_view id);

}  // namespace id3
