// The engine: opening and closing the file, finding and loading the tag,
// writing it back in place or by rebuilding the file, and erasing it.
#include "id3/ID3Engine.h"

#include <algorithm>
#include <cstring>

#include "common/ByteIO.h"

namespace id3 {

namespace {

constexpr std::uint64_t kHeaderSize = 10;
constexpr std::uint64_t kFooterSize = 10;
constexpr std::uint64_t kMaxTagSize = 0x0FFFFFFF;  // 28 bits of sync-safe size
constexpr std::size_t kSeekBlock = 4096;

bool IsTagStart(const std::uint8_t* p) { return p[0] == 'I' && p[1] == 'D' && p[2] == '3' && p[3] <= 4; }

// Undoes the unsynchronisation scheme (ID3v2.4 structure 6.1): every 0xFF
// 0x00 becomes 0xFF. 2.3 and 2.2 apply it to the whole tag after the header.
Bytes Resynchronise(std::span<const std::uint8_t> data) {
  Bytes out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    out.push_back(data[i]);
    if (data[i] == 0xFF && i + 1 < data.size() && data[i + 1] == 0x00) ++i;
  }
  return out;
}

}  // namespace

TID3Engine::TID3Engine() : Header(this), Frames(this) {}

TID3Engine::~TID3Engine() = default;

void TID3Engine::SetFileName(const std::filesystem::path& value) {
  if (!FActive) FFileName = value;
}

void TID3Engine::SetPadding(int value) { FPadding = (value < 0 || Header.FooterPresent) ? 0 : value; }

void TID3Engine::SetActive(bool value) {
  if (value == FActive) return;
  if (value) {
    std::error_code ec;
    if (FFileName.empty() || !std::filesystem::exists(FFileName, ec)) return;
    FFile = std::make_unique<FileStream>(FFileName,
                                         OpenReadOnly ? FileStream::Mode::Read : FileStream::Mode::ReadWrite);
    FActive = true;
    LoadTag();
    if (FActive && OnFileOpen) OnFileOpen(*this);
  } else {
    FFile.reset();
    FActive = false;
    ClearTag();
    if (OnFileClose) OnFileClose(*this);
  }
}

void TID3Engine::ClearTag() {
  Header.Clear();
  Frames.Clear();
  FPadding = 0;
  FTagOffset = 0;
  FTagLength = 0;
}

void TID3Engine::Rollback() {
  if (FActive) LoadTag();
}

void TID3Engine::LocateTag() {
  FTagOffset = 0;
  std::uint8_t head[4] = {};
  FFile->SetPosition(0);
  if (FFile->Read(head, 4) == 4 && IsTagStart(head)) return;
  if (!FullID3TagSeek) return;
  // Blocks overlap by three bytes so a signature across a block edge is found.
  std::vector<std::uint8_t> block(kSeekBlock + 3);
  std::uint64_t base = 0;
  FFile->SetPosition(0);
  for (;;) {
    FFile->SetPosition(base);
    const std::size_t got = FFile->Read(block.data(), block.size());
    if (got < 4) return;
    for (std::size_t i = 0; i + 4 <= got; ++i) {
      if (IsTagStart(block.data() + i)) {
        FTagOffset = base + i;
        return;
      }
    }
    if (got < block.size()) return;
    base += kSeekBlock;
  }
}

void TID3Engine::LoadTag() {
  ClearTag();
  LocateTag();
  const std::uint64_t fileSize = FFile->Size();

  // The whole tag is read at once and parsed from memory.
  std::uint8_t head[kHeaderSize] = {};
  FFile->SetPosition(FTagOffset);
  const std::size_t got = FFile->Read(head, kHeaderSize);
  Bytes tag(head, head + got);
  if (got == kHeaderSize && IsTagStart(head)) {
    const std::uint64_t size = common::ReadSyncSafe32(head + 6);
    const bool footer = head[3] == 4 && (head[5] & 0x10) != 0;
    // A tag that claims more than the file holds ends with the file.
    FTagLength = std::min(kHeaderSize + size + (footer ? kFooterSize : 0), fileSize - FTagOffset);
    tag.resize(static_cast<std::size_t>(FTagLength));
    FFile->ReadBuffer(tag.data() + kHeaderSize, tag.size() - kHeaderSize);
    if (head[3] < 4 && (head[5] & 0x80)) {
      // Held as 2.4 without unsynchronisation: the frames' bytes are the
      // plain ones from here on.
      Bytes body = Resynchronise(std::span(tag).subspan(kHeaderSize));
      tag.resize(kHeaderSize);
      tag[5] &= 0x7F;
      tag.insert(tag.end(), body.begin(), body.end());
    }
  } else {
    FTagOffset = 0;
  }

  MemoryStream stream(std::move(tag));
  if (Header.ReadFromStream(stream)) {
    Frames.ReadFrames(stream);
    if (Header.FooterPresent) SetPadding(0);
  } else {
    FTagLength = 0;
    ReadID3V1Tag();
  }
  if (OnReadTag) OnReadTag(*this);
}

void TID3Engine::Commit() {
  if (!FActive) return;
  SaveTag();
  if (OnWriteTag) OnWriteTag(*this);
}

void TID3Engine::EraseTag() {
  if (!FActive) return;
  RemoveTag();
  Header.FSize = -1;
  FTagLength = 0;
  FTagOffset = 0;
  if (OnEraseTag) OnEraseTag(*this);
}

void TID3Engine::CheckWritable() const {
  if (OpenReadOnly) throw Error("cannot write '" + FFileName.string() + "': it was opened for reading only");
}

void TID3Engine::SaveTag() {
  CheckWritable();
  // Frames are laid out by ID3v2.4 whatever the header says; another version
  // byte over them would make a tag no reader parses correctly.
  if (Header.VersionNumber != 4)
    throw Error("cannot write '" + FFileName.string() + "': the tag is version 2." +
                std::to_string(Header.VersionNumber) + ", and only version 2.4 can be written");
  const std::int64_t oldSize = Header.FSize;
  // WriteFrames sets the header's size on the way; a commit that fails after
  // it must leave the size of the tag that is still in the file.
  struct RestoreSize {
    TID3Header& header;
    std::int32_t size;
    bool done = false;
    ~RestoreSize() {
      if (!done) header.FSize = size;
    }
  } restore{Header, Header.FSize};

  // The header's flag claims every frame is unsynchronised; over a frame
  // written plain (one added or set since loading) readers would undo a
  // scheme that was never applied and damage its bytes. The frames' own
  // flags say it instead.
  if (Header.Unsynchronisation)
    for (int i = 0; i < Frames.Count(); ++i)
      if (!Frames.Items(i).UnSynchronisation) Header.Unsynchronisation = false;

  MemoryStream tag;
  const std::uint64_t sizePosition = Header.WriteToStream(tag, false);
  Frames.WriteFrames(tag);
  std::uint64_t footerSizePosition = 0;
  if (Header.FooterPresent) {
    footerSizePosition = Header.WriteToStream(tag, true);
  } else {
    tag.SetSize(tag.Size() + static_cast<std::uint64_t>(FPadding));
  }
  const std::uint64_t extra = kHeaderSize + (Header.FooterPresent ? kFooterSize : 0);
  std::uint64_t newSize = tag.Size() - extra;

  // In place when the new tag is not larger than the old one and fits its
  // space. A smaller tag is widened with padding up to the old tag's end, so
  // no stale byte of the old tag stays in front of the audio; a tag with a
  // footer cannot be widened (the footer must follow the last frame), so it
  // rebuilds the file instead.
  bool inPlace = FTagLength > 0 && oldSize >= static_cast<std::int64_t>(newSize) && tag.Size() <= FTagLength;
  int padding = FPadding;
  if (inPlace && tag.Size() < FTagLength) {
    if (Header.FooterPresent) {
      inPlace = false;
    } else {
      padding += static_cast<int>(FTagLength - tag.Size());
      newSize += FTagLength - tag.Size();
      tag.SetSize(FTagLength);
    }
  }
  if (newSize > kMaxTagSize)
    throw Error("cannot write the tag of '" + FFileName.string() + "': " + std::to_string(newSize) +
                " bytes is more than an ID3v2.4 tag can hold");
  const Bytes sizeBytes = EncodeSyncSafe(newSize, 4);
  tag.SetPosition(sizePosition);
  tag.Write(sizeBytes);
  if (Header.FooterPresent) {
    tag.SetPosition(footerSizePosition);
    tag.Write(sizeBytes);
  }

  if (inPlace) {
    FFile->SetPosition(FTagOffset);
    FFile->Write(tag.Content());
  } else {
    // The new content is complete in the scratch file before the first byte
    // of the file changes: the tag, whatever stood in front of the old tag,
    // then everything after it.
    ScratchFile scratch;
    scratch.Write(tag.Content());
    FFile->SetPosition(0);
    CopyStreamRange(*FFile, scratch, FTagOffset);
    FFile->SetPosition(FTagOffset + FTagLength);
    CopyStreamRange(*FFile, scratch, FFile->Size());
    ReplaceFileContent(scratch);
    FTagOffset = 0;
  }
  FTagLength = tag.Size();
  Header.FSize = static_cast<std::int32_t>(newSize);
  restore.done = true;
  FPadding = Header.FooterPresent ? 0 : padding;

  if (WriteID3V1) WriteID3V1Tag();
}

void TID3Engine::RemoveTag() {
  CheckWritable();
  if (FTagLength == 0) return;
  ScratchFile scratch;
  FFile->SetPosition(0);
  CopyStreamRange(*FFile, scratch, FTagOffset);
  FFile->SetPosition(FTagOffset + FTagLength);
  CopyStreamRange(*FFile, scratch, FFile->Size());
  ReplaceFileContent(scratch);
}

void TID3Engine::ReplaceFileContent(Stream& content) {
  const std::uint64_t size = content.Size();
  // A full disk shows here, before anything is overwritten.
  FFile->Reserve(size);
  content.SetPosition(0);
  FFile->SetPosition(0);
  CopyStreamRange(content, *FFile, size);
  FFile->SetSize(size);
}

}  // namespace id3
