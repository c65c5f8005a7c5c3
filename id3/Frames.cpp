// Frame items and the frame collection; the byte layout is FrameCodec's.
#include "id3/Frames.h"

#include <algorithm>
#include <cstring>

#include "id3/Downgrade.h"
#include "id3/FrameCodec.h"
#include "id3/ID3Engine.h"
#include "id3/Upgrade.h"

namespace id3 {

namespace {

// Keeps a tag's frames in memory and moves them between that list and a stream. The collection
// owns its items, and each item points back to it so that it can find its own index. ReadFrames
// takes the layout and decrypt handler from the engine, fills the list and brings it to 2.4 form;
// WriteFrames renders the list and reports the size to the engine's header. Reading therefore
// needs an engine whose header is already parsed, while writing also works without one.
constexpr std::int64_t kMaxPadding = 0x0FFFFFFF;

}  // namespace

// ---- Frame item -------------------------------------------------------------

TID3Frames_Item::TID3Frames_Item(TID3Frames* collection) : FCollection(collection) {}

// FCollection is not copied: the target stays in its own collection. Payload and stored form are
// copied together, so Opaque gives the same answer for both items.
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
  FOpaque = source.FOpaque;
  Data.Assign(source.Data.Content());
}

// FName starts as zeros, so an unset name reads as "", and the limit of 4 keeps the scan inside
// the array.
std::string TID3Frames_Item::Name() const { return std::string(FName.data(), ::strnlen(FName.data(), 4)); }

void TID3Frames_Item::SetName(std::string_view value) {
  if (value.size() < 4) return;
  std::memcpy(FName.data(), value.data(), 4);
  FName[4] = '\0';
}

// Zero counts as a group ID too and turns Grouping on; to take a frame out of its group, clear
// Grouping itself.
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

// The stored bytes stand for the frame only while nobody has replaced them.
bool TID3Frames_Item::Opaque() const { return FOpaque && FOpaque->Data == Data.Content(); }

// Keeps a second copy of the bytes for Opaque to compare with, so Data must be filled before this
// call.
void TID3Frames_Item::SetOpaque(std::uint32_t dataLength) { FOpaque = StoredForm{Data.Content(), dataLength}; }

// Matches by address, since two frames may have equal contents.
int TID3Frames_Item::Index() const {
  if (!FCollection) return -1;
  for (int i = 0; i < FCollection->Count(); ++i)
    if (&FCollection->Items(i) == this) return i;
  return -1;
}

// ---- Collection -------------------------------------------------------------

TID3Frames::TID3Frames(TID3Engine* engine) : FEngine(engine) {}

TID3Frames_Item& TID3Frames::Add() {
  // The vector holds pointers, so its growth moves those and not the items, and references handed
  // out earlier stay valid.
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

void TID3Frames::Assign(std::vector<std::unique_ptr<TID3Frames_Item>> items) {
  FItems = std::move(items);
  // Items may have been built for another collection or none; without this, Index would search the
  // wrong list or return -1.
  for (auto& item : FItems) item->FCollection = this;
}

// The test for an empty id keeps it from matching a frame whose name was never set.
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
  const TagLayout layout = FEngine->Header.Layout();
  // The old frames are replaced only after this returns, so an exception here leaves them in
  // place.
  FrameList list = ReadFrameList(stream, layout, FEngine->OnFrameDecrypt);
  Assign(std::move(list.Frames));
  UpgradeTo24(*this, layout.Version);
  // The clamp keeps the 64-bit count within int before the cast; SetPadding then turns -1 into 0.
  FEngine->SetPadding(static_cast<int>(std::clamp<std::int64_t>(list.Padding, -1, kMaxPadding)));
  return list.End;
}

std::uint64_t TID3Frames::WriteFrames(Stream& stream) {
  const std::uint64_t start = stream.Position();
  // Every frame is rendered before the first is written: a frame that
  // cannot be written leaves the stream as it was.
  std::vector<Bytes> rendered;
  const TID3EngineFrameNotify encrypt = FEngine ? FEngine->OnFrameEncrypt : TID3EngineFrameNotify{};
  if (FEngine && FEngine->Header.VersionNumber == 3) {
    // The frames stay in their 2.4 form; the tag gets 2.3 copies.
    for (auto& item : DowngradeTo23(*this)) rendered.push_back(RenderFrame(*item, encrypt, 3));
  } else {
    for (auto& item : FItems) rendered.push_back(RenderFrame(*item, encrypt));
  }
  for (const Bytes& frame : rendered) stream.Write(frame);
  const std::uint64_t written = stream.Position() - start;
  if (FEngine) FEngine->Header.SetSize(static_cast<std::int32_t>(std::min<std::uint64_t>(written, INT32_MAX)));
  return written;
}

}  // namespace id3
