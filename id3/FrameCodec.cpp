#include "id3/FrameCodec.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/ByteIO.h"
#include "id3/Compression.h"
#include "id3/FrameHeader.h"
#include "id3/PictureFrame.h"
#include "id3/SyncSafe.h"

namespace id3 {

namespace {

constexpr std::uint32_t kMaxSyncSafe32 = 0x0FFFFFFF;

bool IsValidFrameID22(std::string_view id) {
  return id.size() == 3 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

bool IsValidID(std::span<const std::uint8_t> bytes, std::uint8_t version) {
  const std::size_t n = version <= 2 ? 3 : 4;
  if (bytes.size() < n) return false;
  const std::string_view id(reinterpret_cast<const char*>(bytes.data()), n);
  return version <= 2 ? IsValidFrameID22(id) : IsValidFrameID(id);
}

// Frames read one after another from the start of the region with their
// sizes in the given form: how many, and whether the walk ended where a tag
// ends (at the region's end or where zero padding begins) rather than
// inside something that is no frame.
struct FrameWalk {
  int frames = 0;
  bool clean = false;
};

FrameWalk WalkFrames(std::span<const std::uint8_t> region, SizeForm form) {
  FrameWalk walk;
  std::uint64_t pos = 0;
  while (pos + 10 <= region.size()) {
    const auto* p = region.data() + pos;
    if (!IsValidFrameID(std::string_view(reinterpret_cast<const char*>(p), 4))) break;
    // 64-bit sum: a plain size near 2^32 plus the header must not wrap to a
    // step of zero (found by fuzzing: the walk never ended).
    pos += std::uint64_t{10} + (form == SizeForm::SyncSafe ? common::ReadSyncSafe32(p + 4) : common::ReadU32BE(p + 4));
    if (pos > region.size()) return walk;
    ++walk.frames;
  }
  walk.clean = pos == region.size() || region[pos] == 0;
  return walk;
}

// iTunes wrote 2.4 frame sizes as plain integers, which read sync-safe lose
// every frame of 128 bytes or more and all after it; TagLib, mutagen and
// ffmpeg recognise such tags by walking the frames both ways. Plain sizes
// are taken only when the sync-safe walk ends inside something that is no
// frame and the plain one ends cleanly over more frames, so a proper tag
// (every tag this engine writes) is never read the other way.
SizeForm DetectSizeForm(std::span<const std::uint8_t> region, std::uint8_t version) {
  if (version != 4 || region.empty()) return SizeForm::SyncSafe;
  const FrameWalk syncSafe = WalkFrames(region, SizeForm::SyncSafe);
  if (syncSafe.clean) return SizeForm::SyncSafe;
  const FrameWalk plain = WalkFrames(region, SizeForm::Plain);
  return plain.clean && plain.frames > syncSafe.frames ? SizeForm::Plain : SizeForm::SyncSafe;
}

// A frame header whose ID is damaged (lower-case letters, a stray byte) that
// still states a size landing on the tag's end, its padding or the next
// valid frame: the frame is lost, the walk goes on. A zero byte is where
// the padding begins, never a damaged ID.
bool LandsOnTheNextFrame(std::span<const std::uint8_t> region, std::uint64_t pos, std::uint64_t next,
                         std::uint8_t version) {
  if (region[pos] == 0 || next <= pos + FrameHeaderSize(version) || next > region.size()) return false;
  return next == region.size() || region[next] == 0 || IsValidID(region.subspan(next), version);
}

// LNK (2.2) names the linked frame by a three-character ID, LINK by four.
Bytes LinkFrom22(std::span<const std::uint8_t> lnk) {
  if (lnk.size() < 3) return {};
  const std::string_view linked = FrameID22To24(std::string_view(reinterpret_cast<const char*>(lnk.data()), 3));
  if (linked.empty()) return {};
  Bytes out(linked.begin(), linked.end());
  out.insert(out.end(), lnk.begin() + 3, lnk.end());
  return out;
}

bool TryInflate(MemoryStream& data) {
  try {
    DecompressStream(data);
    return true;
  } catch (const CompressionError&) {
    return false;
  }
}

// One frame from its header and the bytes after it; nothing for a 2.2 frame
// without a later form.
std::unique_ptr<TID3Frames_Item> DecodeFrame(FrameHeader header, std::span<const std::uint8_t> body,
                                             const TagLayout& layout, const TID3EngineFrameNotify& decrypt) {
  std::string id = header.ID;
  Bytes stored(body.begin(), body.end());
  if (layout.Version <= 2) {
    id = std::string(FrameID22To24(header.ID));
    if (id.empty()) return nullptr;
    if (header.ID == "PIC") stored = PictureBodyFrom22(stored);
    if (header.ID == "LNK") {
      stored = LinkFrom22(stored);
      if (stored.empty()) return nullptr;  // it links to a frame that has no later form
    }
  }
  // 2.4 unsynchronises frame by frame, everything after the frame header
  // (structure 4.1.2); 2.3 and 2.2 did the whole tag, undone before.
  if (layout.Version == 4 && ((header.Format & kFrameUnsynchronised) || layout.Unsynchronised))
    stored = Resynchronise(stored);

  auto frame = std::make_unique<TID3Frames_Item>();
  frame->SetName(id);
  frame->SetStoredSize(header.Size);
  frame->TagAlterDiscardable = (header.Status & kFrameTagAlterDiscard) != 0;
  frame->FileAlterDiscardable = (header.Status & kFrameFileAlterDiscard) != 0;
  frame->ReadOnly = (header.Status & kFrameReadOnly) != 0;

  std::optional<std::size_t> dataStart = ParseOptionalFields(header, stored, layout.Version);
  if (!dataStart) {
    // The flags claim optional bytes the frame cannot hold: the flags are
    // what is damaged, and the frame's bytes are taken as its data.
    header.Format = 0;
    dataStart = 0;
  }
  const bool compressed = (header.Format & kFrameCompressed) != 0;
  const bool encrypted = (header.Format & kFrameEncrypted) != 0;
  frame->SetCompress(compressed);
  frame->DataLengthIndicator = (header.Format & kFrameDataLength) != 0;
  if (header.Format & kFrameGrouping) frame->SetGroupID(header.GroupID);
  if (encrypted) frame->SetEncryptionID(header.EncryptionID);
  const std::span<const std::uint8_t> data = std::span(stored).subspan(*dataStart);
  frame->Data.Assign(Bytes(data.begin(), data.end()));

  if (encrypted) {
    if (!decrypt) {
      frame->SetOpaque(header.DataLength);
      return frame;
    }
    frame->Data.SetPosition(frame->Data.Size());
    decrypt(*frame, frame->Data);
    frame->Data.SetPosition(0);
  }
  if (compressed && !TryInflate(frame->Data)) {
    // A writer that set the length indicator's flag without writing one:
    // the four bytes taken for it are the start of the zlib data (mutagen
    // retries the same way).
    const bool indicatorRead = frame->DataLengthIndicator && !encrypted && layout.Version == 4;
    MemoryStream withIndicator;
    if (indicatorRead)
      withIndicator.Assign(Bytes(stored.begin() + static_cast<std::ptrdiff_t>(*dataStart - 4), stored.end()));
    if (indicatorRead && TryInflate(withIndicator)) {
      frame->Data.Assign(withIndicator.Content());
    } else {
      // Kept as stored; the decrypted bytes, if any, are not what the file holds.
      frame->Data.Assign(Bytes(data.begin(), data.end()));
      frame->SetOpaque(header.DataLength);
    }
  }
  frame->Data.SetPosition(0);
  return frame;
}

}  // namespace

FrameList ReadFrameList(Stream& stream, const TagLayout& layout, const TID3EngineFrameNotify& decrypt) {
  FrameList list;
  const std::uint64_t begin = stream.Position();
  const std::uint64_t available = stream.Size() > begin ? stream.Size() - begin : 0;
  // A tag that claims more than the data holds ends with the data.
  const std::int64_t budget = std::min<std::int64_t>(layout.FrameBytes, static_cast<std::int64_t>(available));
  Bytes region(static_cast<std::size_t>(std::max<std::int64_t>(budget, 0)));
  region.resize(stream.Read(region.data(), region.size()));

  const std::uint8_t version = layout.Version;
  const SizeForm form = DetectSizeForm(region, version);
  const std::size_t headerSize = FrameHeaderSize(version);
  std::uint64_t pos = 0;
  while (!layout.Unreadable && pos + headerSize <= region.size()) {
    const FrameHeader header = ParseFrameHeader(std::span(region).subspan(pos), version, form);
    // 64 bits: a plain size near 2^32 must not wrap.
    const std::uint64_t next = pos + headerSize + std::uint64_t{header.Size};
    if (!IsValidID(std::span(region).subspan(pos), version)) {
      if (!LandsOnTheNextFrame(region, pos, next, version)) break;  // the padding, or no frame at all
      pos = next;
      continue;
    }
    // Frames end with the tag: a frame that claims bytes past it is damage,
    // and what is left of the tag is taken as padding.
    if (next > region.size()) break;
    const auto body = std::span(region).subspan(pos + headerSize, header.Size);
    pos = next;
    if (auto frame = DecodeFrame(header, body, layout, decrypt)) list.Frames.push_back(std::move(frame));
  }
  list.End = begin + pos;
  list.Padding = budget - static_cast<std::int64_t>(pos);
  stream.SetPosition(list.End);
  return list;
}

Bytes RenderFrame(TID3Frames_Item& frame, const TID3EngineFrameNotify& encrypt, std::uint8_t version) {
  FrameHeader header;
  header.ID = frame.Name();
  // An invalid ID would read as the start of the padding and hide every
  // frame after it.
  if (!IsValidFrameID(header.ID)) throw Error("cannot write frame '" + header.ID + "': not a valid frame ID");
  if (frame.DataSize() == 0) {
    frame.SetStoredSize(0);
    return {};
  }
  header.Status = static_cast<std::uint8_t>((frame.TagAlterDiscardable ? kFrameTagAlterDiscard : 0) |
                                            (frame.FileAlterDiscardable ? kFrameFileAlterDiscard : 0) |
                                            (frame.ReadOnly ? kFrameReadOnly : 0));
  header.Format = static_cast<std::uint8_t>(
      (frame.Grouping ? kFrameGrouping : 0) | (frame.Compress() ? kFrameCompressed : 0) |
      (frame.Encrypted ? kFrameEncrypted : 0) | (frame.UnSynchronisation ? kFrameUnsynchronised : 0) |
      (frame.DataLengthIndicator ? kFrameDataLength : 0));
  header.GroupID = frame.GroupID();
  header.EncryptionID = frame.EncryptionID();

  MemoryStream work(frame.Data.Content());
  if (frame.Opaque()) {
    header.DataLength = frame.OpaqueDataLength();
  } else {
    if (frame.DataSize() > kMaxSyncSafe32)
      throw Error("cannot write frame '" + header.ID + "': " + std::to_string(frame.DataSize()) +
                  " bytes is more than an ID3v2.4 frame can hold");
    header.DataLength = static_cast<std::uint32_t>(frame.DataSize());
    if (frame.Compress()) CompressStream(work, CompressionLevel::Maximum);
    if (frame.Encrypted && encrypt) encrypt(frame, work);
  }

  Bytes body = RenderOptionalFields(header, version);
  common::AppendBytes(body, work.Content());
  if (frame.UnSynchronisation && version == 4) body = Unsynchronise(body);
  if (body.size() > kMaxSyncSafe32)
    throw Error("cannot write frame '" + header.ID + "': " + std::to_string(body.size()) +
                " bytes is more than an ID3v2.4 frame can hold");
  header.Size = static_cast<std::uint32_t>(body.size());
  Bytes out = RenderFrameHeader(header, version);
  common::AppendBytes(out, body);
  frame.SetStoredSize(header.Size);
  return out;
}

}  // namespace id3
