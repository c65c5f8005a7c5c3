// Frame items and the frame collection: the frame header's parse and render
// side by side (ID3v2.4 structure 4.1), plus the 2.3 and 2.2 frame layouts,
// which are read only and held as 2.4 frames.
#include <algorithm>
#include <cstring>
#include <utility>

#include "common/ByteIO.h"
#include "id3/ID3Engine.h"
#include "id3/detail/Text.h"

namespace id3 {

namespace {

// ID3v2.4 frame flags (structure 4.1): status byte, then format byte.
constexpr std::uint8_t kFrameTagAlterDiscard = 0x40;
constexpr std::uint8_t kFrameFileAlterDiscard = 0x20;
constexpr std::uint8_t kFrameReadOnly = 0x10;
constexpr std::uint8_t kFrameGrouping = 0x40;
constexpr std::uint8_t kFrameCompressed = 0x08;
constexpr std::uint8_t kFrameEncrypted = 0x04;
constexpr std::uint8_t kFrameUnsynchronised = 0x02;
constexpr std::uint8_t kFrameDataLength = 0x01;

// ID3v2.3 frame flags (structure 3.3.1 of 2.3).
constexpr std::uint8_t kFrame23TagAlterDiscard = 0x80;
constexpr std::uint8_t kFrame23FileAlterDiscard = 0x40;
constexpr std::uint8_t kFrame23ReadOnly = 0x20;
constexpr std::uint8_t kFrame23Compressed = 0x80;
constexpr std::uint8_t kFrame23Encrypted = 0x40;
constexpr std::uint8_t kFrame23Grouping = 0x20;

constexpr std::uint32_t kMaxSyncSafe32 = 0x0FFFFFFF;

// ID3v2.2 frame IDs and the four-character IDs their frames are kept
// under. The payloads of these frames have the same layout in both
// versions, except PIC, which is converted. Frames not listed (CRM, EQU,
// LNK, RVA and unknown ones) have no 2.4 form and are dropped.
constexpr std::pair<std::string_view, std::string_view> kFrames22[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"GEO", "GEOB"},
    {"IPL", "IPLS"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"}, {"POP", "POPM"}, {"REV", "RVRB"},
    {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"},
    {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"},
    {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"},
    {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"},
    {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"},
    {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"},
    {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"},
};

std::string_view Frame22To24(std::string_view id) {
  for (const auto& [old, now] : kFrames22)
    if (old == id) return now;
  return {};
}

bool IsValidFrameID22(std::string_view id) {
  return id.size() == 3 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

// PIC (2.2): encoding, three-letter image format, picture type, description,
// data. APIC names the format by MIME type instead.
Bytes PictureFrom22(const Bytes& pic) {
  if (pic.size() < 5) return pic;
  std::string format(pic.begin() + 1, pic.begin() + 4);
  std::string mime;
  if (format == "JPG") {
    mime = "image/jpeg";
  } else if (format == "PNG") {
    mime = "image/png";
  } else if (format == "-->") {
    mime = "-->";  // a link, in both versions
  } else {
    std::transform(format.begin(), format.end(), format.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    mime = "image/" + format;
  }
  Bytes out;
  out.push_back(pic[0]);
  common::AppendText(out, mime);
  out.push_back(0);
  out.insert(out.end(), pic.begin() + 4, pic.end());
  return out;
}

// Fields of one frame header as the file states them, in 2.4 terms.
struct FrameHeader {
  std::string id;
  std::uint64_t size = 0;  // bytes after the header, optional bytes included
  std::uint8_t status = 0;
  std::uint8_t format = 0;
  std::size_t headerSize = 10;
};

// Reads a frame header at the stream's position; false when the bytes there
// are not one (padding, or the end of the data).
enum class SizeForm { SyncSafe, Plain };

bool ReadFrameHeader(Stream& stream, std::uint8_t version, SizeForm form, FrameHeader& header) {
  std::uint8_t raw[10];
  if (version <= 2) {
    if (stream.Read(raw, 6) < 6) return false;
    header.id.assign(reinterpret_cast<const char*>(raw), 3);
    if (!IsValidFrameID22(header.id)) return false;
    header.size = (std::uint32_t(raw[3]) << 16) | (std::uint32_t(raw[4]) << 8) | raw[5];
    header.headerSize = 6;
    return true;
  }
  if (stream.Read(raw, 10) < 10) return false;
  header.id.assign(reinterpret_cast<const char*>(raw), 4);
  if (!IsValidFrameID(header.id)) return false;
  if (version == 3) {
    header.size = common::ReadU32BE(raw + 4);
    header.status = static_cast<std::uint8_t>(((raw[8] & kFrame23TagAlterDiscard) ? kFrameTagAlterDiscard : 0) |
                                              ((raw[8] & kFrame23FileAlterDiscard) ? kFrameFileAlterDiscard : 0) |
                                              ((raw[8] & kFrame23ReadOnly) ? kFrameReadOnly : 0));
    // 2.3 stores the decompressed size in front of compressed data: in 2.4
    // terms, compression with a data length indicator.
    header.format = static_cast<std::uint8_t>(
        ((raw[9] & kFrame23Compressed) ? (kFrameCompressed | kFrameDataLength) : 0) |
        ((raw[9] & kFrame23Encrypted) ? kFrameEncrypted : 0) | ((raw[9] & kFrame23Grouping) ? kFrameGrouping : 0));
  } else {
    header.size = form == SizeForm::SyncSafe ? common::ReadSyncSafe32(raw + 4) : common::ReadU32BE(raw + 4);
    header.status = raw[8];
    header.format = raw[9];
  }
  return true;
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

std::size_t OptionalBytes(std::uint8_t format) {
  return ((format & kFrameGrouping) ? 1 : 0) + ((format & kFrameEncrypted) ? 1 : 0) +
         ((format & kFrameDataLength) ? 4 : 0);
}

}  // namespace

// ---- Frame item -------------------------------------------------------------

TID3Frames_Item::TID3Frames_Item(TID3Frames* collection) : FCollection(collection) {}

void TID3Frames_Item::Assign(const TID3Frames_Item& source) {
  if (&source == this) return;
  FName = source.FName;
  TagAlterDiscardable = source.TagAlterDiscardable;
  FileAlterDiscardable = source.FileAlterDiscardable;
  ReadOnly = source.ReadOnly;
  Grouping = source.Grouping;
  FGroupID = source.FGroupID;
  FCompress = source.FCompress;
  Encrypted = source.Encrypted;
  FEncryptionID = source.FEncryptionID;
  UnSynchronisation = source.UnSynchronisation;
  DataLengthIndicator = source.DataLengthIndicator;
  FStoredSize = source.FStoredSize;
  Data.Assign(source.Data.Content());
}

std::string TID3Frames_Item::Name() const { return std::string(FName.data(), ::strnlen(FName.data(), 4)); }

void TID3Frames_Item::SetName(std::string_view value) {
  if (value.size() < 4) return;
  std::memcpy(FName.data(), value.data(), 4);
  FName[4] = '\0';
}

void TID3Frames_Item::SetGroupID(std::uint8_t value) {
  FGroupID = value;
  Grouping = true;
}

void TID3Frames_Item::SetCompress(bool value) {
  FCompress = value;
  // ID3v2.4 structure 4.1.2: compressed data needs the data length indicator.
  DataLengthIndicator = true;
}

void TID3Frames_Item::SetEncryptionID(std::uint8_t value) {
  FEncryptionID = value;
  Encrypted = true;
}

int TID3Frames_Item::Index() const {
  if (!FCollection) return -1;
  for (int i = 0; i < FCollection->Count(); ++i)
    if (&FCollection->Items(i) == this) return i;
  return -1;
}

// ---- Collection -------------------------------------------------------------

TID3Frames::TID3Frames(TID3Engine* engine) : FEngine(engine) {}

TID3Frames_Item& TID3Frames::Add() {
  FItems.push_back(std::make_unique<TID3Frames_Item>(this));
  return *FItems.back();
}

TID3Frames_Item& TID3Frames::Items(int index) {
  if (index < 0 || index >= Count()) throw Error("frame index out of range: " + std::to_string(index));
  return *FItems[static_cast<std::size_t>(index)];
}

const TID3Frames_Item& TID3Frames::Items(int index) const {
  if (index < 0 || index >= Count()) throw Error("frame index out of range: " + std::to_string(index));
  return *FItems[static_cast<std::size_t>(index)];
}

void TID3Frames::Clear() { FItems.clear(); }

void TID3Frames::Delete(int index) {
  Items(index);  // range check
  FItems.erase(FItems.begin() + index);
}

TID3Frames_Item* TID3Frames::FindFrame(std::string_view id) {
  for (auto& item : FItems)
    if (item->Name() == id && !id.empty()) return item.get();
  return nullptr;
}

const TID3Frames_Item* TID3Frames::FindFrame(std::string_view id) const {
  return const_cast<TID3Frames*>(this)->FindFrame(id);
}

std::uint64_t TID3Frames::ReadFrames(Stream& stream) {
  if (!FEngine) throw Error("a frame collection without an engine has no tag header to read by");
  Clear();
  TID3Header& header = FEngine->Header;
  const std::uint8_t version = header.FFileVersionNumber ? header.FFileVersionNumber : header.VersionNumber;
  std::int64_t budget = std::int64_t{header.FSize} - header.FExtendedHeaderSize;
  // A tag that claims more than the data holds ends with the data.
  const std::uint64_t begin = stream.Position();
  const std::uint64_t available = stream.Size() > begin ? stream.Size() - begin : 0;
  budget = std::min<std::int64_t>(budget, static_cast<std::int64_t>(available));
  // Frames end with the tag: a frame that claims bytes past it is damage,
  // not a frame, and the rest of the tag is taken as padding.
  const std::uint64_t tagEnd = begin + static_cast<std::uint64_t>(std::max<std::int64_t>(budget, 0));

  // iTunes wrote 2.4 frame sizes as plain integers, which read sync-safe
  // lose every frame of 128 bytes or more and all after it; TagLib, mutagen
  // and ffmpeg recognise such tags by walking the frames both ways. Plain
  // sizes are taken only when the sync-safe walk ends inside something that
  // is no frame and the plain one ends cleanly over more frames, so a proper
  // tag (every tag this engine writes) is never read the other way.
  SizeForm form = SizeForm::SyncSafe;
  if (version == 4 && budget > 0) {
    Bytes region(static_cast<std::size_t>(tagEnd - begin));
    region.resize(stream.Read(region.data(), region.size()));
    stream.SetPosition(begin);
    const FrameWalk syncSafe = WalkFrames(region, SizeForm::SyncSafe);
    if (!syncSafe.clean) {
      const FrameWalk plain = WalkFrames(region, SizeForm::Plain);
      if (plain.clean && plain.frames > syncSafe.frames) form = SizeForm::Plain;
    }
  }

  while (budget > 0 && !header.FFileCompressed) {
    const std::uint64_t start = stream.Position();
    FrameHeader fh;
    if (!ReadFrameHeader(stream, version, form, fh) || start + fh.headerSize + fh.size > tagEnd ||
        fh.size < OptionalBytes(fh.format)) {
      stream.SetPosition(start);  // where the padding begins
      break;
    }
    Bytes stored(static_cast<std::size_t>(fh.size));
    stream.ReadBuffer(stored.data(), stored.size());
    budget -= static_cast<std::int64_t>(stream.Position() - start);

    std::string id = fh.id;
    if (version <= 2) {
      id = std::string(Frame22To24(fh.id));
      if (id.empty()) continue;  // no 2.4 form: dropped
      if (fh.id == "PIC") stored = PictureFrom22(stored);
    }

    TID3Frames_Item& item = Add();
    item.SetName(id);
    item.FStoredSize = static_cast<std::uint32_t>(fh.size);
    item.TagAlterDiscardable = (fh.status & kFrameTagAlterDiscard) != 0;
    item.FileAlterDiscardable = (fh.status & kFrameFileAlterDiscard) != 0;
    item.ReadOnly = (fh.status & kFrameReadOnly) != 0;
    item.Grouping = (fh.format & kFrameGrouping) != 0;
    item.FCompress = (fh.format & kFrameCompressed) != 0;
    item.Encrypted = (fh.format & kFrameEncrypted) != 0;
    // In 2.4 the header's flag says every frame is unsynchronised; each
    // frame carries that itself, so it stays true of the frame when other
    // frames are added (ID3v2.4 structure 3.1 and 4.1.2).
    item.UnSynchronisation = (fh.format & kFrameUnsynchronised) != 0 || (version == 4 && header.Unsynchronisation);
    item.DataLengthIndicator = (fh.format & kFrameDataLength) != 0;

    // The optional bytes are counted in the frame size, as every reader
    // counts them (ID3v2.4 structure 4.1.2). 2.4 puts the group byte first,
    // 2.3 the decompressed size.
    common::ByteReader in(stored);
    if (version == 3) {
      if (item.FCompress) in.Skip(4);
      if (item.Encrypted) item.FEncryptionID = in.U8();
      if (item.Grouping) item.FGroupID = in.U8();
    } else {
      if (item.Grouping) item.FGroupID = in.U8();
      if (item.Encrypted) item.FEncryptionID = in.U8();
      if (item.DataLengthIndicator) in.Skip(4);  // decompression does not depend on it
    }
    const auto rest = in.Rest();
    item.Data.Assign(Bytes(rest.begin(), rest.end()));
    item.Data.SetPosition(item.Data.Size());

    if (item.Encrypted && FEngine->OnFrameDecrypt) FEngine->OnFrameDecrypt(item, item.Data);
    item.Data.SetPosition(0);
    if (item.FCompress) {
      try {
        DecompressStream(item.Data);
      } catch (const CompressionError& e) {
        // The frame still holds compressed bytes; keeping it would store
        // them compressed twice on the next commit.
        FItems.pop_back();
        throw CompressionError("frame '" + id + "': " + e.what());
      }
    }
  }
  FEngine->SetPadding(static_cast<int>(std::clamp<std::int64_t>(budget, -1, kMaxSyncSafe32)));
  return stream.Position();
}

std::uint64_t TID3Frames::WriteFrames(Stream& stream) {
  const std::uint64_t start = stream.Position();
  MemoryStream work;
  for (auto& itemPtr : FItems) {
    TID3Frames_Item& item = *itemPtr;
    const std::string id = item.Name();
    // An invalid ID would read as the start of the padding and hide every
    // frame after it.
    if (!IsValidFrameID(id)) throw Error("cannot write frame '" + id + "': not a valid frame ID");
    work.Assign(item.Data.Content());
    if (item.FCompress) CompressStream(work, CompressionLevel::Maximum);
    if (item.Encrypted && FEngine && FEngine->OnFrameEncrypt) FEngine->OnFrameEncrypt(item, work);
    work.SetPosition(0);

    const std::uint8_t format = static_cast<std::uint8_t>(
        (item.Grouping ? kFrameGrouping : 0) | (item.FCompress ? kFrameCompressed : 0) |
        (item.Encrypted ? kFrameEncrypted : 0) | (item.UnSynchronisation ? kFrameUnsynchronised : 0) |
        (item.DataLengthIndicator ? kFrameDataLength : 0));
    const std::uint64_t size = OptionalBytes(format) + work.Size();
    if (size > kMaxSyncSafe32 || item.DataSize() > kMaxSyncSafe32)
      throw Error("cannot write frame '" + id + "': " + std::to_string(size) +
                  " bytes is more than an ID3v2.4 frame can hold");

    Bytes head;
    common::AppendText(head, id);
    common::AppendSyncSafe32(head, static_cast<std::uint32_t>(size));
    common::AppendU8(head, static_cast<std::uint8_t>((item.TagAlterDiscardable ? kFrameTagAlterDiscard : 0) |
                                                     (item.FileAlterDiscardable ? kFrameFileAlterDiscard : 0) |
                                                     (item.ReadOnly ? kFrameReadOnly : 0)));
    common::AppendU8(head, format);
    if (item.Grouping) common::AppendU8(head, item.FGroupID);
    if (item.Encrypted) common::AppendU8(head, item.FEncryptionID);
    if (item.DataLengthIndicator) common::AppendSyncSafe32(head, static_cast<std::uint32_t>(item.DataSize()));
    stream.Write(head);
    stream.Write(work.Content());
    item.FStoredSize = static_cast<std::uint32_t>(size);
  }
  const std::uint64_t written = stream.Position() - start;
  if (FEngine) FEngine->Header.FSize = static_cast<std::int32_t>(std::min<std::uint64_t>(written, INT32_MAX));
  return written;
}

}  // namespace id3
