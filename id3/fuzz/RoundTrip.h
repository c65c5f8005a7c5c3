// The fuzz target's check, shared with the unit test that replays the
// corpus: load a file as the engine would, read every view of every frame,
// commit, and read it back. Returns false when the committed tag does not
// hold the frames that were loaded (all but those without data, which a
// 2.4 tag cannot hold). Loading never throws on damage: a frame that does
// not decode is kept as it was stored. With kWrite23 the commit writes 2.3,
// and the frames a 2.3 reader finds in the file (read by the 2.3 layout,
// not upgraded) must be the downgraded frames that were meant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "id3/Downgrade.h"
#include "id3/FrameCodec.h"
#include "id3/ID3Engine.h"

namespace id3::fuzz {

// Bits of the option byte (the input's last byte).
inline constexpr std::uint8_t kSeek = 1;
inline constexpr std::uint8_t kWriteID3V1 = 2;
inline constexpr std::uint8_t kEraseFirst = 4;
inline constexpr std::uint8_t kWrite23 = 8;

struct FrameSnapshot {
  std::string name;
  Bytes data;
  bool compress, encrypted, grouping, dli, unsync, opaque;
  bool operator==(const FrameSnapshot&) const = default;
};

inline std::vector<FrameSnapshot> Snapshot(const TID3Engine& tag) {
  std::vector<FrameSnapshot> out;
  for (int i = 0; i < tag.Frames.Count(); ++i) {
    const TID3Frames_Item& f = tag.Frames.Items(i);
    if (f.DataSize() == 0) continue;
    out.push_back({f.Name(), f.Data.Content(), f.Compress(), f.Encrypted, f.Grouping, f.DataLengthIndicator,
                   f.UnSynchronisation, f.Opaque()});
  }
  return out;
}

// What a 2.3 tag can say of a frame: no data length indicator or
// unsynchronisation of its own.
inline std::vector<FrameSnapshot> Snapshot23(const std::vector<std::unique_ptr<TID3Frames_Item>>& frames) {
  std::vector<FrameSnapshot> out;
  for (const auto& f : frames)
    out.push_back({f->Name(), f->Data.Content(), f->Compress(), f->Encrypted, f->Grouping, false, false, f->Opaque()});
  return out;
}

// The frames of the tag at offset, as a 2.3 reader takes them: the whole
// tag resynchronised, the frames by the 2.3 layout, nothing upgraded.
inline std::vector<std::unique_ptr<TID3Frames_Item>> ReadFrames23(const std::filesystem::path& path,
                                                                  std::uint64_t offset, std::uint64_t length) {
  FileStream file(path, FileStream::Mode::Read);
  Bytes tag(static_cast<std::size_t>(length));
  file.SetPosition(offset);
  file.ReadBuffer(tag.data(), tag.size());
  if (tag.size() < 10 || tag[3] != 3) return {};
  if (tag[5] & 0x80) {
    Bytes body = Resynchronise(std::span(tag).subspan(10));
    tag.resize(10);
    tag.insert(tag.end(), body.begin(), body.end());
  }
  MemoryStream stream(std::move(tag));
  TID3Header header;
  if (!header.ReadFromStream(stream)) return {};
  return ReadFrameList(stream, header.Layout()).Frames;
}

inline bool RoundTrip(const std::filesystem::path& path, std::uint8_t options) {
  std::vector<FrameSnapshot> before;
  std::vector<FrameSnapshot> meant23;
  {
    TID3Engine tag;
    tag.FullID3TagSeek = options & kSeek;
    tag.WriteID3V1 = options & kWriteID3V1;
    tag.SetFileName(path);
    tag.SetActive(true);
    for (int i = 0; i < tag.Frames.Count(); ++i) {
      const TID3Frames_Item& f = tag.Frames.Items(i);
      (void)f.AsText();
      (void)f.DisplayName();
      (void)ReadCommentFrame(f);
      (void)ReadPictureFrame(f);
      (void)ReadUserTextFrame(f);
    }
    (void)tag.Title();
    (void)tag.Genre();
    before = Snapshot(tag);
    if (options & kWrite23) {
      tag.Header.VersionNumber = 3;
      meant23 = Snapshot23(DowngradeTo23(tag.Frames));
    }
    tag.Commit();
    if (options & kEraseFirst) {
      tag.EraseTag();
      tag.Commit();
    }
  }
  TID3Engine again;
  again.FullID3TagSeek = options & kSeek;
  again.SetFileName(path);
  again.SetActive(true);
  if (options & kWrite23) return Snapshot23(ReadFrames23(path, again.TagOffset(), again.TagLength())) == meant23;
  return Snapshot(again) == before;
}

}  // namespace id3::fuzz
