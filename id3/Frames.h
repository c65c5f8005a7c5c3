// Frames as the engine holds them: one item per frame with its ID, flags and
// payload, and the ordered collection of a tag's frames.
//
//   id3::TID3Frames_Item& f = engine.Frames.Add();
//   f.SetName("TIT2");
//   f.SetAsText("Title");
//   f.SetCompress(true);               // stored zlib-compressed by Commit
//
// An item's Data is always the payload itself (not compressed, encrypted or
// unsynchronised); its flags say how Commit stores it. The byte layout of a
// whole frame is FrameCodec.h's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "id3/Streams.h"

namespace id3 {

class TID3Engine;
class TID3Frames;
class TID3Frames_Item;

// Called with a frame and a stream holding its bytes; the handler replaces
// the stream's content (encrypted on writing, decrypted on reading).
using TID3EngineFrameNotify = std::function<void(TID3Frames_Item& frame, MemoryStream& stream)>;

class TID3Frames_Item {
 public:
  bool TagAlterDiscardable = false;
  bool FileAlterDiscardable = false;
  bool ReadOnly = false;
  bool Grouping = false;
  bool Encrypted = false;
  // Store the frame unsynchronised (ID3v2.4 structure 6.1). Frames are
  // loaded with it undone and this flag cleared.
  bool UnSynchronisation = false;
  bool DataLengthIndicator = false;
  // The payload as the caller sees it: not compressed, not encrypted.
  MemoryStream Data;

  explicit TID3Frames_Item(TID3Frames* collection = nullptr);
  virtual ~TID3Frames_Item() = default;
  TID3Frames_Item(const TID3Frames_Item&) = delete;
  TID3Frames_Item& operator=(const TID3Frames_Item&) = delete;

  // Copies the ID, every flag, both ID bytes, the payload and its stored form.
  virtual void Assign(const TID3Frames_Item& source);

  // The four-character frame ID ("" when not set). A shorter value is
  // ignored; a longer one is cut to four characters.
  std::string Name() const;
  void SetName(std::string_view value);

  std::uint8_t GroupID() const { return FGroupID; }
  void SetGroupID(std::uint8_t value);  // also sets Grouping
  bool Compress() const { return FCompress; }
  void SetCompress(bool value);  // also sets DataLengthIndicator, either way
  std::uint8_t EncryptionID() const { return FEncryptionID; }
  void SetEncryptionID(std::uint8_t value);  // also sets Encrypted

  std::size_t DataSize() const { return Data.Content().size(); }
  // Bytes the frame took in the file after its header when it was last read
  // or written (optional bytes included), 0 for a new frame.
  std::uint32_t StoredSize() const { return FStoredSize; }
  void SetStoredSize(std::uint32_t value) { FStoredSize = value; }

  // A frame whose stored bytes could not be turned into its payload
  // (compressed data that does not inflate, encrypted data without a
  // decrypt handler). Data then holds the stored bytes, and Commit writes
  // them back as they were, with the flags and data length indicator they
  // came with, for as long as Data is left as it is. Text views of such a
  // frame read empty.
  bool Opaque() const;
  // Marks the present Data as such stored bytes; dataLength is the data
  // length indicator they came with.
  void SetOpaque(std::uint32_t dataLength);
  std::uint32_t OpaqueDataLength() const { return FOpaque ? FOpaque->DataLength : 0; }

  // The payload as a text frame (ReadFrameText); writing it stores the text
  // in the encoding TextEncodingFor chooses, plain (UnSynchronisation off).
  std::string AsText() const;
  void SetAsText(std::string_view value);

  // The description from FrameNames, else the ID, else "TID3Frames_Item".
  virtual std::string DisplayName() const;

  TID3Frames* Collection() const { return FCollection; }
  // Position in the collection, -1 when in none.
  int Index() const;

 private:
  friend class TID3Frames;  // sets FCollection when it takes an item in

  struct StoredForm {
    Bytes Data;
    std::uint32_t DataLength = 0;
  };

  TID3Frames* FCollection;
  std::array<char, 5> FName{};
  std::uint8_t FGroupID = 0;
  bool FCompress = false;
  std::uint8_t FEncryptionID = 0;
  std::uint32_t FStoredSize = 0;
  std::optional<StoredForm> FOpaque;
};

class TID3Frames {
 public:
  explicit TID3Frames(TID3Engine* engine = nullptr);
  virtual ~TID3Frames() = default;
  TID3Frames(const TID3Frames&) = delete;
  TID3Frames& operator=(const TID3Frames&) = delete;

  TID3Engine* Owner() const { return FEngine; }

  // Appends an empty frame; the reference stays valid until it is deleted.
  TID3Frames_Item& Add();
  TID3Frames_Item& Items(int index);
  const TID3Frames_Item& Items(int index) const;
  TID3Frames_Item& operator[](int index) { return Items(index); }
  int Count() const { return static_cast<int>(FItems.size()); }
  void Clear();
  void Delete(int index);
  // Replaces the frames by these, in their order.
  void Assign(std::vector<std::unique_ptr<TID3Frames_Item>> items);
  // First frame whose four ID characters equal id exactly, or nullptr.
  TID3Frames_Item* FindFrame(std::string_view id);
  const TID3Frames_Item* FindFrame(std::string_view id) const;

  // Replaces the frames by those at the stream's position, within the budget
  // the engine's header gives, upgraded to their 2.4 form, and sets the
  // engine's Padding. Returns the stream position where the frames ended.
  std::uint64_t ReadFrames(Stream& stream);
  // Writes every frame that has data in order at the stream's position (in
  // their 2.3 form when the engine's header says version 3), sets
  // the engine header's Size to the bytes written and returns that number.
  std::uint64_t WriteFrames(Stream& stream);

 private:
  TID3Engine* FEngine;
  std::vector<std::unique_ptr<TID3Frames_Item>> FItems;
};

}  // namespace id3
