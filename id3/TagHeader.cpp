#include "id3/TagHeader.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/ByteIO.h"
#include "id3/FrameHeader.h"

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

// Where the extended header's size field says it ends, counted from its
// start; nothing when the bytes there are no extended header. Writers that
// set the flag without writing one (mutagen and TagLib read such tags, see
// quodlibet#126) leave a frame ID there; a size that cannot be right is no
// extended header either.
std::optional<std::uint64_t> ExtendedHeaderEnd(const std::uint8_t (&sizeBytes)[4], std::uint8_t version,
                                               std::int64_t tagSize) {
  if (IsValidFrameID(std::string_view(reinterpret_cast<const char*>(sizeBytes), 4))) return std::nullopt;
  if (version == 4) {
    // 2.4 counts the four size bytes in the size: at least 6 with one flag
    // byte.
    const std::uint64_t size = common::ReadSyncSafe32(sizeBytes);
    if (size < 6 || size > static_cast<std::uint64_t>(std::max<std::int64_t>(tagSize, 0))) return std::nullopt;
    return size;
  }
  // 2.3 does not count them, and has 6 bytes, or 10 with a CRC.
  const std::uint32_t size = common::ReadU32BE(sizeBytes);
  if (size != 6 && size != 10) return std::nullopt;
  return 4 + size;
}

}  // namespace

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
    const std::optional<std::uint64_t> end =
        stream.Read(sizeBytes, 4) == 4 ? ExtendedHeaderEnd(sizeBytes, version, FSize) : std::nullopt;
    if (!end) {
      ExtendedHeaderPresent = false;
      stream.SetPosition(start);
      return true;
    }
    const std::uint64_t held = stream.Size() > start + 4 ? stream.Size() - start - 4 : 0;
    Bytes body(static_cast<std::size_t>(std::min(*end - 4, held)));
    body.resize(stream.Read(body.data(), body.size()));
    ExtendedHeader.Parse(body, version);
    FExtendedHeaderSize = static_cast<std::uint32_t>(*end);
    stream.SetPosition(start + *end);
  }
  return true;
}

TagLayout TID3Header::Layout() const {
  TagLayout layout;
  layout.Version = FFileVersionNumber ? FFileVersionNumber : VersionNumber;
  layout.FrameBytes = std::int64_t{FSize} - FExtendedHeaderSize;
  layout.Unsynchronised = layout.Version == 4 && Unsynchronisation;
  layout.Unreadable = FFileCompressed;
  return layout;
}

std::uint64_t TID3Header::WriteToStream(Stream& stream, bool asFooter) const {
  Bytes out;
  common::AppendText(out, asFooter ? "3DI" : "ID3");
  common::AppendU8(out, VersionNumber);
  common::AppendU8(out, VersionRevision);
  // 2.3 has no footer. Its extended header is left out: TagLib (1.13)
  // reads that header's size the 2.4 way and loses every frame after it, and
  // what it would hold (a CRC, the padding's size) no reader needs.
  const bool footer = FooterPresent && VersionNumber == 4;
  const bool extended = ExtendedHeaderPresent && VersionNumber == 4;
  common::AppendU8(out, static_cast<std::uint8_t>((Unsynchronisation ? kTagUnsynchronisation : 0) |
                                                  (extended ? kTagExtendedHeader : 0) |
                                                  (Experimental ? kTagExperimental : 0) |
                                                  (footer ? kTagFooter : 0)));
  const std::uint64_t sizePosition = stream.Position() + out.size();
  common::AppendU32BE(out, 0);  // the caller fills in the size once it is known
  if (!asFooter && extended) common::AppendBytes(out, ExtendedHeader.Render());
  stream.Write(out);
  return sizePosition;
}

}  // namespace id3
